#pragma once
// A-law and µ-law (G.711) samples exist only in files: each 8-bit code is
// expanded to a 16-bit linear sample when loaded.

#include <cstddef>
#include <cstdint>

namespace quorvant {

// µ-law codes expand to -32124..32124, A-law codes to -32256..32256.
int16_t MuLawToLinear(uint8_t code);
int16_t ALawToLinear(uint8_t code);

// Expands `count` codes from `in` into `count` little-endian 16-bit samples
// at `out` (2 × count bytes; the two ranges must not overlap).
void ExpandMuLawBlock(const uint8_t* in, uint8_t* out, std::size_t count);
void ExpandALawBlock(const uint8_t* in, uint8_t* out, std::size_t count);

}  // namespace quorvant
