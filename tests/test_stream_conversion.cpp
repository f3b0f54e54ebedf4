// Converting piece by piece must write exactly the file that loading the
// whole block, converting it and writing it would give.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>

#include "failing_source.h"
#include "convert/convert_samples.h"
#include "jobs/stream_conversion.h"
#include "jobs/target_format.h"
#include "recording_sink.h"
#include "wave_builder.h"
#include "wave/wave_writer.h"

namespace quorvant {
namespace {

using test::Bytes;

// Builds the reference output: loads the whole image into records, converts the entire input block
// in one ConvertSamples call (passing the source channel mask), and writes the finished work block
// with WriteWaveFile into memory.
Bytes WholeBlockFile(const Bytes& image, const WAVEFORMATEX& target)
{
    MemorySource source(image);
    test::RecordingSink messages;
    WaveRecords records;
    EXPECT_TRUE(LoadBatchSource(source, "in.wav", records, messages));
    const WAVEFORMATEX& s = records.SourceFormat;
    ConvertSamples(records.SourceSampleBits, s.nSamplesPerSec, s.nChannels, target.wBitsPerSample,
                   target.nSamplesPerSec, target.nChannels, records.Input, records.Work, records.SourceChannelMask);
    MemorySink sink;
    EXPECT_TRUE(WriteWaveFile(sink, target, records.Work));
    return sink.data;
}

// Builds the output under test: walks the chunks, plans from them and the target, then lets
// StreamConvert read and write in pieces of at most bufferBytes. Any difference from
// WholeBlockFile is a failure.
Bytes StreamedFile(const Bytes& image, const WAVEFORMATEX& target, std::size_t bufferBytes)
{
    MemorySource source(image);
    auto chunks = WalkWaveChunks(source);
    EXPECT_TRUE(chunks);
    MemorySink sink;
    EXPECT_TRUE(StreamConvert(source, *chunks, PlanFileConversion(*chunks, target), target, sink, bufferBytes));
    return sink.data;
}

// The fixed seed makes every round reproducible, and the trace names the round and buffer so a
// failing case can be rerun.
TEST(StreamConversion, EqualsWholeBlockPathForRandomFilesAndBufferSizes)
{
    std::mt19937 rng(11);
    struct Source {
        uint16_t tag, bits;
    };
    // Every loadable encoding: integers, floats, 64-bit samples and G.711.
    const Source sources[] = {{1, 8}, {1, 16}, {1, 24}, {1, 32}, {3, 32}, {3, 64}, {1, 64}, {6, 8}, {7, 8}};
    const uint32_t rates[] = {8000, 22050, 44100, 48000, 96000, 192000, 12345};
    const uint16_t channels[] = {1, 2, 3, 6, 8};
    // Tiny buffers force many pieces, ranges that end mid-block, and spans
    // that repeat or skip source frames at piece edges.
    const std::size_t buffers[] = {8, 24, 100, 4096, kStreamBufferBytes};
    for (int round = 0; round < 400; ++round) {
        const Source src = sources[rng() % std::size(sources)];
        const uint32_t rate = rates[rng() % std::size(rates)];
        const uint16_t ch = channels[rng() % std::size(channels)];
        // Lengths run from 0 to 899 bytes, so empty data occurs and most lengths are not whole
        // frames; for example, 3 channels of 24-bit give 9-byte frames.
        Bytes samples(rng() % 900);
        for (auto& b : samples)
            b = uint8_t(rng());
        Bytes image = test::SimpleWave(src.tag, ch, rate, src.bits, samples);
        // Every fifth round cuts up to 39 bytes from the end. The cut is capped at the sample byte
        // count, so it never reaches the header.
        if (round % 5 == 0) {
            // A "data" chunk that declares more than the file holds.
            image.resize(image.size() - std::min<std::size_t>(samples.size(), rng() % 40));
        }
        // Only the first two ChannelChoices entries are drawn. The format index runs from 0 to 4.
        const WAVEFORMATEX target =
            BuildTargetFormat(int(rng() % 5), RateChoices[rng() % RateChoices.size()], ChannelChoices[rng() % 2]);
        const std::size_t buffer = buffers[rng() % std::size(buffers)];
        SCOPED_TRACE(::testing::Message() << "round " << round << ", buffer " << buffer);
        // The whole byte images are compared, header included, and ASSERT stops at the first
        // mismatching round.
        ASSERT_EQ(StreamedFile(image, target, buffer), WholeBlockFile(image, target));
    }
}

// Four stereo floats fill 16 bytes, and 2 more follow, giving 18 data bytes after a 44-byte
// header. Buffer 8 holds one stereo float frame per piece.
TEST(StreamConversion, IdentityWithFloatsRoundTripsThroughIntegers)
{
    // +1.5 loads as full scale and is written back as 1.0; the odd trailing
    // bytes are copied unchanged.
    const Bytes samples = test::Concat({test::Floats({0.25f, 1.5f, -1.0f, -0.5f}), Bytes{0xAB, 0xCD}});
    const Bytes image = test::SimpleWave(3, 2, 44100, 32, samples);
    const WAVEFORMATEX target = BuildTargetFormat(1, "44100", "stereo");
    const Bytes streamed = StreamedFile(image, target, 8);
    EXPECT_EQ(streamed, WholeBlockFile(image, target));
    ASSERT_EQ(streamed.size(), 44u + 18u);
    float second;
    // Byte 48 starts the second sample: the 44-byte header plus the first 4-byte float.
    std::memcpy(&second, &streamed[48], 4);
    EXPECT_EQ(second, 1.0f);
    // The trailing bytes sit at 44 + 16 and 44 + 17.
    EXPECT_EQ(streamed[60], 0xAB);
    EXPECT_EQ(streamed[61], 0xCD);
}

// The 10000 data bytes far exceed the sink's 100-byte allowance, so the conversion must report a
// write failure. It is tried once with an unchanged rate and channel count and once with a
// resampled mono target.
TEST(StreamConversion, ReportsAFailingSink)
{
    // Accepts writes until the running total would pass n. The first write larger than what is
    // left fails, and none of its bytes count.
    struct FailAfter : ByteSink {
        std::size_t left;
        explicit FailAfter(std::size_t n) : left(n) {}
        bool write(const void*, std::size_t count) override
        {
            if (count > left)
                return false;
            left -= count;
            return true;
        }
        bool close() override { return true; }
    };
    Bytes samples(10000, 0x11);
    const Bytes image = test::SimpleWave(1, 2, 44100, 16, samples);
    MemorySource source(image);
    auto chunks = WalkWaveChunks(source);
    ASSERT_TRUE(chunks);
    for (const WAVEFORMATEX& target :
         {BuildTargetFormat(3, "44100", "stereo"), BuildTargetFormat(4, "22050", "mono")}) {
        FailAfter sink(100);
        EXPECT_FALSE(StreamConvert(source, *chunks, PlanFileConversion(*chunks, target), target, sink, 64));
    }
}

}  // namespace
}  // namespace quorvant

namespace quorvant {
namespace {

using test::FailingSource;

// Discards all bytes and records only whether close was called. This lets a test tell a finished
// output from an abandoned one.
struct RecordingFile : ByteSink {
    bool write(const void*, std::size_t) override { return true; }
    bool close() override
    {
        closed = true;
        return true;
    }
    bool closed = false;
};

TEST(StreamConversion, AReadFailureIsNeverSilence)
{
    test::Bytes samples(100000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(i * 13 + 1);
    // Width only (identity-shaped piece reads), one-pass, and a shape left to the whole-block path.
    const struct {
        uint16_t tag, channels, bits;
        WAVEFORMATEX target;
    } cases[] = {
        {1, 2, 16, BuildTargetFormat(3, "44100", "stereo")}, {1, 2, 16, BuildTargetFormat(2, "48000", "mono")},
        {3, 2, 32, BuildTargetFormat(1, "44100", "stereo")}, {1, 6, 24, BuildTargetFormat(3, "22050", "stereo")},
        {3, 1, 64, BuildTargetFormat(2, "48000", "stereo")}, {7, 2, 8, BuildTargetFormat(3, "44100", "mono")},
    };
    for (const auto& c : cases) {
        const test::Bytes image = test::SimpleWave(c.tag, c.channels, 44100, c.bits, samples);
        // Reads start failing at each of these byte offsets, from just past 44 up to halfway
        // through the image. The chunk walk must still succeed at every offset.
        for (uint64_t failFrom : {uint64_t(44), uint64_t(45), uint64_t(image.size() / 3), uint64_t(image.size() / 2)}) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits, reads fail from byte " << failFrom);
            FailingSource source(image, failFrom);
            auto chunks = WalkWaveChunks(source);
            ASSERT_TRUE(chunks);
            RecordingFile out;
            // A read failure must surface as an InputReadError exception, not as a false return or
            // as silent output.
            EXPECT_THROW(StreamConvert(source, *chunks, PlanFileConversion(*chunks, c.target), c.target, out, 4096),
                         InputReadError);
            EXPECT_FALSE(out.closed) << "a closed output would replace the target";

            // The same failing source fed to the whole-block loader must report exactly one
            // kReadError message and leave no input data.
            test::RecordingSink messages;
            WaveRecords records;
            EXPECT_FALSE(LoadBatchSource(source, "in.wav", records, messages));
            ASSERT_EQ(messages.messages.size(), 1u);
            EXPECT_EQ(messages.messages[0].second, texts::kReadError);
            EXPECT_TRUE(records.Input.InputData.isNull());
        }
    }
}

TEST(StreamConversion, ADataChunkLongerThanTheFileIsCutAtItsEnd)
{
    // Declared 4000 bytes, 1000 present when opened (a header written to a
    // pipe): the block is what the file holds, and the missing tail is not a
    // read failure.
    const Bytes image = test::WithDataSize(test::SimpleWave(1, 2, 44100, 16, Bytes(1000, 0x22)), 4000);
    // SimpleWave writes 1000 bytes, and WithDataSize then declares 4000 in the data chunk.
    MemorySource source(image);
    test::RecordingSink messages;
    WaveRecords records;
    ASSERT_TRUE(LoadBatchSource(source, "in.wav", records, messages));
    EXPECT_TRUE(messages.messages.empty());
    // The loaded size is the 1000 bytes present, not the 4000 declared.
    ASSERT_EQ(records.Input.InputSize, 1000u);
    EXPECT_EQ(records.Input.InputData.data()[999], 0x22);
    const WAVEFORMATEX target = BuildTargetFormat(2, "44100", "stereo");
    // 1000 bytes of 16-bit samples are 500 samples. 1500 output bytes means 3 bytes each for this
    // target.
    EXPECT_EQ(StreamedFile(image, target, 64).size(), 44u + 1500u);
}

}  // namespace
}  // namespace quorvant

namespace quorvant {
namespace {

TEST(StreamConversion, ManyChannelsEqualTheWholeBlockPathWithAndWithoutAMask)
{
    // A fixed seed is used, and channel counts go up to 18 so that a fully named mask uses all 18
    // positions.
    std::mt19937 rng(18);
    const uint16_t widths[] = {8, 16, 24, 32};
    const uint32_t rates[] = {8000, 44100, 48000, 96000};
    const std::size_t buffers[] = {8, 100, 4096, kStreamBufferBytes};
    for (uint16_t channels : {3, 4, 5, 6, 7, 8, 18})
        for (int round = 0; round < 12; ++round) {
            const uint16_t bits = widths[rng() % 4];
            const uint32_t rate = rates[rng() % 4];
            // Whole frames and a partial one.
            Bytes samples(rng() % 1500);
            for (auto& b : samples)
                b = uint8_t(rng());
            // Plain records, then extensible ones: no mask, one naming each channel, one of another bit count.
            uint32_t named = 0;
            // Each pass sets at most one new bit among positions 0 to 17. The loop therefore ends
            // with exactly `channels` bits set; for 18 channels, named is 0x3FFFF.
            while (std::popcount(named) < channels)
                named |= 1u << (rng() % 18);
            // Bit 20 lies outside the positions chosen above, so the last image's mask names one
            // more position than there are channels.
            const Bytes images[] = {
                test::SimpleWave(1, channels, rate, bits, samples),
                test::Riff({test::Chunk("fmt ", test::ExtensibleFmtBody(channels, rate, bits, 1, 0)),
                            test::Chunk("data", samples)}),
                test::Riff({test::Chunk("fmt ", test::ExtensibleFmtBody(channels, rate, bits, 1, named)),
                            test::Chunk("data", samples)}),
                test::Riff({test::Chunk("fmt ", test::ExtensibleFmtBody(channels, rate, bits, 1, named | (1u << 20))),
                            test::Chunk("data", samples)}),
            };
            const WAVEFORMATEX target =
                BuildTargetFormat(int(rng() % 5), RateChoices[rng() % RateChoices.size()], ChannelChoices[rng() % 2]);
            const std::size_t buffer = buffers[rng() % std::size(buffers)];
            // All four images share one target and buffer, so each one differs only in its format
            // record.
            for (const Bytes& image : images) {
                SCOPED_TRACE(::testing::Message()
                             << channels << " ch " << bits << "-bit " << rate << " Hz, " << samples.size()
                             << " bytes, mask 0x" << std::hex << named << std::dec << ", buffer " << buffer);
                ASSERT_EQ(StreamedFile(image, target, buffer), WholeBlockFile(image, target));
            }
        }
}

TEST(StreamConversion, AChannelMaskChangesTheMix)
{
    // Four 16-bit channels (3, 6, 300, 600): by default FL FR FC LFE, the
    // right side FR and FC; as FL FR BL BR, FR and BR.
    const Bytes samples = test::Shorts({3, 6, 300, 600});
    const WAVEFORMATEX target = BuildTargetFormat(3, "44100", "stereo");
    // Builds a 4-channel extensible file with the given mask and checks the streamed output
    // against the whole-block output. It then returns the right sample of the single output frame,
    // or -1 if the output is not 44 + 4 bytes.
    const auto rightOf = [&](uint32_t mask) {
        const Bytes image = test::Riff(
            {test::Chunk("fmt ", test::ExtensibleFmtBody(4, 44100, 16, 1, mask)), test::Chunk("data", samples)});
        const Bytes streamed = StreamedFile(image, target, 4096);
        EXPECT_EQ(streamed, WholeBlockFile(image, target));
        // Bytes 46 and 47 hold the right channel as little-endian signed 16-bit.
        return streamed.size() == 48 ? int(int16_t(streamed[46] | streamed[47] << 8)) : -1;
    };
    // Default order gives (FR 6 + FC 300) / 2 = 153.
    EXPECT_EQ(rightOf(0), 153);
    // Four set bits give (FR 6 + BR 600) / 2 = 303.
    EXPECT_EQ(rightOf(0x33), 303);
    EXPECT_EQ(rightOf(0x37), 153);  // five positions for four channels: the default order
}

}  // namespace
}  // namespace quorvant
