/*
 * Converts a range of output units in one pass, applying width, rate and channel count together to
 * each unit. Pick turns the plan's sample widths, channel counts and rate flag into one template
 * instance per call, so the loops inside test no shape at run time. Units serves one or two source
 * channels, reading source frames in order, from a period table or from RateIndexer; ManyChannels
 * serves three or more. Source pointers address frame `base`, so frame k lies at (k − base) ×
 * frame bytes. The tail converts a trailing partial frame's samples by width alone.
 */
#include "convert/fused_kernel.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "convert/channel_mix.h"
#include "convert/rate_index.h"
#include "convert/rate_pattern.h"
#include "convert/sample_io.h"
#include "convert/stages.h"
#include "convert/width_rules.h"
#include "wave/float_samples.h"

namespace quorvant {

namespace {

// One sample's bits from SB to TB bytes, by the width rules.
template <unsigned SB, unsigned TB>
inline uint32_t Widen(uint32_t v)
{
    using namespace width;
    // Each byte-width pair goes to its width rule; the final branch is 3 to 4 bytes, the only pair
    // left. The casts to uint16_t keep 16-bit results from carrying sign bits above their width.
    if constexpr (SB == TB)
        return v;
    else if constexpr (SB == 2 && TB == 1)
        return From16To8(int16_t(v));
    else if constexpr (SB == 3 && TB == 1)
        return From24To8(v);
    else if constexpr (SB == 4 && TB == 1)
        return From32To8(v);
    else if constexpr (SB == 3 && TB == 2)
        return uint16_t(From24To16(v));
    else if constexpr (SB == 4 && TB == 2)
        return uint16_t(From32To16(v));
    else if constexpr (SB == 4 && TB == 3)
        return uint32_t(From32To24(v));
    else if constexpr (SB == 1 && TB == 2)
        return uint16_t(From8To16(uint8_t(v)));
    else if constexpr (SB == 1 && TB == 3)
        return uint32_t(From8To24(uint8_t(v)));
    else if constexpr (SB == 1 && TB == 4)
        return uint32_t(From8To32(uint8_t(v)));
    else if constexpr (SB == 2 && TB == 3)
        return uint32_t(From16To24(int16_t(v)));
    else if constexpr (SB == 2 && TB == 4)
        return uint32_t(From16To32(int16_t(v)));
    else
        return uint32_t(From24To32(v));
}

template <unsigned TB>
inline uint32_t Average(uint32_t l, uint32_t r)
{
    // Averaging happens at the target width, after widening: 8-bit samples are averaged unsigned,
    // the rest signed, 24-bit values sign-extended from their low 24 bits first.
    if constexpr (TB == 1)
        return AverageUnsigned8(uint8_t(l), uint8_t(r));
    else if constexpr (TB == 2)
        return uint16_t(Average16(int16_t(l), int16_t(r)));
    else if constexpr (TB == 3)
        return uint32_t(Average24(SignExtend(l, 24), SignExtend(r, 24)));
    else
        return uint32_t(Average32(int32_t(l), int32_t(r)));
}

// Fixed-width sample access: a plain copy for whole machine words on a
// little-endian machine, so that the loops below vectorise.
template <unsigned B>
inline uint32_t Load(const uint8_t* p)
{
    // The memcpy reads the bytes in host order, which is why it is taken only on a little-endian
    // host; 1- and 3-byte samples always use LoadSampleBits.
    if constexpr (std::endian::native == std::endian::little && (B == 2 || B == 4)) {
        std::conditional_t<B == 2, uint16_t, uint32_t> v;
        std::memcpy(&v, p, B);
        return v;
    } else {
        return LoadSampleBits(p, B);
    }
}

template <unsigned B>
inline void Store(uint8_t* p, uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little && (B == 2 || B == 4)) {
        // Converting to the narrower type keeps only the low B bytes of v.
        const std::conditional_t<B == 2, uint16_t, uint32_t> w = v;
        std::memcpy(p, &w, B);
    } else {
        StoreSampleBits(p, B, v);
    }
}

// 32-bit sources narrowed in 32-bit lanes only (the width rules' 64-bit
// intermediates never leave this range), so that the loop vectorises.
template <unsigned TB>
inline uint32_t Narrow32(uint32_t u)
{
    // The sample's sign bit, since u holds a signed 32-bit sample as raw bits.
    const uint32_t negative = u >> 31;
    if constexpr (TB == 1) {
        // Rounded quotient in [0, 256], plus 127, less 256 for negative samples: [-129, 383].
        int32_t y = int32_t(RoundToSingleShifted<24>(u)) + 127 - int32_t(negative << 8);
        // Worked: 0x7FFFFFFF rounds to 2^31, giving 128 + 127 = 255; 0x80000000 gives 128 + 127 −
        // 256 = −1, clamped to 0.
        y = y < 0 ? 0 : y;
        return uint32_t(y > 255 ? 255 : y);
    } else {
        constexpr unsigned top = TB == 2 ? 15 : 23;
        // Negative samples, being large as unsigned, shift to values whose low bits are already
        // their two's-complement result once masked.
        const uint32_t y = RoundToSingleShifted < TB == 2 ? 16 : 8 > (u);
        // A non-negative sample that rounded up to the top bit is stepped back by one: for 16
        // bits, 0x7FFFFFFF rounds to 2^31, shifts to 0x8000 and becomes 0x7FFF. Negative samples
        // are left alone by the mask.
        const uint32_t stepped = y - ((y >> top) & (negative ^ 1u));
        return TB == 2 ? (stepped & 0xFFFFu) : (stepped & 0xFFFFFFu);
    }
}

// Width only: every sample maps on its own.
template <unsigned SB, unsigned TB>
inline void SamplesLoop(const uint8_t* __restrict source, uint64_t count, uint8_t* __restrict out)
{
    // Narrowing from 32 bits uses the 32-bit-lane form; every other pair, 32 to 32 included, goes
    // through Widen.
    if constexpr (SB == 4 && TB < 4) {
        for (uint64_t i = 0; i < count; ++i)
            Store<TB>(out + i * TB, Narrow32<TB>(Load<4>(source + i * 4)));
    } else {
        for (uint64_t i = 0; i < count; ++i)
            Store<TB>(out + i * TB, Widen<SB, TB>(Load<SB>(source + i * SB)));
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop built for AVX2 (without FMA, though no product here rounds).
template <unsigned SB, unsigned TB>
[[gnu::target("avx2"), gnu::flatten]] void SamplesAvx2(const uint8_t* __restrict source, uint64_t count,
                                                       uint8_t* __restrict out)
{
    SamplesLoop<SB, TB>(source, count, out);
}
#endif

template <unsigned SB, unsigned TB>
void Samples(const uint8_t* __restrict source, uint64_t count, uint8_t* __restrict out)
{
#if defined(__x86_64__) || defined(__i386__)
    // The vector path is checked on each call; off x86 only the baseline build of the loop exists.
    if (ActiveVectorPath() == VectorPath::Avx2)
        return SamplesAvx2<SB, TB>(source, count, out);
#endif
    SamplesLoop<SB, TB>(source, count, out);
}

// One output unit from one source frame.
template <unsigned SB, unsigned TB, unsigned CS, unsigned CT>
inline void Unit(const uint8_t* frame, uint8_t* out)
{
    // The first source sample is always needed; mono to stereo stores it twice, two channels
    // either copy both or store their average.
    const uint32_t a = Widen<SB, TB>(Load<SB>(frame));
    if constexpr (CS == 1 && CT == 1) {
        Store<TB>(out, a);
    } else if constexpr (CS == 1 && CT == 2) {
        Store<TB>(out, a);
        Store<TB>(out + TB, a);
    } else {
        const uint32_t b = Widen<SB, TB>(Load<SB>(frame + SB));
        if constexpr (CT == 2) {
            Store<TB>(out, a);
            Store<TB>(out + TB, b);
        } else {
            Store<TB>(out, Average<TB>(a, b));
        }
    }
}

// Units [first, last) by the period table: a plain table walk, then the
// period's few near-whole positions again by the rounded rule.
template <unsigned SB, unsigned TB, unsigned CS, unsigned CT>
void UnitsByPattern(const RatePattern& pattern, uint64_t lastFrame, const uint8_t* source, uint64_t base,
                    uint64_t first, uint64_t last, uint8_t* out)
{
    constexpr unsigned frameBytes = SB * CS, unitBytes = TB * CT;
    const uint64_t period = pattern.period();
    const uint64_t* whole = pattern.wholeParts();
    const std::vector<uint64_t>& near = pattern.nearPositions();
    // The range can start mid-period: i0 is first's offset within its period, periodStart the
    // source frame that period begins at.
    uint64_t i0 = first % period;
    uint64_t periodStart = first / period * pattern.advance();
    for (uint64_t j = first; j < last;) {
        // A span ends at the period's end or at last, whichever comes first; later spans start at
        // offset 0.
        const uint64_t span = std::min(period - i0, last - j);
        for (uint64_t t = 0; t < span; ++t) {
            uint64_t k = periodStart + whole[i0 + t];
            // A trailing partial frame is not a source frame: stay on the last whole one.
            k = k < lastFrame ? k : lastFrame;
            // The table walk writes every position, including the near ones rewritten below.
            Unit<SB, TB, CS, CT>(source + (k - base) * frameBytes, out + t * unitBytes);
        }
        // Near positions are ascending, so those before i0 are skipped and the first at or past
        // the span's end ends the scan.
        for (uint64_t i : near) {
            if (i < i0)
                continue;
            if (i >= i0 + span)
                break;
            // j + (i − i0) is the unit's absolute index, which the rounded rule needs.
            uint64_t k = pattern.rule(j + (i - i0));
            k = k < lastFrame ? k : lastFrame;
            Unit<SB, TB, CS, CT>(source + (k - base) * frameBytes, out + (i - i0) * unitBytes);
        }
        j += span;
        out += span * unitBytes;
        i0 = 0;
        periodStart += pattern.advance();
    }
}

template <unsigned SB, unsigned TB, unsigned CS, unsigned CT, bool Rate>
void Units(const ConversionPlan& plan, const uint8_t* source, uint64_t base, uint64_t first, uint64_t last,
           uint8_t* out)
{
    constexpr unsigned frameBytes = SB * CS;
    // Without a rate stage unit j comes from source frame j; with equal channel counts the range
    // is plain consecutive samples, so it goes to the vectorised Samples.
    if constexpr (!Rate) {
        if constexpr (CS == CT) {
            Samples<SB, TB>(source + (first - base) * frameBytes, (last - first) * CS, out);
        } else {
            for (uint64_t j = first; j < last; ++j, out += std::size_t(TB) * CT)
                Unit<SB, TB, CS, CT>(source + (j - base) * frameBytes, out);
        }
        return;
    }
    const uint64_t lastFrame = plan.sourceFrames - 1;
    // The table pays for itself only over many periods.
    if (last - first >= 16 * RatePattern::kMaxEntries) {
        const RatePattern pattern(plan.sourceRate, plan.targetRate);
        if (pattern.usable())
            return UnitsByPattern<SB, TB, CS, CT>(pattern, lastFrame, source, base, first, last, out);
    }
    // The indexer starts at first, so a range that begins anywhere needs no earlier state.
    RateIndexer index(plan.sourceRate, plan.targetRate, first);
    for (uint64_t j = first; j < last; ++j, out += std::size_t(TB) * CT) {
        uint64_t k = index.next();
        // A trailing partial frame is not a source frame: stay on the last whole one.
        k = k < lastFrame ? k : lastFrame;
        Unit<SB, TB, CS, CT>(source + (k - base) * frameBytes, out);
    }
}

// Three or more source channels, kept (Mix false: as many target channels)
// or mixed to stereo or mono. The channel count is known only at run time;
// each unit is a whole frame, its samples widened one by one.
template <unsigned SB, unsigned TB, bool Mix, bool Rate>
void ManyChannels(const ConversionPlan& plan, const uint8_t* source, uint64_t base, uint64_t first, uint64_t last,
                  uint8_t* out)
{
    const unsigned cs = plan.sourceChannels;
    const uint64_t frameBytes = uint64_t(SB) * cs, unitBytes = plan.unitBytes();
    // Mix sets are planned once per call, not per unit; kept channels leave them empty.
    const MixSets sets = Mix ? PlanMix(cs, plan.targetChannels, plan.channelMask) : MixSets{};
    auto unit = [&](uint64_t k, uint8_t* to) {
        const uint8_t* frame = source + (k - base) * frameBytes;
        if constexpr (Mix) {
            // One frame widened to the target width, then mixed; outputs is 1 or 2 for a mixed
            // plan.
            uint32_t samples[kMaxFrameChannels];
            for (unsigned c = 0; c < cs; ++c)
                samples[c] = Widen<SB, TB>(Load<SB>(frame + std::size_t(c) * SB));
            for (unsigned o = 0; o < sets.outputs; ++o)
                Store<TB>(to + std::size_t(o) * TB, MixedSample<TB>(samples, sets.members[o].data(), sets.count[o]));
        } else {
            // Kept channels: the frame is widened sample by sample with the plain loop, not the
            // AVX2 dispatch.
            SamplesLoop<SB, TB>(frame, cs, to);
        }
    };
    if constexpr (!Rate) {
        // Without a rate stage, kept channels form one contiguous run of samples; mixed ones go
        // frame by frame.
        if constexpr (!Mix)
            Samples<SB, TB>(source + (first - base) * frameBytes, (last - first) * cs, out);
        else
            for (uint64_t j = first; j < last; ++j, out += unitBytes)
                unit(j, out);
        return;
    }
    const uint64_t lastFrame = plan.sourceFrames - 1;
    // Many-channel rate conversion always uses RateIndexer, never the period table.
    RateIndexer index(plan.sourceRate, plan.targetRate, first);
    for (uint64_t j = first; j < last; ++j, out += unitBytes) {
        const uint64_t k = index.next();
        // A trailing partial frame is not a source frame: stay on the last whole one.
        unit(k < lastFrame ? k : lastFrame, out);
    }
}

using UnitsFn = void (*)(const ConversionPlan&, const uint8_t*, uint64_t, uint64_t, uint64_t, uint8_t*);

template <unsigned SB, unsigned TB, unsigned CS, unsigned CT>
UnitsFn PickRate(bool rate)
{
    return rate ? &Units<SB, TB, CS, CT, true> : &Units<SB, TB, CS, CT, false>;
}

template <unsigned SB, unsigned TB>
UnitsFn PickChannels(unsigned cs, unsigned ct, bool rate)
{
    // Three or more source channels are kept when the counts match and mixed otherwise; one or two
    // take a fixed Unit shape, with any target count other than 1 treated as 2.
    if (cs > 2) {
        if (cs == ct)
            return rate ? &ManyChannels<SB, TB, false, true> : &ManyChannels<SB, TB, false, false>;
        return rate ? &ManyChannels<SB, TB, true, true> : &ManyChannels<SB, TB, true, false>;
    }
    if (cs == 1)
        return ct == 1 ? PickRate<SB, TB, 1, 1>(rate) : PickRate<SB, TB, 1, 2>(rate);
    return ct == 1 ? PickRate<SB, TB, 2, 1>(rate) : PickRate<SB, TB, 2, 2>(rate);
}

template <unsigned SB>
UnitsFn PickTarget(unsigned tb, unsigned cs, unsigned ct, bool rate)
{
    switch (tb) {
    case 1: return PickChannels<SB, 1>(cs, ct, rate);
    case 2: return PickChannels<SB, 2>(cs, ct, rate);
    case 3: return PickChannels<SB, 3>(cs, ct, rate);
    // Any other target width takes the 4-byte kernel, so the plan must hold only 1 to 4 byte
    // samples.
    default: return PickChannels<SB, 4>(cs, ct, rate);
    }
}

// Resolves the plan's run-time shape to one function pointer through four levels of dispatch:
// source width, target width, channels, rate.
UnitsFn Pick(const ConversionPlan& p)
{
    const unsigned tb = p.targetSampleBytes(), cs = p.sourceChannels, ct = p.targetChannels;
    switch (p.sourceSampleBytes()) {
    case 1: return PickTarget<1>(tb, cs, ct, p.rateStage);
    case 2: return PickTarget<2>(tb, cs, ct, p.rateStage);
    case 3: return PickTarget<3>(tb, cs, ct, p.rateStage);
    default: return PickTarget<4>(tb, cs, ct, p.rateStage);
    }
}

// Tail samples use the general byte-wise load and store, since they are only the few samples of
// one partial frame.
template <unsigned SB, unsigned TB>
void Tail(const uint8_t* source, uint64_t samples, uint8_t* out)
{
    for (uint64_t i = 0; i < samples; ++i)
        StoreSampleBits(out + i * TB, TB, Widen<SB, TB>(LoadSampleBits(source + i * SB, SB)));
}

template <unsigned SB>
void TailTo(unsigned tb, const uint8_t* source, uint64_t samples, uint8_t* out)
{
    switch (tb) {
    case 1: return Tail<SB, 1>(source, samples, out);
    case 2: return Tail<SB, 2>(source, samples, out);
    case 3: return Tail<SB, 3>(source, samples, out);
    default: return Tail<SB, 4>(source, samples, out);
    }
}

}  // namespace

void RunFusedUnits(const ConversionPlan& plan, const uint8_t* source, uint64_t sourceBase, uint64_t first,
                   uint64_t last, uint8_t* out)
{
    // An empty range does nothing; otherwise the kernel is picked again on each call, so ranges
    // share no state.
    if (first < last)
        Pick(plan)(plan, source, sourceBase, first, last, out);
}

void RunFusedTail(const ConversionPlan& plan, const uint8_t* source, uint8_t* out)
{
    const unsigned tb = plan.targetSampleBytes();
    // The tail applies width alone, with no rate or channel change.
    switch (plan.sourceSampleBytes()) {
    case 1: return TailTo<1>(tb, source, plan.tailSamples, out);
    case 2: return TailTo<2>(tb, source, plan.tailSamples, out);
    case 3: return TailTo<3>(tb, source, plan.tailSamples, out);
    default: return TailTo<4>(tb, source, plan.tailSamples, out);
    }
}

}  // namespace quorvant
