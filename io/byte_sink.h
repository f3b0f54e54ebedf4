#pragma once
// Output for the writer. Every write and the final close report failure,
// so that nothing counts as written that did not reach its destination.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvant {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const void* bytes, std::size_t count) = 0;
    // Writes a large piece the sink may take without copying: its bytes may
    // be changed, and so may the `roomBefore` bytes before them. A piece
    // placed by InPlaceStart lets a sink that writes straight to the disk
    // hand it to the device as it lies.
    virtual bool writeInPlace(uint8_t* bytes, std::size_t count, std::size_t /*roomBefore*/)
    {
        return write(bytes, count);
    }
    // Completes the output; false when anything written before was lost.
    virtual bool close() = 0;
    // Told the final size before the first write; false when it cannot fit.
    virtual bool reserve(uint64_t /*bytes*/) { return true; }
    // The errno of the first failure, 0 when none is known, so that a
    // command line can say why an output could not be written.
    virtual int error() const { return 0; }
};

// Direct writes need their memory and file offsets aligned to this.
inline constexpr std::size_t kInPlaceAlignment = 4096;

// Room for a piece of `count` bytes wherever InPlaceStart puts it.
inline std::size_t InPlaceBufferBytes(std::size_t count) { return count + 2 * kInPlaceAlignment; }

// Where in `buffer` (InPlaceBufferBytes long) a piece bound for `position`
// in its output starts: at the same offset from an aligned address as the
// piece's from an aligned file offset, so that the piece's bytes and the
// bytes still to go before them form aligned blocks.
inline std::size_t InPlaceStart(const uint8_t* buffer, uint64_t position)
{
    const auto address = reinterpret_cast<uintptr_t>(buffer);
    const std::size_t toAligned = (kInPlaceAlignment - address % kInPlaceAlignment) % kInPlaceAlignment;
    return toAligned + std::size_t(position % kInPlaceAlignment);
}

class MemorySink final : public ByteSink {
public:
    bool write(const void* bytes, std::size_t count) override
    {
        auto* p = static_cast<const uint8_t*>(bytes);
        data.insert(data.end(), p, p + count);
        return true;
    }
    bool close() override { return true; }

    std::vector<uint8_t> data;
};

}  // namespace quorvant
