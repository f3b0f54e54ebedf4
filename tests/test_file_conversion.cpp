// The one file step: a loaded block written piece by piece gives the bytes
// of converting the whole block and writing it, and a file read piece by
// piece gives the same as the block loaded from it; failures say which side
// failed and why.

#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "convert/convert_samples.h"
#include "failing_source.h"
#include "jobs/file_conversion.h"
#include "jobs/stream_conversion.h"
#include "jobs/target_format.h"
#include "recording_sink.h"
#include "wave/wave_writer.h"
#include "wave_builder.h"

namespace quorvant {
namespace {

using test::Bytes;

// One parameterised case: a test name, the body of the fmt chunk, and how many random data bytes
// follow it.
struct Source {
    const char* name;
    Bytes fmt;
    std::size_t dataBytes;  // random sample bytes, not always whole samples
};

// Lets gtest print a parameter by its name instead of dumping the struct's bytes.
void PrintTo(const Source& s, std::ostream* out) { *out << s.name; }

// Several byte counts are not whole frames. For example, 8002 bytes of 16-bit stereo is 2000
// four-byte frames plus half a frame, and 6001 bytes of 24-bit mono leaves one byte over.
std::vector<Source> Sources()
{
    using test::ExtensibleFmtBody;
    using test::FmtBody;
    return {
        {"u8_mono", FmtBody(1, 1, 22050, 8), 4001},
        {"s16_stereo", FmtBody(1, 2, 44100, 16), 8002},
        {"s24_mono_cut", FmtBody(1, 1, 48000, 24), 6001},
        {"s32_stereo", FmtBody(1, 2, 96000, 32), 8000},
        // A trailing partial float keeps its bytes through load and write.
        {"float32_partial", FmtBody(3, 2, 44100, 32), 8003},
        {"float64", FmtBody(3, 1, 44100, 64), 8008},
        {"int64_partial", FmtBody(1, 2, 8000, 64), 8005},
        {"alaw", FmtBody(6, 1, 8000, 8), 3000},
        {"mulaw", FmtBody(7, 2, 8000, 8), 3000},
        {"six_channels", ExtensibleFmtBody(6, 48000, 16, 1, 0x3F), 6000},
    };
}

// Builds a RIFF image with the fmt chunk first, then the data chunk. Because the generator is
// seeded, the same source and seed always give the same bytes.
Bytes ImageOf(const Source& s, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes data(s.dataBytes);
    for (auto& b : data)
        b = uint8_t(rng());
    return test::Riff({test::Chunk("fmt ", s.fmt), test::Chunk("data", data)});
}

// Five fixed targets cover 8- to 32-bit widths, PCM and float, mono and stereo, and a range of
// rates. A sixth target is added per source.
std::vector<WAVEFORMATEX> Targets(uint16_t sourceChannels)
{
    std::vector<WAVEFORMATEX> targets = {
        MakeTargetFormat(16, kFormatPcm, 2, 44100), MakeTargetFormat(8, kFormatPcm, 1, 11025),
        MakeTargetFormat(24, kFormatPcm, 2, 48000), MakeTargetFormat(32, kFormatFloat, 1, 192000),
        MakeTargetFormat(32, kFormatPcm, 2, 37800)};
    // The source's own channel count, unchanged, at another rate.
    targets.push_back(MakeTargetFormat(32, kFormatFloat, sourceChannels, 32000));
    return targets;
}

// Each instantiation runs the test body once for one entry of Sources().
class FileStep : public ::testing::TestWithParam<Source> {};

TEST_P(FileStep, LoadedBlockWrittenInPiecesEqualsTheWholeResultAndTheFileReadInPieces)
{
    // One image serves both the whole-block load and the piece-by-piece read, so all three outputs
    // come from identical input bytes.
    const Bytes image = ImageOf(GetParam(), 7);
    WaveRecords records;
    test::RecordingSink messages;
    MemorySource loadFrom(image);
    // The loop reads records, so a failed load must end the test here rather than only be
    // reported.
    ASSERT_TRUE(LoadBatchSource(loadFrom, "in.wav", records, messages));

    // The sixth target's channel count comes from the loaded format, so it matches the source.
    for (const WAVEFORMATEX& target : Targets(records.SourceFormat.nChannels)) {
        SCOPED_TRACE(testing::Message() << target.wBitsPerSample << "/" << target.wFormatTag << "/" << target.nChannels
                                        << "/" << target.nSamplesPerSec);
        // The reference: the whole block converted stage by stage, then written.
        WorkBlock work;
        ConvertSamplesStaged(records.SourceSampleBits, records.SourceFormat.nSamplesPerSec,
                             records.SourceFormat.nChannels, target.wBitsPerSample, target.nSamplesPerSec,
                             target.nChannels, records.Input, work, records.SourceChannelMask);
        MemorySink whole;
        ASSERT_TRUE(WriteWaveFile(whole, target, work));

        MemorySink fromBlock;
        // The pieced write must match the reference byte for byte, header included.
        ASSERT_TRUE(ConvertLoadedBlock(records, target, fromBlock));
        EXPECT_EQ(fromBlock.data, whole.data);

        // The command line's way: the file read piece by piece.
        MemorySource file(image);
        // Chunks are present only when the batch-run checks pass, and both the plan and the
        // conversion need them.
        const CheckedWave checked = CheckWave(file, WaveChecks::BatchRun);
        ASSERT_TRUE(checked.chunks);
        MemorySink fromFile;
        const FileOutcome outcome =
            ConvertToOutput(file, *checked.chunks, PlanFileConversion(*checked.chunks, target), target, fromFile);
        EXPECT_TRUE(outcome.ok());
        EXPECT_EQ(fromFile.data, whole.data);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, FileStep, ::testing::ValuesIn(Sources()),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts bytes without storing them. A write fails with ENOSPC once the running total would pass
// failAfter, and close reports success only if no write has failed.
struct CountingSink final : ByteSink {
    explicit CountingSink(std::size_t failAfter) : failAfter(failAfter) {}
    bool write(const void*, std::size_t count) override
    {
        // A failing write adds nothing to written. With failAfter 1000 and 900 bytes written, a
        // 200-byte write fails.
        if (written + count > failAfter) {
            cause = ENOSPC;
            return false;
        }
        written += count;
        return true;
    }
    bool close() override
    {
        // Records the call so a test can check whether the output was ever closed.
        closed = true;
        return cause == 0;
    }
    int error() const override { return cause; }
    std::size_t failAfter, written = 0;
    int cause = 0;
    bool closed = false;
};

TEST(FileStepFailures, AFailedWriteIsReportedWithItsCause)
{
    // 16-bit stereo widened to 24 bits gives 60000 data bytes, far past the sink's 1000-byte
    // limit.
    const Bytes image = ImageOf({"s16", test::FmtBody(1, 2, 44100, 16), 40000}, 3);
    MemorySource file(image);
    const auto chunks = CheckWave(file, WaveChecks::BatchRun).chunks;
    ASSERT_TRUE(chunks);
    const WAVEFORMATEX target = MakeTargetFormat(24, kFormatPcm, 2, 44100);
    CountingSink out(1000);
    const FileOutcome outcome = ConvertToOutput(file, *chunks, PlanFileConversion(*chunks, target), target, out);
    // The outcome must carry the sink's own error code, not just the failure kind.
    EXPECT_EQ(outcome.result, FileResult::WriteFailed);
    EXPECT_EQ(outcome.cause, ENOSPC);
}

TEST(FileStepFailures, AnInputThatStopsShortIsAReadFailureAndTheOutputStaysOpen)
{
    const Bytes image = ImageOf({"s16", test::FmtBody(1, 2, 44100, 16), 400000}, 5);
    // The source is limited to half the image's size, so the header checks pass but the data read
    // falls short.
    test::FailingSource file(image, image.size() / 2);
    const auto chunks = CheckWave(file, WaveChecks::BatchRun).chunks;
    ASSERT_TRUE(chunks);
    const WAVEFORMATEX target = MakeTargetFormat(8, kFormatPcm, 1, 22050);
    // With no limit the sink never fails, so any failure here must come from the read side.
    CountingSink out(SIZE_MAX);
    const FileOutcome outcome = ConvertToOutput(file, *chunks, PlanFileConversion(*chunks, target), target, out);
    EXPECT_EQ(outcome.result, FileResult::ReadFailed);
    // Never closed: an atomic output left open replaces nothing.
    EXPECT_FALSE(out.closed);
}

}  // namespace
}  // namespace quorvant
