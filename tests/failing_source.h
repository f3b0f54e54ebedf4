#pragma once
// An input whose reads stop delivering at `failFrom` although it claimed its
// full length when opened: a disk error, or a file cut short meanwhile.

#include <algorithm>
#include <cstring>

#include "io/byte_source.h"
#include "wave_builder.h"

namespace quorvant::test {

class FailingSource final : public ByteSource {
public:
    FailingSource(const Bytes& bytes, uint64_t failFrom) : bytes_(bytes), failFrom_(failFrom) {}
    uint64_t length() const override { return bytes_.size(); }
    std::size_t readAt(uint64_t offset, void* destination, std::size_t count) override
    {
        const uint64_t end = std::min<uint64_t>(offset + count, std::min<uint64_t>(failFrom_, bytes_.size()));
        if (offset >= end)
            return 0;
        std::memcpy(destination, bytes_.data() + offset, std::size_t(end - offset));
        return std::size_t(end - offset);
    }

private:
    const Bytes& bytes_;
    uint64_t failFrom_;
};

}  // namespace quorvant::test
