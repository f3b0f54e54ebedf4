// Float samples against their definitions in double precision: on load
// x × 2^31 truncated toward zero and saturated (NaN gives 0); on write
// v ÷ 2^31 rounded to the nearest float. The block loops run vectorised in
// single precision, so every exponent, both signs, the saturation edges and
// the rounding ties are swept. 64-bit floats load by the same rule, checked
// here against it in exact (long double or integer) arithmetic.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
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

// For doubles: the product is exact in long double only where the
// mantissa fits; the exponent decides the rest, so it is done by hand.
int32_t LoadedDoubleByDefinition(double x)
{
    if (std::isnan(x))
        return 0;
    if (std::isinf(x))
        return x > 0 ? INT32_MAX : INT32_MIN;
    int exponent;
    const double mantissa = std::frexp(x, &exponent);  // x = mantissa × 2^exponent, |mantissa| in [0.5, 1)
    if (x == 0 || exponent + 31 <= 0)
        return 0;  // |x × 2^31| < 1
    if (exponent + 31 > 31)
        return x > 0 ? INT32_MAX : INT32_MIN;  // |x × 2^31| >= 2^31
    // |x × 2^31| = |mantissa| × 2^(exponent + 31) < 2^31: its integer part, by the 53-bit mantissa.
    const int64_t m = int64_t(std::ldexp(std::fabs(mantissa), 53));  // exact
    const int shift = 53 - (exponent + 31);
    const int64_t whole = shift >= 63 ? 0 : m >> shift;
    return int32_t(x > 0 ? whole : -whole);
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
    for (float centre :
         {1.0f, 0.5f, std::ldexp(1.0f, -31), std::ldexp(1.0f, -30), 0.0f, std::numeric_limits<float>::infinity()})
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

// Doubles over every exponent that matters and beyond, both signs, and the
// patterns next to the saturation edges, one, and the products ±1.
std::vector<uint64_t> DoublePatterns()
{
    std::vector<uint64_t> bits;
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i)
        bits.push_back(rng());
    for (int e = -40; e <= 2; ++e)
        for (int i = 0; i < 200; ++i)
            bits.push_back(std::bit_cast<uint64_t>(std::ldexp(double(rng() >> 11) / 9007199254740992.0, e)) |
                           (uint64_t(i & 1) << 63));
    for (double centre : {1.0, 0.5, std::ldexp(1.0, -31), std::ldexp(1.0, -30), 2147483647.0 / 2147483648.0, 0.0,
                          std::numeric_limits<double>::infinity()})
        for (double sign : {1.0, -1.0}) {
            const uint64_t c = std::bit_cast<uint64_t>(centre * sign);
            for (uint64_t d = 0; d < 300; ++d) {
                bits.push_back(c + d);
                bits.push_back(c - d);
            }
        }
    return bits;
}

TEST(FloatSamples, DoubleLoadMatchesDefinition)
{
    const std::vector<uint64_t> patterns = DoublePatterns();
    std::vector<uint8_t> in(patterns.size() * 8), out(patterns.size() * 4, 0xA5);
    std::memcpy(in.data(), patterns.data(), in.size());
    ConvertDoubleSamplesToInt(in.data(), out.data(), patterns.size());
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const double x = std::bit_cast<double>(patterns[i]);
        int32_t got;
        std::memcpy(&got, out.data() + 4 * i, 4);
        ASSERT_EQ(got, LoadedDoubleByDefinition(x)) << "double bits 0x" << std::hex << patterns[i];
        ASSERT_EQ(DoubleSampleToInt(x), got);
    }
    // In place, as the loader decodes a piece: each result lands behind what is still to be read.
    ConvertDoubleSamplesToInt(in.data(), in.data(), patterns.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
}

TEST(FloatSamples, DoubleLoadAgreesWithFloatLoadOnEveryFloat)
{
    // A float widened to a double is the same number, so both rules must agree on it.
    for (uint32_t bits : FloatPatterns()) {
        const float x = std::bit_cast<float>(bits);
        ASSERT_EQ(DoubleSampleToInt(double(x)), FloatSampleToInt(x)) << "float bits 0x" << std::hex << bits;
    }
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
