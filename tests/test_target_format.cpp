// The rule that turns the three selector choices into the target format record.

#include <gtest/gtest.h>

#include <string>

#include "jobs/target_format.h"

namespace quorvant {
namespace {

// Record order: wFormatTag, nChannels, nSamplesPerSec, nAvgBytesPerSec, nBlockAlign, wBitsPerSample.
WAVEFORMATEX Record(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avg, uint16_t align, uint16_t bits)
{
    // The trailing 0 is cbSize, so every expected record built here has cbSize 0.
    return WAVEFORMATEX{tag, channels, rate, avg, align, bits, 0};
}

TEST(BuildTargetFormat, Examples)
{
    // Builds from the three default choices: 16 bits, 44100 and stereo give PCM tag 1, block align
    // 16/8*2 = 4 and 4*44100 = 176400 bytes per second. The width is passed as a position in
    // BitChoices, while rate and channels are passed as their texts.
    EXPECT_EQ(BuildTargetFormat(kDefaultBitIndex, RateChoices[kDefaultRateIndex], ChannelChoices[kDefaultChannelIndex]),
              Record(1, 2, 44100, 176400, 4, 16));
    // Position 1 is 32-bit float, so the tag is 3; mono gives block align 32/8*1 = 4 and 4*48000 =
    // 192000.
    EXPECT_EQ(BuildTargetFormat(1, "48000", "mono"), Record(3, 1, 48000, 192000, 4, 32));
    // Position 4 is 8-bit PCM; mono gives block align 1, so the byte rate equals the sample rate.
    EXPECT_EQ(BuildTargetFormat(4, "22050", "mono"), Record(1, 1, 22050, 22050, 1, 8));
}

TEST(BuildTargetFormat, DefaultsAreSixteenBitStereo44100)
{
    EXPECT_STREQ(BitChoices[kDefaultBitIndex], "16");
    EXPECT_STREQ(RateChoices[kDefaultRateIndex], "44100");
    EXPECT_STREQ(ChannelChoices[kDefaultChannelIndex], "stereo");
}

TEST(BuildTargetFormat, WidthByPosition)
{
    struct Row {
        int index;
        uint16_t tag, bits;
    };
    // Positions 0 to 4 give 32-bit PCM, 32-bit float, 24, 16 and 8 bits. With stereo the block
    // align is bits/8*2, so 24 bits gives 6 and 6*44100 = 264600 bytes per second.
    const Row rows[] = {{0, 1, 32},
                        {1, 3, 32},
                        {2, 1, 24},
                        {3, 1, 16},
                        {4, 1, 8},
                        // No selection, or any other position: 16-bit PCM.
                        {-1, 1, 16},
                        {5, 1, 16},
                        {100, 1, 16},
                        {-1000, 1, 16}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.index);
        const WAVEFORMATEX f = BuildTargetFormat(r.index, "44100", "stereo");
        EXPECT_EQ(f.wFormatTag, r.tag);
        EXPECT_EQ(f.wBitsPerSample, r.bits);
        EXPECT_EQ(f.nBlockAlign, r.bits / 8 * 2);
        EXPECT_EQ(f.nAvgBytesPerSec, uint32_t(r.bits / 8 * 2) * 44100u);
    }
}

TEST(BuildTargetFormat, TwoChannelsOnlyForExactlyStereo)
{
    // The channel text must equal "stereo" exactly: a different case, surrounding spaces, a prefix
    // or an empty text all give one channel.
    for (const char* text : {"Stereo", "STEREO", "stereo ", " stereo", "", "mono", "stere"}) {
        SCOPED_TRACE(text);
        // Position 3 is 16-bit, so one channel gives block align 2 and 2*44100 = 88200.
        const WAVEFORMATEX f = BuildTargetFormat(3, "44100", text);
        EXPECT_EQ(f.nChannels, 1);
        EXPECT_EQ(f.nBlockAlign, 2);
        EXPECT_EQ(f.nAvgBytesPerSec, 88200u);
    }
    // This is the positive control: the exact text gives two channels.
    EXPECT_EQ(BuildTargetFormat(3, "44100", "stereo").nChannels, 2);
}

TEST(BuildTargetFormat, EveryChoiceGivesAConsistentRecord)
{
    // Each width, rate and channel choice is checked against values derived from the choice texts,
    // not from the builder.
    for (int width = 0; width < int(BitChoices.size()); ++width) {
        for (const char* rate : RateChoices) {
            for (const char* channels : ChannelChoices) {
                SCOPED_TRACE(testing::Message() << BitChoices[width] << " " << rate << " " << channels);
                const WAVEFORMATEX f = BuildTargetFormat(width, rate, channels);
                const std::string widthText = BitChoices[width];
                // Any width text starting with "32" gives 32 bits; the others are parsed as their
                // number.
                const uint16_t bits = widthText.starts_with("32") ? 32 : uint16_t(std::stoi(widthText));
                const uint16_t count = std::string(channels) == "stereo" ? 2 : 1;
                EXPECT_EQ(f.wBitsPerSample, bits);
                // Only the exact text "32(float)" gives the float tag 3; the other widths stay
                // PCM.
                EXPECT_EQ(f.wFormatTag, widthText == "32(float)" ? 3 : 1);
                EXPECT_EQ(f.nChannels, count);
                EXPECT_EQ(f.nSamplesPerSec, std::stoul(rate));
                EXPECT_EQ(f.nBlockAlign, bits / 8 * count);
                // The byte rate is checked against the record's own block align and rate, so the
                // fields must agree with each other.
                EXPECT_EQ(f.nAvgBytesPerSec, uint32_t(f.nBlockAlign) * f.nSamplesPerSec);
            }
        }
    }
}

}  // namespace
}  // namespace quorvant
