// The block loops run as a baseline build and, where the processor has it,
// an AVX2 build of the same code. Both must give exactly the bytes of the
// per-sample rules; every check here runs on each path this machine has.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "convert/conversion_plan.h"
#include "convert/convert_samples.h"
#include "convert/fused_kernel.h"
#include "convert/width_rules.h"
#include "io/byte_sink.h"
#include "io/byte_source.h"
#include "jobs/stream_conversion.h"
#include "wave/float_samples.h"
#include "wave/wave_loader.h"
#include "wave/wave_writer.h"
#include "wave_builder.h"

namespace quorvant {
namespace {

using test::Bytes;

// Puts the chosen path back whatever a test did.
struct PathGuard {
    // Read when the guard is built, so the destructor puts back the path that was active before
    // the test switched it, even when an ASSERT returns early.
    VectorPath saved = ActiveVectorPath();
    ~PathGuard() { UseVectorPath(saved); }
};

std::vector<VectorPath> PathsHere()
{
    // Probing for AVX2 below switches the active path when it succeeds; this guard switches it
    // back, so callers find the path as it was.
    PathGuard guard;
    // The baseline is listed without asking and AVX2 only when UseVectorPath accepts it, so a
    // machine without AVX2 still runs every check once.
    std::vector<VectorPath> paths{VectorPath::Baseline};
    if (UseVectorPath(VectorPath::Avx2))
        paths.push_back(VectorPath::Avx2);
    return paths;
}

const char* Name(VectorPath path) { return path == VectorPath::Avx2 ? "AVX2" : "baseline"; }

// 32-bit words that reach every high half, each with the low halves where
// rounding and sign turn, plus random ones.
std::vector<uint32_t> SweepWords()
{
    std::vector<uint32_t> words;
    const uint32_t lows[] = {0,      1,      0x7F,   0x80,   0x81,   0xFF,   0x7FFF,
                             0x8000, 0x8001, 0xFF7F, 0xFF80, 0xFF81, 0xFFFE, 0xFFFF};
    // 65536 high halves times 14 low halves make 917504 words; with the 200000 random words and
    // the one appended below, there are 1117505.
    for (uint32_t high = 0; high <= 0xFFFF; ++high)
        for (uint32_t low : lows)
            words.push_back(high << 16 | low);
    // A fixed seed keeps the random words, and so any failure, the same from run to run.
    std::mt19937 rng(5);
    for (int i = 0; i < 200000; ++i)
        words.push_back(uint32_t(rng()));
    // An odd count, so that every loop also runs its scalar remainder.
    words.push_back(0x80000000u);
    return words;
}

Bytes WordBytes(const std::vector<uint32_t>& words)
{
    Bytes b(words.size() * 4);
    // Little-endian order: the word 0x11223344 becomes the bytes 44 33 22 11, the layout WordAt
    // reads back.
    for (std::size_t i = 0; i < words.size(); ++i)
        for (int k = 0; k < 4; ++k)
            b[4 * i + k] = uint8_t(words[i] >> (8 * k));
    return b;
}

uint32_t WordAt(const Bytes& b, std::size_t i)
{
    return uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
           uint32_t(b[4 * i + 3]) << 24;
}

// The float rule in double precision, where the product and the comparisons
// are exact: x × 2^31 truncated, saturated, NaN gives 0.
int32_t FloatRuleModel(float x)
{
    if (std::isnan(x))
        return 0;
    const double p = double(x) * 2147483648.0;
    // 1.0f gives p = 2^31, one past INT32_MAX, and +infinity also lands here; testing against
    // 2147483647.0 keeps the cast below within range.
    if (p >= 2147483647.0)
        return INT32_MAX;
    // -1.0f gives exactly -2^31, which is INT32_MIN itself, and -infinity also lands here.
    if (p <= -2147483648.0)
        return INT32_MIN;
    // The cast truncates toward zero: 2^-32 gives p = 0.5 and so 0, and -1.5 × 2^-31 would give
    // -1.
    return int32_t(p);
}

TEST(SimdPaths, TheBaselineCanAlwaysBeChosenAndTheChoiceHolds)
{
    PathGuard guard;
    ASSERT_TRUE(UseVectorPath(VectorPath::Baseline));
    EXPECT_EQ(ActiveVectorPath(), VectorPath::Baseline);
    // UseVectorPath reports whether the request took: on success AVX2 must be active, and on
    // failure the baseline chosen above must still be.
    if (UseVectorPath(VectorPath::Avx2))
        EXPECT_EQ(ActiveVectorPath(), VectorPath::Avx2);
    else
        EXPECT_EQ(ActiveVectorPath(), VectorPath::Baseline);
}

TEST(SimdPaths, FloatLoadingFollowsTheRuleOnEveryPath)
{
    std::vector<uint32_t> words = SweepWords();
    // Floats near full scale, near zero and the special values, exactly.
    for (float f : {1.0f, -1.0f, 0.5f, -0.5f, 0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(), std::ldexp(1.0f, -31),
                    -std::ldexp(1.0f, -31), std::ldexp(1.0f, -32)}) {
        for (int step = -300; step <= 300; ++step) {
            // The unsigned add wraps, so stepping down from +0.0 (bits 0) gives the patterns
            // 0xFFFFFED4 to 0xFFFFFFFF, all negative NaNs; steps around infinity cross into NaNs
            // on one side and into the largest finite floats on the other.
            uint32_t bits = std::bit_cast<uint32_t>(f) + uint32_t(step);
            words.push_back(bits);
        }
    }
    const Bytes source = WordBytes(words);
    PathGuard guard;
    for (VectorPath path : PathsHere()) {
        ASSERT_TRUE(UseVectorPath(path));
        // ConvertFloatBlockToInt rewrites its block in place, so each path starts from a fresh
        // copy of the same bytes.
        Bytes block = source;
        ConvertFloatBlockToInt(block.data(), block.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            const float x = std::bit_cast<float>(words[i]);
            ASSERT_EQ(int32_t(WordAt(block, i)), FloatRuleModel(x))
                << Name(path) << " path, float bits 0x" << std::hex << words[i];
        }
    }
}

TEST(SimdPaths, FloatWritingRoundsToNearestOnEveryPath)
{
    const std::vector<uint32_t> words = SweepWords();
    const Bytes source = WordBytes(words);
    PathGuard guard;
    for (VectorPath path : PathsHere()) {
        ASSERT_TRUE(UseVectorPath(path));
        Bytes out(source.size());
        // Unlike ConvertFloatBlockToInt, this call reads and writes separate buffers and takes a
        // count of samples, not of bytes.
        ConvertIntSamplesToFloat(source.data(), out.data(), words.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            // Exact in double, then one rounding to the nearest float.
            const float expected = float(double(int32_t(words[i])) / 2147483648.0);
            // Comparing bit patterns rather than float values also catches a -0.0 where +0.0 is
            // expected, which a float comparison would accept.
            ASSERT_EQ(WordAt(out, i), std::bit_cast<uint32_t>(expected))
                << Name(path) << " path, sample 0x" << std::hex << words[i];
        }
    }
}

TEST(SimdPaths, NarrowingFrom32BitsFollowsTheWidthRulesOnEveryPath)
{
    const std::vector<uint32_t> words = SweepWords();
    const Bytes source = WordBytes(words);
    PathGuard guard;
    for (VectorPath path : PathsHere()) {
        ASSERT_TRUE(UseVectorPath(path));
        for (unsigned bits : {8u, 16u, 24u}) {
            // Same rate and one channel on both sides, so only the sample width changes and the
            // plan must take the fused path.
            const ConversionPlan plan = PlanConversion(32, 44100, 1, uint16_t(bits), 44100, 1, source.size());
            ASSERT_TRUE(plan.fusable);
            Bytes out(plan.bodyBytes());
            // All plan.units run from the start of both buffers, with the output sized by
            // bodyBytes; no tail call follows here, unlike the width-pair test below.
            RunFusedUnits(plan, source.data(), 0, 0, plan.units, out.data());
            for (std::size_t i = 0; i < words.size(); ++i) {
                const uint32_t u = words[i];
                uint32_t got = 0, expected = 0;
                if (bits == 8) {
                    got = out[i];
                    expected = width::From32To8(u);
                } else if (bits == 16) {
                    got = uint32_t(out[2 * i]) | uint32_t(out[2 * i + 1]) << 8;
                    expected = uint16_t(width::From32To16(u));
                } else {
                    got = uint32_t(out[3 * i]) | uint32_t(out[3 * i + 1]) << 8 | uint32_t(out[3 * i + 2]) << 16;
                    // Only three bytes per sample are written, so the expected value is cut to its
                    // low 24 bits before comparing.
                    expected = uint32_t(width::From32To24(u)) & 0xFFFFFFu;
                }
                ASSERT_EQ(got, expected) << Name(path) << " path, 32 to " << bits << " bits, sample 0x" << std::hex
                                         << u;
            }
        }
    }
}

TEST(SimdPaths, EveryWidthPairEqualsTheStagedReferenceOnEveryPath)
{
    // The sweep's rounding and saturation edges, then random bytes: an odd
    // count of samples of every width.
    Bytes source = WordBytes(SweepWords());
    // Fixed seed: the random tail is the same on every run.
    std::mt19937 rng(9);
    for (int i = 0; i < 3 * 5 * 7 * 4 * 101 + 12; ++i)
        source.push_back(uint8_t(rng()));
    PathGuard guard;
    for (VectorPath path : PathsHere()) {
        ASSERT_TRUE(UseVectorPath(path));
        for (unsigned from : {8u, 16u, 24u, 32u})
            for (unsigned to : {8u, 16u, 24u, 32u})
                for (uint16_t channels : {uint16_t(1), uint16_t(2), uint16_t(6)}) {
                    // Equal widths are skipped, so 12 ordered width pairs remain, each run with 1,
                    // 2 and 6 channels.
                    if (from == to)
                        continue;
                    const ConversionPlan plan =
                        PlanConversion(uint16_t(from), 48000, channels, uint16_t(to), 48000, channels, source.size());
                    InputBlock input;
                    input.InputData = ByteArray::Allocate(source.size());
                    std::memcpy(input.InputData.data(), source.data(), source.size());
                    input.InputSize = uint32_t(source.size());
                    WorkBlock staged;
                    // The staged conversion over a copy of the same bytes is the reference that
                    // the fused output must match.
                    ConvertPlannedStaged(plan, input, staged);
                    ASSERT_TRUE(plan.fusable);
                    Bytes out(plan.outputBytes);
                    // The fused run covers plan.units whole units; the tail then starts just past
                    // them in each buffer, measured in source frames on the input side and in
                    // units on the output side.
                    RunFusedUnits(plan, source.data(), 0, 0, plan.units, out.data());
                    RunFusedTail(plan, source.data() + plan.units * plan.sourceFrameBytes(),
                                 out.data() + plan.units * plan.unitBytes());
                    ASSERT_EQ(staged.WorkSize, plan.outputBytes);
                    // The sizes must agree first; the bytes are then compared over bodyBytes.
                    ASSERT_EQ(0, std::memcmp(out.data(), staged.WorkData.data(), plan.bodyBytes()))
                        << Name(path) << " path, " << from << " to " << to << " bits, " << channels << " channels";
                }
    }
}

// Files large enough that each piece is converted as two halves on two
// threads, with several pieces in flight to the writer.
Bytes NoiseFile(uint16_t tag, uint16_t bits, uint16_t channels, uint32_t rate, std::size_t dataBytes, unsigned seed)
{
    // Every data byte starts random; float files then overwrite them with float values, while
    // integer files keep full-range noise.
    std::mt19937 rng(seed);
    Bytes data(dataBytes);
    for (auto& b : data)
        b = uint8_t(rng());
    // Format tag 3 is IEEE float in WAVE; tag 1, used for the integer cases, is PCM.
    if (tag == 3) {
        // Floats around full scale, with some beyond it and some NaN.
        std::uniform_real_distribution<float> values(-1.1f, 1.1f);
        // The bound i + 4 <= size stops before a trailing partial float, so for the 11 MiB + 6
        // byte files the last two bytes stay random.
        for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
            // i counts bytes, so every 1024th float is a NaN.
            float f = i % 4096 == 0 ? std::numeric_limits<float>::quiet_NaN() : values(rng);
            std::memcpy(&data[i], &f, 4);
        }
    }
    Bytes image;
    // Bytes per frame, e.g. 4 for 16-bit stereo; the byte rate below is the rate times this.
    const uint16_t align = uint16_t(bits / 8 * channels);
    test::PutId(image, "RIFF");
    // The RIFF size counts what follows its own field: 4 bytes of WAVE, 24 of fmt chunk with its
    // header, 8 of data header, then the data.
    test::PutLE32(image, uint32_t(36 + data.size()));
    test::PutId(image, "WAVE");
    test::PutId(image, "fmt ");
    test::PutLE32(image, 16);
    test::PutLE16(image, tag);
    test::PutLE16(image, channels);
    test::PutLE32(image, rate);
    test::PutLE32(image, rate * align);
    test::PutLE16(image, align);
    test::PutLE16(image, bits);
    test::PutId(image, "data");
    test::PutLE32(image, uint32_t(data.size()));
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

TEST(SimdPaths, StreamedLargeFilesEqualTheStagedPathOnEveryPath)
{
    struct Case {
        uint16_t tag, bits, channels;
        uint32_t rate;
        uint16_t toBits, toChannels;
        uint32_t toRate;
    };
    const Case cases[] = {
        {1, 16, 2, 44100, 8, 2, 44100},  {1, 16, 2, 44100, 24, 2, 44100}, {1, 24, 2, 44100, 16, 2, 44100},
        {3, 32, 2, 44100, 16, 2, 44100}, {3, 32, 2, 44100, 8, 1, 22050},  {1, 16, 2, 44100, 16, 2, 48000},
        {1, 16, 2, 44100, 16, 1, 22050}, {1, 32, 1, 96000, 24, 2, 44100}, {3, 32, 2, 48000, 32, 2, 48000},
    };
    PathGuard guard;
    // The seed goes up with each case, so no two files share their noise.
    unsigned seed = 1;
    for (const Case& c : cases) {
        // Not a whole number of frames, so the tail runs too.
        const Bytes image = NoiseFile(c.tag, c.bits, c.channels, c.rate, (std::size_t(11) << 20) + 6, seed++);
        MemorySource source(image);
        auto chunks = WalkWaveChunks(source);
        ASSERT_TRUE(chunks);
        WAVEFORMATEX target = chunks->format;
        // The target stays float only for 32-bit output from a float source; every other target is
        // PCM.
        target.wFormatTag = c.toBits == 32 && c.tag == 3 ? 3 : 1;
        target.wBitsPerSample = c.toBits;
        target.nChannels = c.toChannels;
        target.nSamplesPerSec = c.toRate;
        target.nBlockAlign = uint16_t(c.toBits / 8 * c.toChannels);
        target.nAvgBytesPerSec = c.toRate * target.nBlockAlign;
        const ConversionPlan plan = PlanFileConversion(*chunks, target);

        // The reference is built once per case, with the whole file in memory and under whatever
        // path is active then; every path and piece size below is compared with it.
        const InputBlock input = ReadWholeSamples(source, *chunks);
        WorkBlock staged;
        ConvertPlannedStaged(plan, input, staged);
        MemorySink reference;
        ASSERT_TRUE(WriteWaveFile(reference, target, staged));

        for (VectorPath path : PathsHere()) {
            ASSERT_TRUE(UseVectorPath(path));
            // Each path runs with 1 MiB pieces and with kStreamBufferBytes pieces, so piece
            // boundaries fall in different places of the same file.
            for (std::size_t buffer : {std::size_t(1) << 20, kStreamBufferBytes}) {
                MemorySink streamed;
                ASSERT_TRUE(StreamConvert(source, *chunks, plan, target, streamed, buffer));
                // Sizes first, then a plain ==, which keeps a failure from printing two
                // multi-megabyte buffers as ASSERT_EQ would.
                ASSERT_EQ(streamed.data.size(), reference.data.size());
                ASSERT_TRUE(streamed.data == reference.data)
                    << Name(path) << " path, " << c.bits << " bits " << c.channels << " channels " << c.rate
                    << " Hz to " << c.toBits << "/" << c.toChannels << "/" << c.toRate << ", pieces of " << buffer;
            }
        }
    }
}

}  // namespace
}  // namespace quorvant
