#pragma once
// Mixing 3 to 18 channels down to stereo or mono: which source channels feed
// each output channel, and their mean at each sample width. Both conversion
// paths use these, so that they agree byte for byte.

#include <array>
#include <cstdint>

#include "convert/sample_io.h"
#include "convert/stages.h"

namespace quorvant {

// Speaker positions, as the bits of a channel mask.
enum SpeakerPosition : unsigned {
    kFrontLeft,
    kFrontRight,
    kFrontCenter,
    kLowFrequency,
    kBackLeft,
    kBackRight,
    kFrontLeftOfCenter,
    kFrontRightOfCenter,
    kBackCenter,
    kSideLeft,
    kSideRight,
    kTopCenter,
    kTopFrontLeft,
    kTopFrontCenter,
    kTopFrontRight,
    kTopBackLeft,
    kTopBackCenter,
    kTopBackRight,
};

constexpr bool MixesChannels(unsigned sourceChannels, unsigned targetChannels)
{
    return sourceChannels >= 3 && sourceChannels <= kMaxFrameChannels && (targetChannels == 1 || targetChannels == 2);
}

// The source channels that output channel o averages: members[o][0 .. count[o]).
struct MixSets {
    unsigned sourceChannels = 0;
    unsigned outputs = 0;
    std::array<std::array<uint8_t, kMaxFrameChannels>, 2> members{};
    std::array<unsigned, 2> count{};
};

// The speaker position of each channel: the mask's set bits in order when it
// names exactly `channels` of the 18 positions, otherwise channel c at bit c.
std::array<unsigned, kMaxFrameChannels> SpeakerPositions(unsigned channels, uint32_t channelMask);

// The sets for a pair that MixesChannels accepts.
MixSets PlanMix(unsigned sourceChannels, unsigned targetChannels, uint32_t channelMask);

// The mean of the samples `frame[members[i]]` (sample bits of B bytes): 8-bit
// unsigned and floored, 16- and 32-bit rounded toward zero, 24-bit floored.
// No members: 0.
template <unsigned B>
inline uint32_t MixedSample(const uint32_t* frame, const uint8_t* members, unsigned count)
{
    if (count == 0)
        return 0;
    int64_t sum = 0;
    for (unsigned i = 0; i < count; ++i) {
        const uint32_t v = frame[members[i]];
        if constexpr (B == 1)
            sum += v;
        else if constexpr (B == 2)
            sum += int16_t(uint16_t(v));
        else if constexpr (B == 3)
            sum += SignExtend(v, 24);
        else
            sum += int32_t(v);
    }
    const int64_t k = count;
    int64_t mean = sum / k;  // toward zero
    if constexpr (B == 3) {
        if (sum % k != 0 && sum < 0)
            --mean;
    }
    return uint32_t(mean);
}

// Mixes the whole frames of `in` (n bytes, B = bytesPerSample) into `out`,
// frame i at i × outputs × B, as many as fit in `outBytes`; other bytes of
// `out` are left as they are.
void MixChannels(const uint8_t* in, uint32_t n, unsigned bytesPerSample, const MixSets& sets, uint8_t* out,
                 uint64_t outBytes);

}  // namespace quorvant
