#include "wave/float_samples.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "wave/wave_format.h"

namespace quorvant {

namespace {

constexpr float kFullScale = 2147483648.0f;  // 2^31

// 32-bit words from a little-endian file; on little-endian machines a plain
// copy, which lets the block loops below vectorise.
inline uint32_t LoadWord(const uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        return ReadLE32(p);
    }
}

inline void StoreWord(uint8_t* p, uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(p, &v, 4);
    else
        WriteLE32(p, v);
}

bool HasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

std::atomic<VectorPath>& Chosen()
{
    static std::atomic<VectorPath> chosen{[] {
        const char* forced = std::getenv("QUORVANT_BASELINE_SIMD");
        const bool baseline = forced && *forced && std::strcmp(forced, "0") != 0;
        return !baseline && HasAvx2() ? VectorPath::Avx2 : VectorPath::Baseline;
    }()};
    return chosen;
}

}  // namespace

VectorPath ActiveVectorPath() { return Chosen().load(std::memory_order_relaxed); }

bool UseVectorPath(VectorPath path)
{
    if (path == VectorPath::Avx2 && !HasAvx2())
        return false;
    Chosen().store(path, std::memory_order_relaxed);
    return true;
}

int32_t FloatSampleToInt(float x)
{
    // Scaling by a power of two is exact in single precision as long as it
    // does not overflow (and overflow goes to infinity, which saturates
    // anyway). Everything stays in single precision and without branches so
    // that whole blocks run four or more samples per instruction.
    float p = x * kFullScale;
    p = p == p ? p : 0.0f;
    // No float lies between 2^31 - 128 and 2^31: the top is reached by adding 127.
    const int32_t pastTop = p >= kFullScale ? 127 : 0;
    p = p < 2147483520.0f ? p : 2147483520.0f;
    p = p > -kFullScale ? p : -kFullScale;
    return int32_t(p) + pastTop;
}

int32_t DoubleSampleToInt(double x)
{
    // Exact in double precision: a power-of-two scale loses nothing, and
    // every product below 2^31 in size truncates to a value in range.
    const double p = x * 2147483648.0;
    if (p != p)
        return 0;
    if (p >= 2147483647.0)
        return INT32_MAX;
    if (p <= -2147483648.0)
        return INT32_MIN;
    return int32_t(p);
}

float IntSampleToFloat(int32_t v)
{
    // Rounding to 24 bits does not depend on a power-of-two scale, so
    // rounding v first and scaling after gives the nearest float to v ÷ 2^31.
    return float(v) * (1.0f / kFullScale);
}

namespace {

inline void FloatBlockLoop(uint8_t* data, std::size_t bytes)
{
    for (std::size_t i = 0; i + 4 <= bytes; i += 4)
        StoreWord(data + i, uint32_t(FloatSampleToInt(std::bit_cast<float>(LoadWord(data + i)))));
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop, eight samples per instruction. Without FMA: every step
// rounds exactly as the scalar rule does (the one product is exact anyway).
[[gnu::target("avx2"), gnu::flatten]] void FloatBlockLoopAvx2(uint8_t* data, std::size_t bytes)
{
    FloatBlockLoop(data, bytes);
}
#endif

}  // namespace

void ConvertFloatBlockToInt(uint8_t* data, std::size_t bytes)
{
#if defined(__x86_64__) || defined(__i386__)
    if (ActiveVectorPath() == VectorPath::Avx2)
        return FloatBlockLoopAvx2(data, bytes);
#endif
    FloatBlockLoop(data, bytes);
}

void ConvertDoubleSamplesToInt(const uint8_t* in, uint8_t* out, std::size_t samples)
{
    for (std::size_t i = 0; i < samples; ++i) {
        const uint64_t bits = uint64_t(LoadWord(in + 8 * i)) | (uint64_t(LoadWord(in + 8 * i + 4)) << 32);
        StoreWord(out + 4 * i, uint32_t(DoubleSampleToInt(std::bit_cast<double>(bits))));
    }
}

namespace {

inline void IntToFloatLoop(const uint8_t* in, uint8_t* out, std::size_t samples)
{
    for (std::size_t i = 0; i < samples; ++i)
        StoreWord(out + 4 * i, std::bit_cast<uint32_t>(IntSampleToFloat(int32_t(LoadWord(in + 4 * i)))));
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2"), gnu::flatten]] void IntToFloatLoopAvx2(const uint8_t* in, uint8_t* out, std::size_t samples)
{
    IntToFloatLoop(in, out, samples);
}
#endif

}  // namespace

void ConvertIntSamplesToFloat(const uint8_t* in, uint8_t* out, std::size_t samples)
{
#if defined(__x86_64__) || defined(__i386__)
    if (ActiveVectorPath() == VectorPath::Avx2)
        return IntToFloatLoopAvx2(in, out, samples);
#endif
    IntToFloatLoop(in, out, samples);
}

}  // namespace quorvant
