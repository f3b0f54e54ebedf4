/*
 * Plans a whole conversion before any sample is read. It computes the byte size after each of the
 * width, rate and channel stages, in that order, throwing ConversionError for a 0 source value or
 * a size over kMaxDataBytes. It then decides whether the fused kernel can reproduce those stages
 * and, when it can, fills in the frame and unit counts it works in.
 */
#include "convert/conversion_plan.h"

#include "convert/channel_mix.h"
#include "convert/convert_samples.h"

namespace quorvant {

namespace {

// Scales n by b over a through ExtendedScale, with the stage's name in any error.
uint32_t StageSize(const char* stage, uint32_t a, uint32_t b, uint64_t n)
{
    // A 0 source value gives no ratio to scale by.
    if (a == 0)
        throw ConversionError(std::string("source ") + stage + " is 0");
    uint64_t m = ExtendedScale(b, a, n);
    if (m > kMaxDataBytes)
        throw ConversionError(std::string("result of the ") + stage + " stage is too large");
    return uint32_t(m);
}

// The only sample widths the fused kernel handles.
bool KnownWidth(unsigned bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// Channel counts whose stages the kernel reproduces: the ones the stages do
// not leave silent.
bool KnownChannels(const ConversionPlan& p)
{
    const unsigned cs = p.sourceChannels, ct = p.targetChannels;
    // Any move between mono and stereo.
    if ((cs == 1 || cs == 2) && (ct == 1 || ct == 2))
        return true;
    // An unchanged count needs at least one channel, and at most kMaxFrameChannels when a rate
    // stage runs.
    if (cs == ct)
        return cs >= 1 && (!p.rateStage || cs <= kMaxFrameChannels);
    return MixesChannels(cs, ct);
}

}  // namespace

ConversionPlan PlanConversion(uint16_t sourceBits, uint32_t sourceRate, uint16_t sourceChannels, uint16_t targetBits,
                              uint32_t targetRate, uint16_t targetChannels, uint64_t inputBytes, uint32_t channelMask)
{
    ConversionPlan p;
    p.sourceBits = sourceBits;
    p.targetBits = targetBits;
    p.sourceChannels = sourceChannels;
    p.sourceRate = sourceRate;
    p.targetRate = targetRate;
    p.targetChannels = targetChannels;
    p.channelMask = channelMask;
    p.widthStage = sourceBits != targetBits;
    p.rateStage = sourceRate != targetRate;
    p.channelStage = sourceChannels != targetChannels;
    p.inputBytes = inputBytes;

    // Checked before narrowing to 32 bits, so the cast below never truncates.
    if (inputBytes > kMaxDataBytes)
        throw ConversionError("input block is too large");
    uint32_t n = uint32_t(inputBytes);
    if (p.widthStage)
        n = StageSize("width", sourceBits, targetBits, n);
    p.afterWidth = n;
    if (p.rateStage) {
        n = StageSize("rate", sourceRate, targetRate, n);
        p.rateStep = RoundedQuotient(sourceRate, targetRate);
    }
    p.afterRate = n;
    // Kept as 64-bit for the frame division below.
    const uint64_t afterRate = n;
    if (p.channelStage)
        n = StageSize("channel", sourceChannels, targetChannels, n);
    p.outputBytes = n;

    p.fusable = KnownWidth(sourceBits) && KnownWidth(targetBits) && KnownChannels(p);
    // When not fusable or nothing changes, the frame fields keep their defaults.
    if (!p.fusable || p.identity())
        return p;

    // Whole source samples, then whole source frames.
    const uint64_t sourceSamples = inputBytes / p.sourceSampleBytes();
    p.sourceFrames = sourceSamples / sourceChannels;
    if (p.rateStage) {
        // The rate stage sees frames of target-width samples in the source layout.
        const uint64_t frames = afterRate / (uint64_t(p.targetSampleBytes()) * sourceChannels);
        // With no whole source frame there is no unit to produce.
        p.units = p.sourceFrames ? frames : 0;
    } else {
        p.units = p.sourceFrames;
        if (!p.channelStage)
            p.tailSamples = sourceSamples - p.sourceFrames * sourceChannels;
    }
    // The mix writes only whole frames within the channel stage's size; a
    // result too small for every unit is left to the stages.
    if (p.channelStage && p.units * p.unitBytes() > p.outputBytes)
        p.fusable = false;
    return p;
}

}  // namespace quorvant
