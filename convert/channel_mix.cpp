/*
 * Decides which source channels each output of a 3-to-18-channel downmix averages, by speaker
 * position, and applies that mean frame by frame. PlanMix turns the channel mask into positions
 * with SpeakerPositions, then gathers for each output the channels on its side. MixChannels limits
 * the frame count to what both buffers hold and dispatches to a width-specific MixFrames.
 * MixFrames loads each frame's samples as raw bits and stores MixedSample's mean for each output.
 */
#include "convert/channel_mix.h"

#include <algorithm>
#include <bit>

namespace quorvant {

namespace {

constexpr uint32_t Bit(unsigned position) { return uint32_t(1) << position; }

// One bit for each position below kMaxFrameChannels.
constexpr uint32_t kAllPositions = Bit(kMaxFrameChannels) - 1;
// Center positions are in both sides, so they feed left and right alike.
constexpr uint32_t kCenter =
    Bit(kFrontCenter) | Bit(kBackCenter) | Bit(kTopCenter) | Bit(kTopFrontCenter) | Bit(kTopBackCenter);
// Example: 5.1 with FL, FR, FC, LFE, BL, BR gives left FL, FC, BL and right FR, FC, BR; LFE joins
// neither.
constexpr uint32_t kLeftSide = Bit(kFrontLeft) | Bit(kBackLeft) | Bit(kFrontLeftOfCenter) | Bit(kSideLeft) |
                               Bit(kTopFrontLeft) | Bit(kTopBackLeft) | kCenter;
constexpr uint32_t kRightSide = Bit(kFrontRight) | Bit(kBackRight) | Bit(kFrontRightOfCenter) | Bit(kSideRight) |
                                Bit(kTopFrontRight) | Bit(kTopBackRight) | kCenter;
// The low-frequency channel carries no direction and is left out of every mix.
constexpr uint32_t kEveryDirection = kAllPositions & ~Bit(kLowFrequency);

template <unsigned B>
void MixFrames(const uint8_t* in, uint64_t frames, const MixSets& sets, uint8_t* out)
{
    // Byte strides of one source frame and one output frame.
    const uint64_t frameBytes = uint64_t(B) * sets.sourceChannels, unitBytes = uint64_t(B) * sets.outputs;
    // Sized for the largest frame; PlanMix caps sourceChannels at kMaxFrameChannels.
    uint32_t samples[kMaxFrameChannels];
    for (uint64_t i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < sets.sourceChannels; ++c)
            samples[c] = LoadSampleBits(in + i * frameBytes + std::size_t(c) * B, B);
        for (unsigned o = 0; o < sets.outputs; ++o)
            StoreSampleBits(out + i * unitBytes + std::size_t(o) * B, B,
                            MixedSample<B>(samples, sets.members[o].data(), sets.count[o]));
    }
}

}  // namespace

std::array<unsigned, kMaxFrameChannels> SpeakerPositions(unsigned channels, uint32_t channelMask)
{
    std::array<unsigned, kMaxFrameChannels> positions{};
    // The mask is used only when it has no bit outside the positions and exactly one bit per
    // channel. Example: 6 channels with bits 0, 1, 2, 3, 9 and 10 set give positions 0, 1, 2, 3, 9
    // and 10.
    const bool named = (channelMask & ~kAllPositions) == 0 && unsigned(std::popcount(channelMask)) == channels;
    uint32_t rest = channelMask;
    for (unsigned c = 0; c < channels && c < kMaxFrameChannels; ++c) {
        if (named) {
            // The lowest remaining set bit is this channel's position; rest &= rest - 1 clears it
            // for the next.
            positions[c] = unsigned(std::countr_zero(rest));
            rest &= rest - 1;
        } else {
            // Any other mask: channel c is taken to be at position c.
            positions[c] = c;
        }
    }
    return positions;
}

MixSets PlanMix(unsigned sourceChannels, unsigned targetChannels, uint32_t channelMask)
{
    MixSets sets;
    sets.sourceChannels = std::min(sourceChannels, kMaxFrameChannels);
    // Any target other than 2 gives a single output.
    sets.outputs = targetChannels == 2 ? 2 : 1;
    const auto positions = SpeakerPositions(sets.sourceChannels, channelMask);
    // Mono takes every direction but LFE; stereo takes the left side, then the right.
    const uint32_t wanted[2] = {sets.outputs == 2 ? kLeftSide : kEveryDirection, kRightSide};
    for (unsigned o = 0; o < sets.outputs; ++o) {
        auto collect = [&](uint32_t side) {
            // Reset on each call, so the fallback replaces an empty set rather than adding to it.
            sets.count[o] = 0;
            for (unsigned c = 0; c < sets.sourceChannels; ++c)
                if (side & Bit(positions[c]))
                    sets.members[o][sets.count[o]++] = uint8_t(c);
        };
        collect(wanted[o]);
        // A side with no channel of its own hears all of them.
        if (sets.count[o] == 0)
            collect(kEveryDirection);
    }
    return sets;
}

void MixChannels(const uint8_t* in, uint32_t n, unsigned bytesPerSample, const MixSets& sets, uint8_t* out,
                 uint64_t outBytes)
{
    // Out-of-range widths or empty sets write nothing.
    if (bytesPerSample < 1 || bytesPerSample > 4 || sets.sourceChannels == 0 || sets.outputs == 0)
        return;
    // Whole frames that both buffers hold. Example: B = 2 and 6 channels with n = 120 give 10
    // frames; 2 outputs with outBytes = 36 give 9, so 9 are mixed.
    const uint64_t frames = std::min<uint64_t>(n / (uint64_t(bytesPerSample) * sets.sourceChannels),
                                               outBytes / (uint64_t(bytesPerSample) * sets.outputs));
    switch (bytesPerSample) {
    case 1: return MixFrames<1>(in, frames, sets, out);
    case 2: return MixFrames<2>(in, frames, sets, out);
    case 3: return MixFrames<3>(in, frames, sets, out);
    // Only 4 reaches here after the check above.
    default: return MixFrames<4>(in, frames, sets, out);
    }
}

}  // namespace quorvant
