#pragma once
// 32-bit float samples exist only in files: they become 32-bit integers when
// loaded and floats again when written. 64-bit float samples are only read:
// they load as 32-bit integers by the same rule.

#include <cstddef>
#include <cstdint>

namespace quorvant {

// x × 2^31 truncated toward zero; values past full scale saturate, NaN gives 0.
int32_t FloatSampleToInt(float x);
// The same rule for a double: x × 2^31 truncated toward zero, saturated, NaN gives 0.
int32_t DoubleSampleToInt(double x);
// v ÷ 2^31 rounded to the nearest float (ties to even).
float IntSampleToFloat(int32_t v);

// The block loops here and in the one-pass kernel come in two builds of the
// same code: the baseline (SSE2) one and, where the processor has it, an
// AVX2 one; both give the same bytes. QUORVANT_BASELINE_SIMD=1 in the
// environment forces the baseline, and tests switch between the two.
enum class VectorPath { Baseline, Avx2 };
VectorPath ActiveVectorPath();
// False (and nothing changes) when the processor lacks `path`.
bool UseVectorPath(VectorPath path);

// Converts every whole 4-byte sample in place; a trailing 1 to 3 bytes stay as they are.
void ConvertFloatBlockToInt(uint8_t* data, std::size_t bytes);
// Converts `samples` little-endian doubles (8 bytes each) from `in` to
// little-endian 32-bit integers at `out`; `out` may be `in` (it is written
// behind the reading).
void ConvertDoubleSamplesToInt(const uint8_t* in, uint8_t* out, std::size_t samples);
// Converts `samples` little-endian integers from `in` to little-endian floats in `out`.
void ConvertIntSamplesToFloat(const uint8_t* in, uint8_t* out, std::size_t samples);

}  // namespace quorvant
