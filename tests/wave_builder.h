#pragma once
// Builds sample bytes and WAVE (and deliberately broken RIFF) images byte by
// byte for the tests and the fuzz entries. Only the library and the standard
// library: the fuzz build has no GoogleTest.

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "io/sample_blocks.h"
#include "wave/wave_format.h"

namespace quorvant::test {

using Bytes = std::vector<uint8_t>;

inline void PutLE16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void PutLE32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
inline void PutId(Bytes& b, const char* id)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(id[i]));
}

// Stores the low `width` bytes of `v`, little-endian (any width from 1 to 8).
inline void PutLE(Bytes& b, unsigned width, int64_t v)
{
    for (unsigned i = 0; i < width; ++i)
        b.push_back(uint8_t(uint64_t(v) >> (8 * i)));
}

// Little-endian 16-bit integer samples.
inline Bytes Shorts(std::initializer_list<int16_t> values)
{
    Bytes b;
    for (int16_t v : values)
        PutLE16(b, uint16_t(v));
    return b;
}

// Little-endian 32-bit integer samples.
inline Bytes Ints(std::initializer_list<int32_t> values)
{
    Bytes b;
    for (int32_t v : values)
        PutLE32(b, uint32_t(v));
    return b;
}

// Little-endian 64-bit integer samples.
inline Bytes Int64s(std::initializer_list<int64_t> values)
{
    Bytes b;
    for (int64_t v : values)
        PutLE(b, 8, v);
    return b;
}

// Little-endian 32-bit float samples.
inline Bytes Floats(std::initializer_list<float> values)
{
    Bytes b;
    for (float v : values)
        PutLE32(b, std::bit_cast<uint32_t>(v));
    return b;
}

// Little-endian 64-bit float samples.
inline Bytes Doubles(std::initializer_list<double> values)
{
    Bytes b;
    for (double v : values) {
        const uint64_t bits = std::bit_cast<uint64_t>(v);
        PutLE32(b, uint32_t(bits));
        PutLE32(b, uint32_t(bits >> 32));
    }
    return b;
}

// `count` bytes start, start + step, start + 2 * step, ... (modulo 256):
// samples whose bytes differ, so a moved or lost byte shows.
inline Bytes Ramp(std::size_t count, uint8_t start, uint8_t step)
{
    Bytes b(count);
    for (std::size_t i = 0; i < count; ++i)
        b[i] = uint8_t(start + i * step);
    return b;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A chunk: id, declared size (defaults to the body's size), body, and a pad
// byte after an odd body unless told otherwise.
inline Bytes Chunk(const char* id, const Bytes& body, int64_t declared = -1, bool pad = true)
{
    Bytes b;
    PutId(b, id);
    PutLE32(b, declared < 0 ? uint32_t(body.size()) : uint32_t(declared));
    b.insert(b.end(), body.begin(), body.end());
    if (pad && (body.size() & 1))
        b.push_back(0);
    return b;
}

// The body of a "fmt " chunk: the first `size` bytes of an 18-byte record
// (plus zero bytes beyond 18).
inline Bytes FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, std::size_t size = 16)
{
    Bytes b;
    uint16_t align = uint16_t(bits / 8 * channels);
    PutLE16(b, tag);
    PutLE16(b, channels);
    PutLE32(b, rate);
    PutLE32(b, rate * align);
    PutLE16(b, align);
    PutLE16(b, bits);
    PutLE16(b, 0);
    b.resize(size, 0);
    return b;
}

// A 40-byte extensible "fmt " body with the given sub-format's first code.
inline Bytes ExtensibleFmtBody(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t subFormatCode,
                               uint32_t channelMask = 0)
{
    Bytes b = FmtBody(kFormatExtensible, channels, rate, bits, 18);
    b[16] = 22;        // cbSize
    PutLE16(b, bits);  // valid bits
    PutLE32(b, channelMask);
    static const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    PutLE16(b, subFormatCode);
    b.insert(b.end(), tail, tail + 14);
    return b;
}

// RIFF header (size = everything after it unless given) around the chunks.
inline Bytes Riff(const std::vector<Bytes>& chunks, const char* form = "WAVE", int64_t declared = -1)
{
    Bytes body;
    PutId(body, form);
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    return Chunk("RIFF", body, declared, false);
}

// A canonical file: 16-byte "fmt " chunk then "data".
inline Bytes SimpleWave(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& samples)
{
    return Riff({Chunk("fmt ", FmtBody(tag, channels, rate, bits)), Chunk("data", samples)});
}

// The writer's 44-byte header before `dataSize` sample bytes: the record's
// fields as they are, not recomputed from the width.
inline Bytes CanonicalHeader(const WAVEFORMATEX& format, uint32_t dataSize)
{
    Bytes b;
    PutId(b, "RIFF");
    PutLE32(b, 36 + dataSize);
    PutId(b, "WAVE");
    PutId(b, "fmt ");
    PutLE32(b, 16);
    const auto fmt = EncodeWaveFormat16(format);
    b.insert(b.end(), fmt.begin(), fmt.end());
    PutId(b, "data");
    PutLE32(b, dataSize);
    return b;
}

// The writer's whole file: header and data, with no pad byte after odd data.
inline Bytes CanonicalFile(const WAVEFORMATEX& format, const Bytes& data)
{
    return Concat({CanonicalHeader(format, uint32_t(data.size())), data});
}

// The image with another RIFF size.
inline Bytes WithRiffSize(Bytes image, uint32_t size)
{
    WriteLE32(image.data() + 4, size);
    return image;
}

// A canonical image (16-byte "fmt ") whose "data" chunk declares `size` bytes.
inline Bytes WithDataSize(Bytes image, uint32_t size)
{
    WriteLE32(image.data() + 40, size);
    return image;
}

// Blocks holding a copy of `bytes`, and a block's bytes.
inline InputBlock InputOf(const Bytes& bytes)
{
    InputBlock input;
    input.InputSize = uint32_t(bytes.size());
    input.InputData = ByteArray::Allocate(bytes.size());
    if (!bytes.empty())
        std::memcpy(input.InputData.data(), bytes.data(), bytes.size());
    return input;
}

inline WorkBlock WorkOf(const Bytes& bytes)
{
    WorkBlock work;
    work.WorkSize = uint32_t(bytes.size());
    work.WorkData = ByteArray::Allocate(bytes.size());
    if (!bytes.empty())
        std::memcpy(work.WorkData.data(), bytes.data(), bytes.size());
    return work;
}

inline Bytes BytesOf(const WorkBlock& work)
{
    return work.WorkSize ? Bytes(work.WorkData.data(), work.WorkData.data() + work.WorkSize) : Bytes{};
}

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace quorvant::test
