/*
 * Turns the selector choices into a WAVEFORMATEX. BuildTargetFormat maps the width position, rate
 * text and channel text to numbers and passes them to MakeTargetFormat, which derives the block
 * size and byte rate.
 */
#include "jobs/target_format.h"

#include <charconv>

namespace quorvant {

WAVEFORMATEX BuildTargetFormat(int widthIndex, std::string_view rateText, std::string_view channelText)
{
    struct Width {
        uint16_t bits, tag;
    };
    static constexpr Width kWidths[] = {
        {32, kFormatPcm}, {32, kFormatFloat}, {24, kFormatPcm}, {16, kFormatPcm}, {8, kFormatPcm}};
    Width width = (widthIndex >= 0 && widthIndex < 5) ? kWidths[widthIndex] : Width{16, kFormatPcm};

    uint32_t rate = 0;
    // If the text has no leading digits, or its value does not fit 32 bits, from_chars leaves
    // `rate` at 0.
    std::from_chars(rateText.data(), rateText.data() + rateText.size(), rate);

    return MakeTargetFormat(width.bits, width.tag, channelText == "stereo" ? 2 : 1, rate);
}

WAVEFORMATEX MakeTargetFormat(uint16_t bits, uint16_t tag, uint16_t channels, uint32_t rate)
{
    WAVEFORMATEX f;
    f.wFormatTag = tag;
    f.wBitsPerSample = bits;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    // For example, 24 bits stereo gives 3 * 2 = 6 bytes per block.
    f.nBlockAlign = uint16_t((bits / 8) * channels);
    f.nAvgBytesPerSec = uint32_t(f.nBlockAlign) * rate;
    return f;
}

}  // namespace quorvant
