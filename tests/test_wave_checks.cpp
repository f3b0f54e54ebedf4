// The one set of checks behind the three loading operations: which reason
// each operation gives for a file, and that what each shows is that
// reason's fixed text.

#include <gtest/gtest.h>

#include "io/byte_source.h"
#include "recording_sink.h"
#include "wave/wave_loader.h"
#include "wave/wave_texts.h"
#include "wave_builder.h"

namespace quorvant {
namespace {

using test::Bytes;

// Holds one input file and the refusal each of the three check sets must give; Refusal::None means
// the file is accepted.
struct CheckCase {
    const char* name;
    Bytes image;
    Refusal main, list, run;  // for MainWindow, BatchList, BatchRun
};

// Lets gtest show the case name instead of dumping the whole case when reporting a failure.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

std::vector<CheckCase> Cases()
{
    using test::Chunk;
    using test::FmtBody;
    using test::Riff;
    // A valid 16-bit stereo PCM wave with four samples; it is the only case every operation
    // accepts.
    const Bytes pcm16 = test::SimpleWave(1, 2, 44100, 16, test::Shorts({1, -1, 2, -2}));
    // A data chunk placed before fmt is not a wave for any operation. Twelve bits, zero channels
    // or a zero rate cannot be converted anywhere. The four-bit case is the only one where the
    // operations disagree.
    return {
        {.name = "pcm16", .image = pcm16, .main = Refusal::None, .list = Refusal::None, .run = Refusal::None},
        {.name = "text",
         .image = Bytes{'n', 'o', 't', ' ', 'w', 'a', 'v', 'e'},
         .main = Refusal::NotWave,
         .list = Refusal::NotWave,
         .run = Refusal::NotWave},
        {.name = "data_before_fmt",
         .image = Riff({Chunk("data", test::Shorts({1, 2})), Chunk("fmt ", FmtBody(1, 1, 8000, 16))}),
         .main = Refusal::NotWave,
         .list = Refusal::NotWave,
         .run = Refusal::NotWave},
        // Four-bit ADPCM: the main window and the list have their own message, the run has none.
        {.name = "four_bit",
         .image = test::SimpleWave(0x11, 1, 8000, 4, Bytes(16, 0x77)),
         .main = Refusal::FourBit,
         .list = Refusal::FourBit,
         .run = Refusal::CannotConvert},
        {.name = "twelve_bit",
         .image = test::SimpleWave(1, 1, 8000, 12, Bytes(16, 0)),
         .main = Refusal::CannotConvert,
         .list = Refusal::CannotConvert,
         .run = Refusal::CannotConvert},
        {.name = "no_channels",
         .image = test::SimpleWave(1, 0, 8000, 16, Bytes(16, 0)),
         .main = Refusal::CannotConvert,
         .list = Refusal::CannotConvert,
         .run = Refusal::CannotConvert},
        {.name = "rate_zero",
         .image = test::SimpleWave(1, 2, 0, 16, Bytes(16, 0)),
         .main = Refusal::CannotConvert,
         .list = Refusal::CannotConvert,
         .run = Refusal::CannotConvert},
    };
}

// Each parameter is one file, run through all three check sets.
class WaveChecksTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(WaveChecksTest, EachOperationRefusesForItsReasonWithThatReasonsText)
{
    const CheckCase& c = GetParam();
    const std::string path = "/music/take_1.wav";
    // Pairs each check set with the refusal the case expects from it.
    for (auto [checks, expected] : {std::pair{WaveChecks::MainWindow, c.main}, std::pair{WaveChecks::BatchList, c.list},
                                    std::pair{WaveChecks::BatchRun, c.run}}) {
        SCOPED_TRACE(int(checks));
        MemorySource source(c.image);
        // The chunks are present exactly when there is no refusal.
        const CheckedWave checked = CheckWave(source, checks);
        EXPECT_EQ(checked.refusal, expected);
        EXPECT_EQ(checked.chunks.has_value(), expected == Refusal::None);

        // What the operation itself shows is the refusal's text, alone.
        test::RecordingSink sink;
        // Each operation reads its own MemorySource over the same image, apart from the one
        // CheckWave read.
        MemorySource again(c.image);
        bool accepted = false;
        WaveRecords records;
        switch (checks) {
        case WaveChecks::MainWindow: accepted = LoadWaveSource(again, path, records, sink); break;
        // ListWaveSource fills no records; a returned value stands for acceptance.
        case WaveChecks::BatchList: accepted = ListWaveSource(again, path, sink).has_value(); break;
        case WaveChecks::BatchRun: accepted = LoadBatchSource(again, path, records, sink); break;
        }
        EXPECT_EQ(accepted, expected == Refusal::None);
        // A refused file must leave exactly one warning, whose text is what RefusalText gives for
        // that reason, operation and path. An accepted file's sink is not checked.
        if (expected != Refusal::None)
            EXPECT_TRUE(sink.onlyMessage(MessageIcon::Warning, RefusalText(expected, checks, path)));
    }
}

// Uses each case's name as the test name, so a failure reads as, for example,
// Files/WaveChecksTest.…/four_bit.
INSTANTIATE_TEST_SUITE_P(Files, WaveChecksTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RefusalText, IsTheFixedTextOfEachReason)
{
    const std::string path = "/music/take_1.wav";
    // The not-a-wave and cannot-convert texts are built from the path, while the main window's
    // four-bit text is fixed and does not name the file.
    EXPECT_EQ(RefusalText(Refusal::NotWave, WaveChecks::BatchRun, path), texts::NotWave(path));
    EXPECT_EQ(RefusalText(Refusal::CannotConvert, WaveChecks::MainWindow, path), texts::CannotConvert(path));
    EXPECT_EQ(RefusalText(Refusal::FourBit, WaveChecks::MainWindow, path), texts::kFourBit);
    // The list names the file under the four-bit text.
    EXPECT_EQ(RefusalText(Refusal::FourBit, WaveChecks::BatchList, path),
              std::string(texts::kFourBit) + "\n[take_1.wav]");
}

}  // namespace
}  // namespace quorvant
