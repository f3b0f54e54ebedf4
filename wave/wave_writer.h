#pragma once
// Writes a converted block as a WAVE file with the canonical 44-byte header.

#include <cstddef>
#include <cstdint>

#include "io/byte_sink.h"
#include "io/sample_blocks.h"
#include "wave/wave_format.h"

namespace quorvant {

inline constexpr std::size_t kCanonicalHeaderBytes = 44;

// Header, the first 16 bytes of `format`, then the samples; for a 32-bit
// float target the integer samples are written as floats. Closes `out`.
// True only when every byte was written and the close succeeded.
bool WriteWaveFile(ByteSink& out, const WAVEFORMATEX& format, const WorkBlock& block);

// The 44-byte header alone, for writers that produce the samples piece by piece.
bool WriteWaveHeader(ByteSink& out, const WAVEFORMATEX& format, uint32_t dataBytes);
// Writes `count` result bytes that sit at `offset` of a result of
// `resultBytes`. With `floats`, the integer samples among them are first
// turned into 32-bit floats in place; pieces must start on a sample
// boundary for that. The one float-on-write rule for every writer.
// `roomBefore` as for ByteSink::writeInPlace.
bool WriteResultPiece(ByteSink& out, uint8_t* bytes, std::size_t count, uint64_t offset, uint64_t resultBytes,
                      bool floats, std::size_t roomBefore = 0);
// Whether samples of `format` are written as 32-bit floats.
bool WritesFloatSamples(const WAVEFORMATEX& format);

}  // namespace quorvant
