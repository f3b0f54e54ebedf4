/*
 * Converts one block between channel counts. Mono is copied into both stereo channels, and stereo
 * pairs are averaged into mono with per-width averaging helpers. Three to eighteen channels going
 * to mono or stereo are handed to the speaker-position mix. A trailing partial frame is skipped in
 * every case.
 */
#include <cstring>

#include "convert/channel_mix.h"
#include "convert/exact_arith.h"
#include "convert/sample_io.h"
#include "convert/stages.h"

namespace quorvant {

namespace {

void MonoToStereo(const uint8_t* in, uint32_t n, unsigned w, uint8_t* out)
{
    // Trailing bytes short of a whole sample are not copied.
    const uint32_t samples = n / w;
    for (uint32_t i = 0; i < samples; ++i) {
        const uint8_t* s = in + std::size_t(i) * w;
        uint8_t* d = out + std::size_t(i) * 2 * w;
        std::memcpy(d, s, w);
        std::memcpy(d + w, s, w);
    }
}

void StereoToMono(const uint8_t* in, uint32_t n, unsigned w, uint8_t* out)
{
    // A partial last frame is dropped.
    const uint32_t frames = n / (2 * w);
    for (uint32_t i = 0; i < frames; ++i) {
        const uint8_t* s = in + std::size_t(i) * 2 * w;
        uint8_t* d = out + std::size_t(i) * w;
        // 8-bit samples are averaged as unsigned. Wider ones are reinterpreted as signed, and
        // 24-bit samples are sign-extended from bit 23.
        uint32_t l = LoadSampleBits(s, w), r = LoadSampleBits(s + w, w);
        uint32_t m = 0;
        switch (w) {
        case 1: m = AverageUnsigned8(uint8_t(l), uint8_t(r)); break;
        case 2: m = uint32_t(Average16(int16_t(l), int16_t(r))); break;
        case 3: m = uint32_t(Average24(SignExtend(l, 24), SignExtend(r, 24))); break;
        case 4: m = uint32_t(Average32(int32_t(l), int32_t(r))); break;
        }
        StoreSampleBits(d, w, m);
    }
}

}  // namespace

void ConvertChannels(const uint8_t* in, uint32_t n, unsigned bytesPerSample, unsigned sourceChannels,
                     unsigned targetChannels, uint8_t* out, uint32_t channelMask)
{
    // Widths outside 1 to 4 bytes write nothing.
    if (bytesPerSample < 1 || bytesPerSample > 4)
        return;
    // The mix is bounded by ExtendedScale(targetChannels, sourceChannels, n), the same scaling the
    // plan uses for the channel stage's size, so it writes only within that size.
    if (sourceChannels == 1 && targetChannels == 2)
        MonoToStereo(in, n, bytesPerSample, out);
    else if (sourceChannels == 2 && targetChannels == 1)
        StereoToMono(in, n, bytesPerSample, out);
    else if (MixesChannels(sourceChannels, targetChannels))
        MixChannels(in, n, bytesPerSample, PlanMix(sourceChannels, targetChannels, channelMask), out,
                    ExtendedScale(targetChannels, sourceChannels, n));
    // Any other pair of counts: the block stays zero.
}

}  // namespace quorvant
