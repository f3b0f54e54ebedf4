#include "wave/riff_reader.h"

#include <algorithm>
#include <cstring>

#include "wave/wave_format.h"

namespace quorvant {

namespace {
constexpr uint64_t kHeaderBytes = 8;
// Headers are read through a window that starts small (most files have a
// handful of chunks) and doubles while the walk keeps reaching its end.
constexpr std::size_t kFirstWindowBytes = 4 << 10;
constexpr std::size_t kLargestWindowBytes = 1 << 20;

uint64_t PaddedSize(uint32_t size) { return uint64_t(size) + (size & 1u); }

// Index of the first nonzero byte, or `count` when there is none.
std::size_t FirstNonzero(const uint8_t* bytes, std::size_t count)
{
    std::size_t i = 0;
    // Whole 64-byte blocks first: OR-ing them is a loop the compiler vectorises.
    for (; i + 64 <= count; i += 64) {
        uint64_t words[8];
        std::memcpy(words, bytes + i, sizeof words);
        uint64_t any = 0;
        for (uint64_t word : words)
            any |= word;
        if (any != 0)
            break;
    }
    while (i < count && bytes[i] == 0)
        ++i;
    return i;
}
}  // namespace

uint32_t StringToFourCC(std::string_view text)
{
    uint8_t code[4] = {' ', ' ', ' ', ' '};
    for (std::size_t i = 0; i < 4 && i < text.size(); ++i)
        code[i] = uint8_t(text[i]);
    return ReadLE32(code);
}

const uint8_t* RiffReader::peek(uint64_t at, std::size_t count)
{
    if (at >= windowStart_ && at - windowStart_ <= windowBytes_ && count <= windowBytes_ - (at - windowStart_))
        return window_.get() + (at - windowStart_);

    // Reaching the end of the window (or a little past it) means the walk goes
    // on through many headers: read more at once. A long jump, over a big
    // chunk's body, starts small again so that each big chunk costs a small read.
    const uint64_t windowEnd = windowStart_ + windowBytes_;
    const bool onward = windowWanted_ != 0 && at >= windowStart_ && at < windowEnd + windowWanted_;
    windowWanted_ = onward ? std::min(windowWanted_ * 2, kLargestWindowBytes) : kFirstWindowBytes;
    if (windowCapacity_ < windowWanted_) {
        window_ = std::make_unique_for_overwrite<uint8_t[]>(windowWanted_);
        windowCapacity_ = windowWanted_;
    }
    windowStart_ = at;
    windowBytes_ = source_.readAt(at, window_.get(), windowWanted_);
    return windowBytes_ >= count ? window_.get() : nullptr;
}

uint64_t RiffReader::skipZeroHeaders(uint64_t at)
{
    // Every 8-byte step inside a run of zeros reads header 0, size 0 and moves
    // on by 8, so the walk next stops at the step holding the first nonzero byte.
    const uint64_t windowEnd = windowStart_ + windowBytes_;
    const uint64_t scanFrom = at + kHeaderBytes;
    uint64_t zerosEnd =
        scanFrom + FirstNonzero(window_.get() + (scanFrom - windowStart_), std::size_t(windowEnd - scanFrom));
    // Zeros up to the window's end: a hole that follows reads as zeros too.
    if (zerosEnd == windowEnd)
        zerosEnd = std::max(zerosEnd, source_.nextData(zerosEnd));
    return at + (zerosEnd - at) / kHeaderBytes * kHeaderBytes;
}

bool RiffReader::descendRiff(ChunkInfo& riff)
{
    const uint32_t riffId = StringToFourCC("RIFF");
    uint64_t at = position_;
    for (;;) {
        const uint8_t* header = peek(at, kHeaderBytes);
        if (!header)
            return false;
        const uint32_t id = ReadLE32(header);
        const uint32_t size = ReadLE32(header + 4);
        if (id == riffId) {
            const uint8_t* form = peek(at + kHeaderBytes, 4);
            if (!form)
                return false;
            const uint32_t type = ReadLE32(form);
            if (riff.fccType == 0 || riff.fccType == type) {
                riff.ckid = id;
                riff.cksize = size;
                riff.fccType = type;
                riff.dataOffset = at + kHeaderBytes;
                position_ = at + kHeaderBytes + 4;
                return true;
            }
        } else if (id == 0 && size == 0) {
            at = skipZeroHeaders(at);
            continue;
        }
        at += kHeaderBytes + PaddedSize(size);
    }
}

bool RiffReader::descendChunk(ChunkInfo& chunk, const ChunkInfo& parent)
{
    const uint64_t parentEnd = parent.dataOffset + parent.cksize;
    uint64_t at = position_;
    while (at + kHeaderBytes <= parentEnd) {
        const uint8_t* header = peek(at, kHeaderBytes);
        if (!header)
            return false;
        const uint32_t id = ReadLE32(header);
        const uint32_t size = ReadLE32(header + 4);
        if (id == chunk.ckid) {
            chunk.cksize = size;
            chunk.dataOffset = at + kHeaderBytes;
            position_ = chunk.dataOffset;
            return true;
        }
        // Zero headers never match here (the id sought is not 0), so a run of them is passed at once.
        if (id == 0 && size == 0) {
            at = skipZeroHeaders(at);
            continue;
        }
        at += kHeaderBytes + PaddedSize(size);
    }
    return false;
}

std::size_t RiffReader::read(void* destination, std::size_t count)
{
    // Sample and format bytes are read straight from the source, not through the window.
    std::size_t got = source_.readAt(position_, destination, count);
    position_ += got;
    return got;
}

bool RiffReader::ascend(const ChunkInfo& chunk)
{
    if (chunk.dataOffset + chunk.cksize > source_.length())
        return false;
    position_ = chunk.dataOffset + PaddedSize(chunk.cksize);
    return true;
}

}  // namespace quorvant
