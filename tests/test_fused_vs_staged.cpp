// The one-pass conversion must give exactly the bytes of the staged one, for
// every shape the selectors and the loader can produce.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "convert/conversion_plan.h"
#include "convert/convert_samples.h"
#include "convert/fused_kernel.h"
#include "jobs/target_format.h"
#include "wave_builder.h"

namespace quorvant {
namespace {

struct Shape {
    uint16_t bits;
    uint32_t rate;
    uint16_t channels;
};

using test::InputOf;

// Samples biased toward the values where the rules saturate or round.
std::vector<uint8_t> RandomSamples(std::mt19937& rng, std::size_t size)
{
    static const uint8_t edges[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes)
        b = (rng() % 4 == 0) ? edges[rng() % std::size(edges)] : uint8_t(rng());
    return bytes;
}

// A channel mask of one of three kinds: none, exactly `channels` of the 18
// positions (the ones that name the channels), or one that does not (another
// bit count, or a position past the 18).
uint32_t RandomMask(std::mt19937& rng, unsigned channels)
{
    switch (rng() % 3) {
    case 0: return 0;
    case 1: {
        uint32_t mask = 0;
        while (unsigned(std::popcount(mask)) < std::min(channels, 18u))
            mask |= 1u << (rng() % 18);
        return mask;
    }
    default: {
        uint32_t mask = rng() & 0x3FFFFu;
        if (unsigned(std::popcount(mask)) == channels)
            mask |= 1u << (18 + rng() % 14);
        return mask;
    }
    }
}

void ExpectSame(const Shape& s, const WAVEFORMATEX& t, const InputBlock& input, uint32_t mask = 0)
{
    WorkBlock staged, fused;
    bool stagedFailed = false, fusedFailed = false;
    try {
        ConvertSamplesStaged(s.bits, s.rate, s.channels, t.wBitsPerSample, t.nSamplesPerSec, t.nChannels, input, staged,
                             mask);
    } catch (const ConversionError&) {
        stagedFailed = true;
    }
    try {
        ConvertSamples(s.bits, s.rate, s.channels, t.wBitsPerSample, t.nSamplesPerSec, t.nChannels, input, fused, mask);
    } catch (const ConversionError&) {
        fusedFailed = true;
    }
    const auto where = ::testing::Message()
                       << s.bits << "bit " << s.rate << "Hz " << s.channels << "ch mask 0x" << std::hex << mask
                       << std::dec << ", " << input.InputSize << " bytes -> " << t.wBitsPerSample << "bit "
                       << t.nSamplesPerSec << "Hz " << t.nChannels << "ch";
    ASSERT_EQ(stagedFailed, fusedFailed) << where;
    if (stagedFailed)
        return;
    ASSERT_EQ(staged.WorkSize, fused.WorkSize) << where;
    ASSERT_FALSE(fused.WorkData.isNull()) << where;
    ASSERT_EQ(0, std::memcmp(staged.WorkData.data(), fused.WorkData.data(), staged.WorkSize)) << where;
}

TEST(FusedConversion, EqualsStagedForRandomBlocksAndEveryTarget)
{
    std::mt19937 rng(20261211);
    const uint16_t widths[] = {8, 16, 24, 32, 12, 4};
    const uint32_t sourceRates[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 7999, 12345, 44101};
    const uint16_t channels[] = {1, 2, 1, 2, 3, 4, 5, 6, 7, 8, 18, 19};
    for (int round = 0; round < 5000; ++round) {
        Shape s{widths[rng() % std::size(widths)], sourceRates[rng() % std::size(sourceRates)],
                channels[rng() % std::size(channels)]};
        const uint32_t mask = RandomMask(rng, s.channels);
        // Sizes with partial samples and frames, and empty blocks.
        std::size_t size = (round % 50 == 0) ? 0 : rng() % 700;
        const InputBlock input = InputOf(RandomSamples(rng, size));
        for (int w = 0; w < int(BitChoices.size()); ++w)
            for (const char* rate : RateChoices)
                for (const char* ch : ChannelChoices) {
                    // Every target for a few blocks; a random sample of them for the rest.
                    if (round > 40 && rng() % 12)
                        continue;
                    ExpectSame(s, BuildTargetFormat(w, rate, ch), input, mask);
                    if (HasFatalFailure())
                        return;
                }
    }
}

TEST(FusedConversion, EqualsStagedOnLongBlocksWhereRateIndicesDrift)
{
    // Long enough that the rounded rate quotient moves indices away from the
    // exact ratio (48000 -> 44100 drops frame 480 only through rounding).
    std::mt19937 rng(7);
    const InputBlock input = InputOf(RandomSamples(rng, 48000 * 8 + 5));
    const Shape shapes[] = {{16, 48000, 2}, {24, 44100, 2}, {32, 96000, 1}, {8, 22050, 2}, {16, 176400, 2}};
    const WAVEFORMATEX targets[] = {BuildTargetFormat(3, "44100", "stereo"), BuildTargetFormat(4, "48000", "mono"),
                                    BuildTargetFormat(1, "192000", "stereo"), BuildTargetFormat(2, "8000", "mono"),
                                    BuildTargetFormat(0, "88200", "stereo")};
    for (const auto& s : shapes)
        for (const auto& t : targets)
            ExpectSame(s, t, input);
    // Many channels, mixed down with and without a mask, or kept.
    const Shape many[] = {{16, 48000, 6}, {24, 44100, 3}, {32, 96000, 18}, {8, 22050, 5}};
    for (const auto& s : many) {
        for (const auto& t : targets) {
            ExpectSame(s, t, input);
            ExpectSame(s, t, input, RandomMask(rng, s.channels));
            WAVEFORMATEX kept = t;
            kept.nChannels = s.channels;
            ExpectSame(s, kept, input);
        }
    }
}

TEST(FusedConversion, EqualsStagedWhenManyChannelsAreKept)
{
    // Width and rate on 3 to 18 channels (and past 18, where the rate stage
    // leaves the block silent but the width stage still converts).
    std::mt19937 rng(18);
    const uint16_t widths[] = {8, 16, 24, 32};
    const uint32_t rates[] = {8000, 22050, 44100, 48000, 96000};
    for (uint16_t channels : {3, 4, 5, 6, 7, 8, 18, 19, 40})
        for (int round = 0; round < 40; ++round) {
            const Shape s{widths[rng() % 4], rates[rng() % 5], channels};
            const InputBlock input = InputOf(RandomSamples(rng, rng() % 2000));
            WAVEFORMATEX t = BuildTargetFormat(int(rng() % 5), RateChoices[rng() % RateChoices.size()], "stereo");
            t.nChannels = channels;
            ExpectSame(s, t, input, RandomMask(rng, channels));
            if (HasFatalFailure())
                return;
        }
}

TEST(FusedConversion, PlanTakesMixesAndKeptLayoutsInOnePass)
{
    struct Case {
        uint16_t sourceChannels, targetChannels;
        uint32_t sourceRate;
        bool fusable;
    };
    const Case cases[] = {
        {6, 2, 44100, true},   {6, 1, 48000, true},   {3, 2, 44100, true},   {18, 1, 96000, true},
        {6, 6, 48000, true},   {18, 18, 22050, true}, {19, 19, 44100, true}, {19, 19, 48000, false},
        {19, 2, 44100, false}, {6, 3, 44100, false},  {1, 3, 44100, false},
    };
    for (const Case& c : cases) {
        const ConversionPlan plan =
            PlanConversion(16, c.sourceRate, c.sourceChannels, 24, 44100, c.targetChannels, 6000, 0x3Fu);
        EXPECT_EQ(plan.fusable, c.fusable)
            << c.sourceChannels << " -> " << c.targetChannels << " ch at " << c.sourceRate;
        EXPECT_EQ(plan.channelMask, 0x3Fu);
    }
}

TEST(FusedConversion, EqualsStagedOnBlocksMadeOnBothCores)
{
    // Results of 16 MiB and more are made in two halves of output frames.
    std::mt19937 rng(29);
    const InputBlock input = InputOf(RandomSamples(rng, (20u << 20) + 7));
    const std::pair<Shape, WAVEFORMATEX> jobs[] = {
        {{16, 44100, 2}, BuildTargetFormat(3, "44100", "stereo")},  // same format: a copy
        {{16, 44100, 2}, BuildTargetFormat(3, "48000", "stereo")},
        {{16, 44100, 2}, BuildTargetFormat(2, "44100", "stereo")},
        {{8, 22050, 1}, BuildTargetFormat(3, "22050", "stereo")},
        {{24, 96000, 2}, BuildTargetFormat(1, "88200", "mono")},
        {{16, 44100, 6}, BuildTargetFormat(3, "48000", "stereo")},
    };
    for (const auto& [s, t] : jobs)
        ExpectSame(s, t, input);
    ExpectSame({24, 48000, 6}, BuildTargetFormat(0, "48000", "mono"), input, 0x60Fu);  // FL FR FC LFE SL SR
}

TEST(FusedConversion, KernelTakesTheRuleFrameAtTheEndOfTheLargestBlocks)
{
    // Frames near the top of a 4 GiB result, where the rounding of the rate
    // quotient has drifted furthest from the exact ratio: each output unit
    // must be exactly the source frame the rule names. Source frames carry
    // their own number, so a unit shows which frame it came from. Long runs
    // go through the period table; 44101 -> 48000 has too long a period
    // for one and keeps the step-by-step index.
    const std::pair<uint32_t, uint32_t> pairs[] = {{44100, 48000}, {48000, 44100}, {96000, 44100}, {44100, 22050},
                                                   {8000, 192000}, {12345, 48000}, {44101, 48000}};
    for (const auto& [sourceRate, targetRate] : pairs) {
        // The largest 16-bit stereo source whose result still fits the size limit.
        const uint64_t sourceBytes =
            std::min<uint64_t>(0xFFFFFF00u, uint64_t(0xFFFFFF00u / 4) * sourceRate / targetRate * 4);
        const ConversionPlan plan = PlanConversion(16, sourceRate, 2, 16, targetRate, 2, sourceBytes);
        ASSERT_TRUE(plan.fusable);
        const uint64_t first = plan.units - 150000, last = plan.units;
        const uint64_t base = SourceFrameOf(plan, first), end = SourceFrameOf(plan, last - 1) + 1;
        std::vector<uint32_t> source(end - base), out(last - first);
        for (uint64_t k = base; k < end; ++k)
            source[k - base] = uint32_t(k);
        RunFusedUnits(plan, reinterpret_cast<const uint8_t*>(source.data()), base, first, last,
                      reinterpret_cast<uint8_t*>(out.data()));
        for (uint64_t j = first; j < last; ++j)
            ASSERT_EQ(out[j - first], uint32_t(SourceFrameOf(plan, j)))
                << sourceRate << " -> " << targetRate << ", unit " << j;
    }
}

TEST(FusedConversion, EqualsStagedForTinySourceRates)
{
    // A rate of a few frames per second repeats each frame tens of thousands
    // of times: small blocks only.
    std::mt19937 rng(3);
    for (uint32_t rate : {1u, 2u, 7u})
        for (uint16_t ch : {uint16_t(1), uint16_t(2)})
            for (std::size_t size : {0u, 1u, 5u, 12u}) {
                const InputBlock input = InputOf(RandomSamples(rng, size));
                ExpectSame({16, rate, ch}, BuildTargetFormat(0, "8000", "mono"), input);
                ExpectSame({24, rate, ch}, BuildTargetFormat(4, "22050", "stereo"), input);
            }
}

TEST(FusedConversion, FailsWhereStagedFails)
{
    const InputBlock input = InputOf(std::vector<uint8_t>(64, 1));
    const WAVEFORMATEX t = BuildTargetFormat(3, "48000", "mono");
    for (const Shape& s : {Shape{0, 44100, 2}, Shape{16, 0, 2}, Shape{16, 44100, 0}}) {
        WorkBlock work;
        EXPECT_THROW(
            ConvertSamples(s.bits, s.rate, s.channels, t.wBitsPerSample, t.nSamplesPerSec, t.nChannels, input, work),
            ConversionError);
    }
}

}  // namespace
}  // namespace quorvant
