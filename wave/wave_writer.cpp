#include "wave/wave_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "wave/float_samples.h"

namespace quorvant {

namespace {

bool WriteChunkHeader(ByteSink& out, const char* id, uint32_t size)
{
    uint8_t header[8];
    std::memcpy(header, id, 4);
    WriteLE32(header + 4, size);
    return out.write(header, sizeof header);
}

// Float samples are converted through one small reused buffer, so that no
// second block is needed; integer samples go out as they are (the sink
// gathers them into pieces of its own). The bytes written are the same
// either way.
bool WriteSamples(ByteSink& out, const uint8_t* data, uint32_t size, bool floats)
{
    if (!floats)
        return out.write(data, size);
    constexpr std::size_t kPieceBytes = std::size_t(1) << 20;
    std::vector<uint8_t> buffer(std::min<std::size_t>(kPieceBytes, size));
    for (std::size_t done = 0; done < size;) {
        const std::size_t count = std::min(buffer.size(), size - done);
        std::memcpy(buffer.data(), data + done, count);
        if (!WriteResultPiece(out, buffer.data(), count, done, size, true))
            return false;
        done += count;
    }
    return true;
}

}  // namespace

bool WriteResultPiece(ByteSink& out, uint8_t* bytes, std::size_t count, uint64_t offset, uint64_t resultBytes,
                      bool floats, std::size_t roomBefore)
{
    if (floats) {
        // Only whole 4-byte samples become floats; a trailing partial one
        // keeps its bytes, so the chunk holds its declared size.
        const uint64_t end = std::min<uint64_t>(offset + count, resultBytes / 4 * 4);
        if (end > offset)
            ConvertIntSamplesToFloat(bytes, bytes, (end - offset) / 4);
    }
    return count == 0 || out.writeInPlace(bytes, count, roomBefore);
}

bool WritesFloatSamples(const WAVEFORMATEX& format)
{
    return format.wFormatTag == kFormatFloat && format.wBitsPerSample == 32;
}

bool WriteWaveHeader(ByteSink& out, const WAVEFORMATEX& format, uint32_t dataBytes)
{
    const auto fmt = EncodeWaveFormat16(format);
    return WriteChunkHeader(out, "RIFF", dataBytes + 36) && out.write("WAVE", 4) && WriteChunkHeader(out, "fmt ", 16) &&
           out.write(fmt.data(), fmt.size()) && WriteChunkHeader(out, "data", dataBytes);
}

bool WriteWaveFile(ByteSink& out, const WAVEFORMATEX& format, const WorkBlock& block)
{
    bool ok =
        out.reserve(kCanonicalHeaderBytes + uint64_t(block.WorkSize)) && WriteWaveHeader(out, format, block.WorkSize);
    if (ok && block.WorkSize) {
        ok = WriteSamples(out, block.WorkData.data(), block.WorkSize, WritesFloatSamples(format));
    }
    return out.close() && ok;
}

}  // namespace quorvant
