// The rate and channel stages on their own, and the four stereo averages.

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "convert/channel_mix.h"
#include "convert/exact_arith.h"
#include "convert/stages.h"
#include "wave_builder.h"

namespace quorvant {
namespace {

using test::Bytes;
using test::PutLE;

// Frames whose bytes differ from frame to frame, so that a copy of the
// wrong frame shows. `extra` bytes of a partial frame follow.
Bytes NumberedFrames(uint32_t frames, unsigned frameBytes, unsigned extra = 0)
{
    // Frame index k is multiplied in 32-bit unsigned arithmetic, and byte pos takes one of the
    // product's four bytes, xored with pos × 0x35 so that bytes within a frame differ. The
    // multiplier is odd, so distinct k give distinct products, and with 4-byte frames no two
    // frames match. The partial frame's bytes are built from k = frames, the index after the last
    // whole frame.
    Bytes b(std::size_t(frames) * frameBytes + extra);
    for (std::size_t i = 0; i < b.size(); ++i) {
        const uint32_t k = uint32_t(i / frameBytes), pos = uint32_t(i % frameBytes);
        b[i] = uint8_t(((k * 2654435761u) >> (8 * (pos % 4))) ^ (pos * 0x35));
    }
    return b;
}

// The rate stage as the conversion runs it: a zeroed block of the rule's size.
Bytes RunRate(const Bytes& in, uint32_t s, uint32_t t, unsigned w, unsigned c)
{
    // The size comes from ExtendedScale of the byte count, not the frame count, so it need not
    // hold whole frames: 44100 one-byte frames at 44100 to 48000 give 47999 bytes, and 3 bytes at
    // 8000 to 48000 give 18.
    Bytes out(ExtendedScale(t, s, in.size()), 0);
    ConvertRate(in.data(), uint32_t(in.size()), s, t, w, c, out.data(), uint32_t(out.size()));
    return out;
}

// Index of the source frame each output frame must copy: trunc((S ÷ T) × j)
// with 64-bit-significand arithmetic, or computed exactly where that
// arithmetic is not available.
uint64_t ExpectedIndex(uint32_t s, uint32_t t, uint64_t j)
{
    // if constexpr picks the branch at compile time. volatile forces q and p each to be stored as
    // long double, so the quotient is rounded once before the multiply and the product once before
    // truncating. Because q is already rounded, q × j can fall just below a whole number that the
    // exact ratio reaches: at 48000 to 44100, j = 441 gives 479, not 480.
    if constexpr (LDBL_MANT_DIG == 64) {
        volatile long double q = static_cast<long double>(s) / static_cast<long double>(t);
        volatile long double p = q * static_cast<long double>(j);
        return static_cast<uint64_t>(p);
    } else {
        return ExtendedScale(s, t, j);
    }
}

// Output frame j must equal source frame index(j); bytes after the last
// whole output frame must be zero.
template <typename Index>
void ExpectFrames(const Bytes& in, const Bytes& out, unsigned frameBytes, Index index)
{
    const std::size_t outFrames = out.size() / frameBytes;
    // Mismatches are counted and only the first ten are reported, so a shifted index does not
    // flood the log; the count is checked after the loop.
    unsigned failures = 0;
    for (std::size_t j = 0; j < outFrames; ++j) {
        const uint64_t k = index(j);
        // An index whose frame would end past the input fails at once, so a copy taken from a
        // partial frame, or from beyond the data, cannot pass.
        ASSERT_LE((k + 1) * frameBytes, in.size()) << "frame " << j;
        if (std::memcmp(&out[j * frameBytes], &in[k * frameBytes], frameBytes) != 0 && ++failures <= 10)
            ADD_FAILURE() << "output frame " << j << " is not source frame " << k;
    }
    EXPECT_EQ(failures, 0u);
    // Bytes past the last whole output frame, such as the one byte left of 95999 for 16-bit mono,
    // must keep the zeros RunRate started with.
    for (std::size_t i = outFrames * frameBytes; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0) << "unwritten byte " << i;
}

TEST(RateStageTest, HalvingRatePicksEveryOtherFrame)
{
    // 176400 bytes in and 88200 out: output frame j copies source frame 2j.
    const Bytes in = NumberedFrames(44100, 4);  // 16-bit stereo, one second
    const Bytes out = RunRate(in, 44100, 22050, 2, 2);
    ASSERT_EQ(out.size(), 88200u);
    ExpectFrames(in, out, 4, [](uint64_t j) { return 2 * j; });
}

TEST(RateStageTest, DoublingRateRepeatsEachFrameTwice)
{
    const Bytes in = NumberedFrames(22050, 4);
    const Bytes out = RunRate(in, 22050, 44100, 2, 2);
    ASSERT_EQ(out.size(), 2 * in.size());
    ExpectFrames(in, out, 4, [](uint64_t j) { return j / 2; });
}

TEST(RateStageTest, SixfoldRateRepeatsEachFrameSixTimes)
{
    // 8000 to 48000 is an exact ratio of 6, so every width, 24-bit included, repeats each frame
    // six times in a row.
    for (unsigned w : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "width " << w);
        const Bytes in = NumberedFrames(8000, w);
        const Bytes out = RunRate(in, 8000, 48000, w, 1);
        ASSERT_EQ(out.size(), 6 * in.size());
        ExpectFrames(in, out, w, [](uint64_t j) { return j / 6; });
    }
}

TEST(RateStageTest, From48000To44100FollowsTheRoundedQuotient)
{
    const Bytes in = NumberedFrames(48000, 4);  // 32-bit mono
    const Bytes out = RunRate(in, 48000, 44100, 4, 1);
    ASSERT_EQ(out.size(), 44100u * 4);
    // With 4-byte frames every source frame's bytes differ, so the first match is the frame that
    // was copied; -1 means none matched.
    auto frameOf = [&](std::size_t j) {
        for (std::size_t k = 0; k < 48000; ++k)
            if (std::memcmp(&out[j * 4], &in[k * 4], 4) == 0)
                return k;
        return std::size_t(-1);
    };
    // The ratio is 160/147 source frames per output frame: j = 11 gives 11.97, so 11, and j = 12
    // gives 13.06, so 13, and source frame 12 is skipped.
    const std::size_t first[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15};
    for (std::size_t j = 0; j < std::size(first); ++j)
        EXPECT_EQ(frameOf(j), first[j]) << "output frame " << j;
    // Exact integer arithmetic would give 480 and 800.
    EXPECT_EQ(frameOf(441), 479u);
    EXPECT_EQ(frameOf(735), 799u);
    // Beyond the spot checks, every output frame must follow the rounded-quotient index.
    ExpectFrames(in, out, 4, [](uint64_t j) { return ExpectedIndex(48000, 44100, j); });
}

TEST(RateStageTest, EveryLayoutAndRatePairMatchesTheIndexRule)
{
    const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 37800};
    const uint32_t targets[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    for (unsigned w : {1u, 2u, 3u, 4u})
        for (unsigned c : {1u, 2u})
            for (uint32_t s : rates)
                for (uint32_t t : targets) {
                    // Equal rates are skipped: 89 of the 96 rate pairs remain, each run for 8
                    // layouts.
                    if (s == t)
                        continue;
                    SCOPED_TRACE(testing::Message() << w * 8 << "-bit, " << c << " ch, " << s << " -> " << t);
                    // f is the frame size in bytes; s / 9 whole frames gives 888 frames at 8000 Hz
                    // and 4900 at 44100.
                    const unsigned f = w * c;
                    // A little over a tenth of a second of whole frames.
                    const Bytes in = NumberedFrames(s / 9, f);
                    const Bytes out = RunRate(in, s, t, w, c);
                    ASSERT_EQ(out.size(), ExtendedScale(t, s, in.size()));
                    ExpectFrames(in, out, f, [&](uint64_t j) { return ExpectedIndex(s, t, j); });
                }
}

TEST(RateStageTest, OneSecondTo48000LeavesAPartialFrameOfZeros)
{
    struct Case {
        unsigned w, c;
        std::size_t outBytes;
    };
    // 95999 bytes of 16-bit mono hold 47999 frames and one zero byte; 191999 bytes of 16-bit
    // stereo hold 47999 frames and three zero bytes; 288000 bytes of 24-bit stereo divide into
    // 48000 frames with none left.
    const Case cases[] = {{1, 1, 47999}, {2, 1, 95999}, {2, 2, 191999}, {3, 2, 288000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w * 8 << "-bit, " << c.c << " ch");
        const Bytes in = NumberedFrames(44100, c.w * c.c);
        const Bytes out = RunRate(in, 44100, 48000, c.w, c.c);
        ASSERT_EQ(out.size(), c.outBytes);
        ExpectFrames(in, out, c.w * c.c, [](uint64_t j) { return ExpectedIndex(44100, 48000, j); });
    }
}

TEST(RateStageTest, IndexPastTheLastWholeFrameCopiesTheLastWholeFrame)
{
    struct Case {
        uint32_t s, t;
        unsigned w, c;
        uint32_t frames, extra;
        std::size_t outBytes;
        uint32_t clampedFrom;  // first output frame whose index reaches `frames`
    };
    const Case cases[] = {
        // 8-bit stereo, 3 frames + 1 byte: 42 bytes out, frames 18..20 reach index 3.
        {8000, 48000, 1, 2, 3, 1, 42, 18},
        // 16-bit stereo, 5 frames + 2 bytes: 44 bytes out, frame 10 reaches index 5.
        {22050, 44100, 2, 2, 5, 2, 44, 10},
        // 24-bit stereo, 2 frames + 5 bytes: 51 bytes out, frames 6 and 7 reach index 2.
        {16000, 48000, 3, 2, 2, 5, 51, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s << " -> " << c.t << ", frame " << c.w * c.c);
        const unsigned f = c.w * c.c;
        Bytes in = NumberedFrames(c.frames, f, c.extra);
        const Bytes out = RunRate(in, c.s, c.t, c.w, c.c);
        ASSERT_EQ(out.size(), c.outBytes);
        // These two checks hold clampedFrom to the first j whose index reaches frames, so the
        // table stays tied to ExpectedIndex.
        ASSERT_GE(ExpectedIndex(c.s, c.t, c.clampedFrom), c.frames);
        ASSERT_LT(ExpectedIndex(c.s, c.t, c.clampedFrom - 1), c.frames);
        // Indices that land on the partial frame or past it are expected to take frame frames − 1.
        ExpectFrames(in, out, f,
                     [&](uint64_t j) { return std::min<uint64_t>(ExpectedIndex(c.s, c.t, j), c.frames - 1); });
    }
}

TEST(RateStageTest, BlockWithoutAWholeFrameGivesZeros)
{
    // 8000 to 48000 scales 3 bytes to 18, but with no whole 4-byte frame in the input nothing is
    // copied and all 18 bytes stay zero.
    const Bytes in = {0xAA, 0xBB, 0xCC};  // less than one 16-bit stereo frame
    const Bytes out = RunRate(in, 8000, 48000, 2, 2);
    ASSERT_EQ(out.size(), 18u);
    EXPECT_EQ(out, Bytes(18, 0));
}

TEST(RateStageTest, FramesOfThreeToEighteenChannelsFollowTheIndexRule)
{
    struct Case {
        unsigned w, c;
        uint32_t s, t;
        uint32_t frames, extra;  // whole frames, then bytes of a partial one
    };
    const Case cases[] = {
        {2, 3, 22050, 44100, 50, 4},   {3, 3, 48000, 44100, 480, 0},  {3, 6, 44100, 48000, 200, 17},
        {2, 6, 96000, 44100, 1000, 0}, {1, 6, 8000, 48000, 9, 5},     {1, 18, 48000, 22050, 300, 5},
        {4, 18, 8000, 48000, 7, 71},   {2, 18, 44100, 11025, 64, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w * 8 << "-bit, " << c.c << " ch, " << c.s << " -> " << c.t << ", "
                                        << c.frames << " frames + " << c.extra);
        const unsigned f = c.w * c.c;
        const Bytes in = NumberedFrames(c.frames, f, c.extra);
        const Bytes out = RunRate(in, c.s, c.t, c.w, c.c);
        ASSERT_EQ(out.size(), ExtendedScale(c.t, c.s, in.size()));
        // At least one whole output frame, so each case checks some copying and not only zeros.
        ASSERT_GE(out.size(), f);
        // The partial frame is never copied: indices past the whole frames stay on the last one.
        ExpectFrames(in, out, f,
                     [&](uint64_t j) { return std::min<uint64_t>(ExpectedIndex(c.s, c.t, j), c.frames - 1); });
    }
}

TEST(RateStageTest, MoreThanEighteenChannelsLeaveTheBlockZero)
{
    // 100 frames of 38 bytes. The output is still sized by the rate rule, both when shrinking and
    // when growing, but every byte must stay zero.
    const Bytes in = NumberedFrames(100, 38);  // 16-bit, 19 channels
    for (uint32_t t : {22050u, 88200u}) {
        const Bytes out = RunRate(in, 44100, t, 2, 19);
        ASSERT_EQ(out.size(), ExtendedScale(t, 44100, in.size()));
        EXPECT_EQ(out, Bytes(out.size(), 0)) << "to " << t;
    }
}

TEST(RateStageTest, EmptyBlockGivesEmptyBlock)
{
    const Bytes in;
    // Zero bytes in scale to zero bytes out.
    EXPECT_TRUE(RunRate(in, 44100, 48000, 2, 2).empty());
}

// ---- channel stage ----

Bytes RunChannels(const Bytes& in, unsigned w, unsigned cs, unsigned ct, uint32_t mask = 0)
{
    // Sized by ExtendedScale(ct, cs, bytes) and zero-filled like the rate stage's block; a mask of
    // 0 leaves the channel order to the default that the mix cases below rely on.
    Bytes out(ExtendedScale(ct, cs, in.size()), 0);
    ConvertChannels(in.data(), uint32_t(in.size()), w, cs, ct, out.data(), mask);
    return out;
}

TEST(ChannelStageTest, MonoToStereoDuplicatesEachSample)
{
    // 0x1234 and 0xFEDC in little-endian order, each written twice.
    EXPECT_EQ(RunChannels({0x34, 0x12, 0xDC, 0xFE}, 2, 1, 2), (Bytes{0x34, 0x12, 0x34, 0x12, 0xDC, 0xFE, 0xDC, 0xFE}));
    for (unsigned w : {1u, 2u, 3u, 4u}) {
        // 301 samples, an odd count, at each width.
        const Bytes in = NumberedFrames(301, w);
        const Bytes out = RunChannels(in, w, 1, 2);
        ASSERT_EQ(out.size(), 2 * in.size());
        for (std::size_t i = 0; i < 301; ++i) {
            ASSERT_EQ(0, std::memcmp(&out[2 * i * w], &in[i * w], w)) << "left " << i << ", width " << w;
            ASSERT_EQ(0, std::memcmp(&out[2 * i * w + w], &in[i * w], w)) << "right " << i << ", width " << w;
        }
    }
}

TEST(ChannelStageTest, PartialSampleLeavesZerosAtTheEnd)
{
    // Five bytes of 16-bit mono: two samples duplicated, two bytes unwritten.
    EXPECT_EQ(RunChannels({1, 2, 3, 4, 5}, 2, 1, 2), (Bytes{1, 2, 1, 2, 3, 4, 3, 4, 0, 0}));
    // 22 bytes of 24-bit stereo: three frames averaged, two bytes unwritten.
    const Bytes in = NumberedFrames(3, 6, 4);
    const Bytes out = RunChannels(in, 3, 2, 1);
    // 22 bytes halve to 11: three averaged 3-byte samples fill bytes 0 to 8, and the last two stay
    // zero.
    ASSERT_EQ(out.size(), 11u);
    EXPECT_EQ(out[9], 0);
    EXPECT_EQ(out[10], 0);
}

TEST(ChannelStageTest, OtherChannelPairsLeaveTheBlockZero)
{
    // Each of these pairs (19 channels to one or two, 6 to 3, 3 to 4, 1 to 3, 2 to 6) is expected
    // to leave the zero-filled block as it was.
    const struct {
        unsigned cs, ct;
    } pairs[] = {{19, 1}, {19, 2}, {6, 3}, {3, 4}, {1, 3}, {2, 6}};
    for (const auto& p : pairs) {
        const Bytes in = NumberedFrames(40, 2 * p.cs);
        const Bytes out = RunChannels(in, 2, p.cs, p.ct);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out, Bytes(out.size(), 0)) << p.cs << " -> " << p.ct;
    }
}

// Reads w bytes little-endian and, for w above 1, sign-extends from the top bit: FF FF at width 2
// is 65535 − 65536 = -1. Width 1 stays unsigned, 0 to 255.
int64_t SignedAt(const Bytes& b, std::size_t at, unsigned w)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < w; ++i)
        v |= uint64_t(b[at + i]) << (8 * i);
    if (w > 1 && (v >> (8 * w - 1)))
        return int64_t(v) - (int64_t(1) << (8 * w));
    return int64_t(v);
}

// One stereo frame: the width in bytes, the left and right samples, and the mono sample expected
// from them.
struct PairCase {
    unsigned w;
    int64_t l, r, expected;
};

// Stereo pairs averaged to one mono sample. 8-bit values are unsigned.
const PairCase kPairs[] = {
    {1, 255, 0, 127},
    {1, 0, 1, 0},
    {1, 128, 129, 128},
    {1, 255, 255, 255},
    {2, -1, 0, 0},
    {2, -3, 0, -1},
    {2, 3, 0, 1},
    {2, 32767, 32767, 32767},
    {2, -32768, -32768, -32768},
    {3, -1, 0, -1},
    {3, -3, 0, -2},
    {3, 3, 0, 1},
    {3, 8388607, 8388607, 8388607},
    {3, -8388608, -8388608, -8388608},
    {4, -1, 0, 0},
    {4, -3, 0, -1},
    {4, 2147483647, 0, 1073741824},
    {4, 16777219, 0, 8388610},
    {4, 16777219, 16777219, 16777220},
    {4, 100000001, 100000001, 100000000},
    {4, 2147483583, 2147483583, 2147483520},
    {4, -2147483648, -2147483648, -2147483648},
    {4, 2147483647, -2147483648, 0},
    {4, 2147483647, 2147483647, 2147483647},  // rounds up to +1.0: held at the maximum
};

// Widths other than 1, 2 and 3 all go to Average32.
int64_t Average(unsigned w, int64_t l, int64_t r)
{
    switch (w) {
    case 1: return AverageUnsigned8(uint8_t(l), uint8_t(r));
    case 2: return Average16(int16_t(l), int16_t(r));
    case 3: return Average24(int32_t(l), int32_t(r));
    default: return Average32(int32_t(l), int32_t(r));
    }
}

TEST(ChannelStageTest, StereoToMonoAveragesByWidth)
{
    // Rounding differs by width: 8-bit floors ((255 + 0) / 2 = 127), 16-bit truncates toward zero
    // (-3 with 0 gives -1), 24-bit floors (-3 gives -2), and 32-bit goes through single precision:
    // 16777219 rounds to the float 16777220, so its mean with 0 is 8388610, and 2147483647 rounds
    // to 2^31, giving 1073741824.
    for (const PairCase& c : kPairs) {
        SCOPED_TRACE(testing::Message() << c.w * 8 << "-bit (" << c.l << ", " << c.r << ")");
        // Each pair is checked on the averaging function itself and again through the channel
        // stage on a one-frame block.
        EXPECT_EQ(Average(c.w, c.l, c.r), c.expected);
        Bytes in;
        PutLE(in, c.w, c.l);
        PutLE(in, c.w, c.r);
        const Bytes out = RunChannels(in, c.w, 2, 1);
        ASSERT_EQ(out.size(), c.w);
        EXPECT_EQ(c.w == 1 ? int64_t(out[0]) : SignedAt(out, 0, c.w), c.expected);
    }
}

TEST(ChannelStageTest, StereoToMonoOfManyFramesKeepsTheirOrder)
{
    std::mt19937 rng(9);
    for (unsigned w : {1u, 2u, 3u, 4u}) {
        const unsigned bits = 8 * w;
        Bytes in;
        std::vector<int64_t> expected;
        for (int i = 0; i < 1000; ++i) {
            // Each sample is a random value cut to the width's bit count.
            int64_t l = int64_t(rng() & ((uint64_t(1) << bits) - 1)), r = int64_t(rng() & ((uint64_t(1) << bits) - 1));
            if (w > 1) {
                // Wider samples are made signed: a set top bit subtracts 2^bits, so 0xFFFF at 16
                // bits becomes -1.
                l -= (l >> (bits - 1)) << bits;
                r -= (r >> (bits - 1)) << bits;
            }
            PutLE(in, w, l);
            PutLE(in, w, r);
            expected.push_back(Average(w, l, r));
        }
        // 1000 frames in one block: output i must be the average of input frame i, in the same
        // order.
        const Bytes out = RunChannels(in, w, 2, 1);
        ASSERT_EQ(out.size(), 1000u * w);
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(w == 1 ? int64_t(out[i]) : SignedAt(out, i * w, w), expected[i]) << w * 8 << "-bit frame " << i;
    }
}

// ---- 3 to 18 channels mixed to stereo or mono ----

// Channel mask bits.
constexpr uint32_t FL = 1u << 0, FR = 1u << 1, FC = 1u << 2, LFE = 1u << 3, BL = 1u << 4, BR = 1u << 5, BC = 1u << 8,
                   SL = 1u << 9, TC = 1u << 11;

// One frame of cs channels in, ct outputs expected, and the channel mask the mix is planned from.
struct MixCase {
    const char* what;
    unsigned w, cs, ct;
    uint32_t mask;
    std::vector<int64_t> frame, expected;  // 8-bit values unsigned, wider ones signed
};

// With six channels in default order, 16-bit stereo takes left from FL, FC, BL ((3 + 30 + 300) / 3
// = 111) and right from FR, FC, BR ((6 + 30 + 600) / 3 = 212); mono takes the five that are not
// LFE, 939 / 5 = 187.8, truncated to 187. At 24 bits the negated frame floors: right is -637 / 3 =
// -212.33, so -213, and mono is -940 / 5 = -188.
const MixCase kMixes[] = {
    // Rounding by width: 3 channels FL FR FC; left = FL, FC; right = FR, FC.
    {"8-bit floor", 1, 3, 2, 0, {255, 0, 2}, {128, 1}},
    {"8-bit floor", 1, 3, 1, 0, {255, 0, 2}, {85}},
    {"16-bit toward zero", 2, 3, 1, 0, {-1, -1, 0}, {0}},
    {"16-bit toward zero", 2, 3, 2, 0, {-5, 4, 0}, {-2, 2}},
    {"16-bit toward zero", 2, 3, 1, 0, {-32768, -32768, -32767}, {-32767}},
    {"16-bit full scale", 2, 3, 1, 0, {32767, 32767, 32767}, {32767}},
    {"24-bit floor", 3, 3, 1, 0, {-1, -1, 0}, {-1}},
    {"24-bit floor", 3, 3, 2, 0, {-5, 4, 0}, {-3, 2}},
    {"24-bit floor", 3, 3, 1, 0, {-8388608, -8388608, -8388607}, {-8388608}},
    {"24-bit full scale", 3, 3, 1, 0, {8388607, 8388607, 8388607}, {8388607}},
    {"32-bit toward zero", 4, 3, 1, 0, {-1, -1, 0}, {0}},
    {"32-bit sum past 32 bits", 4, 3, 1, 0, {INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MAX}},
    {"32-bit sum past 32 bits", 4, 3, 1, 0, {INT32_MIN, INT32_MIN, INT32_MIN + 1}, {INT32_MIN + 1}},
    // Two members take the plain mean, not the stereo pair's single-precision average (8388610).
    {"32-bit two members", 4, 4, 2, FL | FR | BL | BR, {16777219, 0, 0, 0}, {8388609, 0}},
    // LFE (default channel 3) is in no mix.
    {"LFE left out", 1, 4, 1, 0, {255, 255, 254, 0}, {254}},
    {"LFE left out", 2, 4, 2, 0, {3, 6, 9, 30000}, {6, 7}},
    {"LFE left out", 2, 4, 1, 0, {3, 6, 9, 30000}, {6}},
    // Default order of six: FL FR FC LFE BL BR.
    {"5.1 default", 2, 6, 2, 0, {3, 6, 30, 3000, 300, 600}, {111, 212}},
    {"5.1 default", 2, 6, 1, 0, {3, 6, 30, 3000, 300, 600}, {187}},
    {"5.1 default", 3, 6, 2, 0, {-3, -6, -30, -3000, -300, -601}, {-111, -213}},
    {"5.1 default", 3, 6, 1, 0, {-3, -6, -30, -3000, -300, -601}, {-188}},
    // A mask of exactly Cs positions names them in order, lowest bit first.
    {"quad mask", 2, 4, 2, FL | FR | BL | BR, {3, 6, 300, 600}, {151, 303}},
    {"quad mask", 2, 4, 1, FL | FR | BL | BR, {3, 6, 300, 600}, {227}},
    {"quad default", 2, 4, 2, 0, {3, 6, 300, 600}, {151, 153}},
    {"quad default", 2, 4, 1, 0, {3, 6, 300, 600}, {103}},
    {"mask with LFE", 2, 3, 1, FL | FR | LFE, {4, 8, 3000}, {6}},
    {"mask with LFE", 2, 3, 2, FL | FR | LFE, {4, 8, 3000}, {4, 8}},
    {"mask with LFE first", 2, 3, 2, LFE | BL | BR, {3000, 4, 8}, {4, 8}},
    {"mask with LFE first", 2, 3, 1, LFE | BL | BR, {3000, 4, 8}, {6}},
    // A mask of another bit count, or with a position past the 18: the default order.
    {"no mask", 2, 3, 1, 0, {4, 8, 3000}, {1004}},
    {"four bits for three", 2, 3, 1, FL | FR | LFE | BL, {4, 8, 3000}, {1004}},
    {"two bits for three", 2, 3, 1, FL | FR, {4, 8, 3000}, {1004}},
    {"bit past 17", 2, 3, 1, FL | FR | (1u << 18), {4, 8, 3000}, {1004}},
    {"bit past 17", 2, 3, 2, FL | LFE | (1u << 31), {4, 8, 3000}, {1502, 1504}},
    // Centre positions feed both sides; a side with no channel of its own takes the mono set.
    {"centres only", 2, 3, 2, FC | BC | TC, {3, 6, 30}, {13, 13}},
    {"no right side", 2, 3, 2, FL | BL | SL, {3, 6, 30}, {13, 13}},
    {"no left side", 2, 3, 2, FR | LFE | BR, {4, 3000, 8}, {6, 6}},
    // All 18 default positions, channel c holding 2^c.
    {"18 channels",
     4,
     18,
     2,
     0,
     {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072},
     {10317, 20425}},
    {"18 channels",
     4,
     18,
     1,
     0,
     {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072},
     {15419}},
};

int64_t SampleAt(const Bytes& b, std::size_t at, unsigned w) { return w == 1 ? int64_t(b[at]) : SignedAt(b, at, w); }

TEST(ChannelMixTest, EachOutputIsTheMeanOfItsChannelsByWidth)
{
    // In the default quad order FC is the third channel, so left is (3 + 300) / 2 = 151, right (6
    // + 300) / 2 = 153 and mono (3 + 6 + 300) / 3 = 103, LFE being the fourth. A side with no
    // channel of its own takes the mono set: FL BL SL gives (3 + 6 + 30) / 3 = 13 on both sides.
    for (const MixCase& c : kMixes) {
        SCOPED_TRACE(testing::Message() << c.what << ": " << c.w * 8 << "-bit, " << c.cs << " -> " << c.ct
                                        << ", mask 0x" << std::hex << c.mask);
        // Each table row must give one value per source channel and one per output.
        ASSERT_EQ(c.frame.size(), c.cs);
        ASSERT_EQ(c.expected.size(), c.ct);
        // The frame twice, then a frame of zeros: each must land in its own place.
        Bytes in;
        for (int copy = 0; copy < 2; ++copy)
            for (int64_t v : c.frame)
                PutLE(in, c.w, v);
        // The last frame holds one value in every channel (127 for unsigned 8-bit, else 0), so
        // each of its outputs must be that value whatever the mix.
        for (unsigned ch = 0; ch < c.cs; ++ch)
            PutLE(in, c.w, c.w == 1 ? 127 : 0);
        const Bytes out = RunChannels(in, c.w, c.cs, c.ct, c.mask);
        // Three frames in give three frames of ct samples out.
        ASSERT_EQ(out.size(), 3u * c.ct * c.w);
        for (unsigned copy = 0; copy < 2; ++copy)
            for (unsigned o = 0; o < c.ct; ++o)
                EXPECT_EQ(SampleAt(out, (copy * c.ct + o) * c.w, c.w), c.expected[o])
                    << "frame " << copy << ", output " << o;
        for (unsigned o = 0; o < c.ct; ++o)
            EXPECT_EQ(SampleAt(out, (2 * c.ct + o) * c.w, c.w), c.w == 1 ? 127 : 0) << "silent frame, output " << o;
    }
}

TEST(ChannelMixTest, OnlyWholeFramesAreMixedAndTheRestIsZero)
{
    struct Case {
        unsigned w, cs, ct;
        uint32_t frames, extra;
    };
    const Case cases[] = {
        {2, 3, 2, 2, 4}, {2, 3, 1, 2, 4}, {3, 6, 2, 3, 17}, {1, 5, 2, 4, 4}, {4, 18, 2, 2, 71}, {4, 7, 1, 1, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w * 8 << "-bit, " << c.cs << " -> " << c.ct << ", " << c.frames
                                        << " frames + " << c.extra);
        // Every channel of frame i holds 10 × (i + 1), so each mix gives that;
        // the partial frame is nonzero too.
        Bytes in;
        for (uint32_t i = 0; i < c.frames; ++i)
            for (unsigned ch = 0; ch < c.cs; ++ch)
                PutLE(in, c.w, 10 * (i + 1));
        // The 0x5A bytes form the partial frame and must not reach the output.
        in.resize(in.size() + c.extra, 0x5A);
        const Bytes out = RunChannels(in, c.w, c.cs, c.ct);
        ASSERT_EQ(out.size(), ExtendedScale(c.ct, c.cs, in.size()));
        // Outputs come only from whole frames, frames × ct × w bytes; everything after them must
        // be the zeros of the fresh block.
        const std::size_t written = std::size_t(c.frames) * c.ct * c.w;
        ASSERT_GT(out.size(), written);
        for (uint32_t i = 0; i < c.frames; ++i)
            for (unsigned o = 0; o < c.ct; ++o)
                EXPECT_EQ(SampleAt(out, (i * c.ct + o) * c.w, c.w), 10 * (i + 1)) << "frame " << i << ", output " << o;
        EXPECT_EQ(Bytes(out.begin() + written, out.end()), Bytes(out.size() - written, 0));
    }
}

TEST(ChannelMixTest, NothingIsWrittenPastTheResultSize)
{
    // A result smaller than the whole frames call for: only the frames that
    // fit completely are written.
    struct Case {
        unsigned w, cs, ct;
        uint32_t frames;
        std::size_t outBytes;
    };
    const Case cases[] = {{2, 3, 2, 4, 15}, {3, 6, 1, 5, 14}, {1, 18, 2, 3, 4}, {4, 4, 1, 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w * 8 << "-bit, " << c.cs << " -> " << c.ct << ", " << c.outBytes
                                        << " bytes");
        Bytes in;
        for (uint32_t i = 0; i < c.frames; ++i)
            for (unsigned ch = 0; ch < c.cs; ++ch)
                PutLE(in, c.w, 10 * (i + 1));
        // Filled with 0xEE so that any byte written past outBytes shows.
        Bytes out(std::size_t(c.frames) * c.ct * c.w, 0xEE);
        ASSERT_LT(c.outBytes, out.size());
        MixChannels(in.data(), uint32_t(in.size()), c.w, PlanMix(c.cs, c.ct, 0), out.data(), c.outBytes);
        // Only whole output frames that fit are written: 15 bytes of 16-bit stereo hold 3 frames
        // of 4 bytes, so bytes 12 onward stay 0xEE, and for 32-bit mono with 3 bytes no frame fits
        // at all.
        const std::size_t unit = std::size_t(c.ct) * c.w, fitting = c.outBytes / unit;
        for (std::size_t i = 0; i < fitting; ++i)
            for (unsigned o = 0; o < c.ct; ++o)
                EXPECT_EQ(SampleAt(out, i * unit + o * c.w, c.w), int64_t(10 * (i + 1))) << "frame " << i;
        EXPECT_EQ(Bytes(out.begin() + fitting * unit, out.end()), Bytes(out.size() - fitting * unit, 0xEE));
    }
}

TEST(AverageTest, EightBitIsTheFlooredMeanOfEveryPair)
{
    // All 65536 pairs, exhaustively.
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_EQ(AverageUnsigned8(uint8_t(a), uint8_t(b)), (a + b) / 2) << a << ", " << b;
}

TEST(AverageTest, SixteenBitRoundsTowardZero)
{
    for (int l = -32768; l <= 32767; l += 7)
        for (int r : {-32768, -32767, -3, -1, 0, 1, 2, 32766, 32767}) {
            const int sum = l + r;
            // This matches sum / 2 in C++, whose division truncates toward zero: -3 gives -1 and 3
            // gives 1.
            const int expected = sum >= 0 ? sum / 2 : -((-sum) / 2);
            ASSERT_EQ(Average16(int16_t(l), int16_t(r)), expected) << l << ", " << r;
        }
}

int64_t FlooredMean(int64_t l, int64_t r)
{
    // For negative sums, adding 1 before halving the magnitude rounds it down: -3 gives -((3 + 1)
    // / 2) = -2, and -4 gives -2.
    const int64_t sum = l + r;
    return sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
}

TEST(AverageTest, TwentyFourBitIsTheFlooredMean)
{
    std::vector<std::pair<int32_t, int32_t>> pairs;
    const int32_t extremes[] = {-8388608, -8388607, -8388606, -3, -2, -1, 0, 1, 2, 3, 8388605, 8388606, 8388607};
    // 169 pairs from the extremes, then a million random ones.
    for (int32_t l : extremes)
        for (int32_t r : extremes)
            pairs.emplace_back(l, r);
    std::mt19937 rng(24);
    std::uniform_int_distribution<int32_t> sample(-8388608, 8388607);
    for (int i = 0; i < 1000000; ++i)
        pairs.emplace_back(sample(rng), sample(rng));
    for (auto [l, r] : pairs) {
        // Each pair is also run through Average32 on l × 256, which stays inside int32 (8388607 ×
        // 256 = 2147483392 and -8388608 × 256 = INT32_MIN); the shift by 8 then drops the low
        // byte.
        ASSERT_EQ(Average24(l, r), FlooredMean(l, r)) << l << ", " << r;
        // The 32-bit procedure on the samples placed in the upper three bytes
        // is exact for 24-bit input and gives the same upper bytes.
        ASSERT_EQ(Average32(l * 256, r * 256) >> 8, Average24(l, r)) << l << ", " << r;
    }
}

// The single-precision average: l and r rounded, their exact sum halved and
// rounded, scaled back and truncated; a result past the maximum is held there.
int64_t FloatAverage32(int32_t l, int32_t r)
{
    // volatile makes each float really be stored, so l and r are each rounded once to single
    // precision and the halved sum once more, rather than kept in long double. Dividing by 2^31 is
    // exact, so these three casts are the only roundings.
    volatile float lf = float(static_cast<long double>(l) / 2147483648.0L);
    volatile float rf = float(static_cast<long double>(r) / 2147483648.0L);
    volatile float m = float((static_cast<long double>(lf) + static_cast<long double>(rf)) * 0.5L);
    const int64_t v = static_cast<int64_t>(static_cast<long double>(m) * 2147483648.0L);
    // A mean that rounds to +1.0 scales to 2^31, one past INT32_MAX, and is held there; -1.0
    // scales to INT32_MIN, which fits.
    return std::min<int64_t>(v, INT32_MAX);
}

class Average32Checker {
public:
    void check(int32_t l, int32_t r)
    {
        const int64_t expected = FloatAverage32(l, r), actual = Average32(l, r);
        // Failures are counted and only the first ten are reported, since the test below makes
        // over 2.4 million checks.
        if (expected != actual && ++failures_ <= 10)
            ADD_FAILURE() << "Average32(" << l << ", " << r << ") = " << actual << ", expected " << expected;
    }
    // The count is asserted when the checker leaves scope at the end of the test.
    ~Average32Checker() { EXPECT_EQ(failures_, 0u); }

private:
    unsigned failures_ = 0;
};

TEST(AverageTest, ThirtyTwoBitFollowsTheSinglePrecisionProcedure)
{
    // The model's exact intermediate sum needs the 64-bit significand, so machines without it skip
    // the test.
    if (LDBL_MANT_DIG != 64)
        GTEST_SKIP() << "long double has no 64-bit significand on this machine";
    Average32Checker checker;
    std::mt19937 rng(31);
    // Two million random pairs, then 401 × 401 pairs at each full scale and 301 × 301 mixed-sign
    // pairs.
    for (int i = 0; i < 2000000; ++i)
        checker.check(int32_t(rng()), int32_t(rng()));
    // Near both full scales, including the pairs whose halved sum rounds to
    // +1.0 (one at least 2^31 − 64, the other at least 2^31 − 191).
    for (int64_t l = INT32_MAX - 400; l <= INT32_MAX; ++l)
        for (int64_t r = INT32_MAX - 400; r <= INT32_MAX; ++r)
            checker.check(int32_t(l), int32_t(r));
    for (int64_t l = INT32_MIN; l <= INT32_MIN + 400; ++l)
        for (int64_t r = INT32_MIN; r <= INT32_MIN + 400; ++r)
            checker.check(int32_t(l), int32_t(r));
    for (int64_t l = INT32_MIN; l <= INT32_MIN + 300; ++l)
        for (int64_t r = INT32_MAX - 300; r <= INT32_MAX; ++r)
            checker.check(int32_t(l), int32_t(r));
}

TEST(AverageTest, ThirtyTwoBitHeldAtMaximumExactlyWhereTheMeanRoundsToOne)
{
    // 2^31 − 64 ties between the floats 2^31 − 128 and 2^31 (128 apart there) and rounds to the
    // even 2^31, that is 1.0, while 2^31 − 191 rounds to 2^31 − 128. Their mean, 1 − 2^-25, ties
    // between 1 − 2^-24 and 1.0 and rounds to 1.0, so the result is held at INT32_MAX.
    EXPECT_EQ(Average32(2147483584, 2147483457), INT32_MAX);
    EXPECT_EQ(Average32(2147483457, 2147483584), INT32_MAX);
    // One less on either side breaks this: 2^31 − 65 rounds down to 2^31 − 128, and 2^31 − 192
    // ties and rounds to the even 2^31 − 256, so the mean stays below 1.0.
    EXPECT_LT(Average32(2147483583, 2147483457), INT32_MAX);
    EXPECT_LT(Average32(2147483584, 2147483456), INT32_MAX);
    // 2^31 − 65 rounds to 2^31 − 128 = 2147483520, and the mean of two equal floats is that same
    // float.
    EXPECT_EQ(Average32(2147483583, 2147483583), 2147483520);
}

TEST(AverageTest, ThirtyTwoBitIsTheTruncatedMeanForSmallSamples)
{
    std::mt19937 rng(16);
    std::uniform_int_distribution<int32_t> sample(-16777215, 16777215);
    for (int i = 0; i < 1000000; ++i) {
        const int32_t l = sample(rng), r = sample(rng);
        const int64_t sum = int64_t(l) + r;
        // Pairs whose sum reaches 2^24 in magnitude are skipped. Below that, the samples, their
        // sum, its half and the scaling by 2^31 are all exact in single precision, so the
        // procedure reduces to the truncated mean sum / 2.
        if (sum <= -16777216 || sum >= 16777216)
            continue;
        ASSERT_EQ(Average32(l, r), sum / 2) << l << ", " << r;
    }
}

}  // namespace
}  // namespace quorvant
