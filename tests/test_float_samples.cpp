// Float samples against their definitions in double precision: on load
// x × 2^31 truncated toward zero and saturated (NaN gives 0); on write
// v ÷ 2^31 rounded to the nearest float. The block loops run vectorised in
// single precision, so every exponent, both signs, the saturation edges and
// the rounding ties are swept.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "wave/float_samples.h"

namespace quorvant {
namespace {

int32_t LoadedByDefinition(float x)
{
    if (std::isnan(x))
        return 0;
    const double p = std::trunc(double(x) * 2147483648.0);
    if (p >= 2147483647.0)
        return INT32_MAX;
    if (p <= -2147483648.0)
        return INT32_MIN;
    return int32_t(p);
}

float WrittenByDefinition(int32_t v) { return float(double(v) / 2147483648.0); }

// Every 251st bit pattern (all exponents and signs), plus the patterns around
// the saturation edges, one, the smallest products that truncate to ±1 and
// the subnormals.
std::vector<uint32_t> FloatPatterns()
{
    std::vector<uint32_t> bits;
    for (uint64_t b = 0; b <= UINT32_MAX; b += 251)
        bits.push_back(uint32_t(b));
    for (float centre : {1.0f, 0.5f, std::ldexp(1.0f, -31), std::ldexp(1.0f, -30), 0.0f,
                         std::numeric_limits<float>::infinity()})
        for (float sign : {1.0f, -1.0f}) {
            const uint32_t c = std::bit_cast<uint32_t>(centre * sign);
            for (uint32_t d = 0; d < 300; ++d) {
                bits.push_back(c + d);
                bits.push_back(c - d);
            }
        }
    return bits;
}

TEST(FloatSamples, BlockLoadMatchesDefinitionOnEveryExponent)
{
    const std::vector<uint32_t> patterns = FloatPatterns();
    // An odd byte count: the last partial sample must stay as it is.
    std::vector<uint8_t> block(patterns.size() * 4 + 3, 0xA5);
    std::memcpy(block.data(), patterns.data(), patterns.size() * 4);
    ConvertFloatBlockToInt(block.data(), block.size());
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const float x = std::bit_cast<float>(patterns[i]);
        int32_t got;
        std::memcpy(&got, block.data() + 4 * i, 4);
        ASSERT_EQ(got, LoadedByDefinition(x)) << "float bits 0x" << std::hex << patterns[i];
        ASSERT_EQ(FloatSampleToInt(x), got);
    }
    for (std::size_t i = patterns.size() * 4; i < block.size(); ++i)
        EXPECT_EQ(block[i], 0xA5);
}

TEST(FloatSamples, BlockWriteRoundsToNearestEvenLikeDefinition)
{
    // A spread of values, and around every power of two the values whose low
    // bits sit just below, on and just above a rounding tie.
    std::vector<int32_t> values;
    for (uint64_t v = 0; v <= UINT32_MAX; v += 4093)
        values.push_back(int32_t(uint32_t(v)));
    for (int e = 24; e < 31; ++e) {
        const int64_t step = int64_t(1) << (e - 23);  // spacing of floats in [2^e, 2^(e+1))
        for (int64_t base = int64_t(1) << e; base < (int64_t(1) << (e + 1)); base += (int64_t(1) << e) / 7)
            for (int64_t d = -2; d <= 2; ++d)
                for (int sign : {1, -1}) {
                    const int64_t v = sign * (base + step / 2 + d);
                    if (v >= INT32_MIN && v <= INT32_MAX)
                        values.push_back(int32_t(v));
                }
    }
    values.insert(values.end(), {INT32_MIN, INT32_MAX, INT32_MAX - 64, INT32_MAX - 63, -1, 1, 0});

    std::vector<uint8_t> in(values.size() * 4), out(values.size() * 4);
    std::memcpy(in.data(), values.data(), in.size());
    ConvertIntSamplesToFloat(in.data(), out.data(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        float got;
        std::memcpy(&got, out.data() + 4 * i, 4);
        ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(WrittenByDefinition(values[i])))
            << "value " << values[i];
        ASSERT_EQ(std::bit_cast<uint32_t>(IntSampleToFloat(values[i])), std::bit_cast<uint32_t>(got));
    }
}

}  // namespace
}  // namespace quorvant
