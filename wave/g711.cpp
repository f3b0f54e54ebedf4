#include "wave/g711.h"

#include <array>

namespace quorvant {

namespace {

// The expansion of G.711: a code is a sign bit, a 3-bit segment (exponent)
// and a 4-bit step within the segment. Both laws are stored with bits
// inverted (µ-law all of them, A-law every other one) so that silence is
// not a run of zero bytes on the line. Values are on the 16-bit scale.
constexpr int16_t ExpandMuLaw(uint8_t code)
{
    const unsigned u = uint8_t(~code);
    const unsigned exponent = (u >> 4) & 7;
    const unsigned mantissa = u & 0x0F;
    // The segments are offset by the bias 0x84 so that each begins where the last ends.
    const int magnitude = int(((mantissa << 3) + 0x84) << exponent) - 0x84;
    return int16_t((u & 0x80) ? -magnitude : magnitude);
}

constexpr int16_t ExpandALaw(uint8_t code)
{
    const unsigned a = code ^ 0x55u;
    const unsigned exponent = (a >> 4) & 7;
    const unsigned mantissa = a & 0x0F;
    // Segment 0 is linear; each following one doubles the step. The +8 puts
    // the value in the middle of its step.
    const int magnitude = exponent == 0 ? int((mantissa << 4) + 8) : int(((mantissa << 4) + 0x108) << (exponent - 1));
    // In A-law a set sign bit means positive.
    return int16_t((a & 0x80) ? magnitude : -magnitude);
}

template <int16_t (*Expand)(uint8_t)>
constexpr std::array<int16_t, 256> Table()
{
    std::array<int16_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        t[c] = Expand(uint8_t(c));
    return t;
}

constexpr std::array<int16_t, 256> kMuLaw = Table<ExpandMuLaw>();
constexpr std::array<int16_t, 256> kALaw = Table<ExpandALaw>();

void ExpandBlock(const std::array<int16_t, 256>& table, const uint8_t* in, uint8_t* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const uint16_t v = uint16_t(table[in[i]]);
        out[2 * i] = uint8_t(v);
        out[2 * i + 1] = uint8_t(v >> 8);
    }
}

}  // namespace

int16_t MuLawToLinear(uint8_t code) { return kMuLaw[code]; }
int16_t ALawToLinear(uint8_t code) { return kALaw[code]; }

void ExpandMuLawBlock(const uint8_t* in, uint8_t* out, std::size_t count) { ExpandBlock(kMuLaw, in, out, count); }
void ExpandALawBlock(const uint8_t* in, uint8_t* out, std::size_t count) { ExpandBlock(kALaw, in, out, count); }

}  // namespace quorvant
