#pragma once
// Opening an OUTPUT. A file by name is written through AtomicFile: complete
// or not at all. Standard output ("-", /dev/stdout), a fifo, a device or a
// process substitution cannot be renamed into place, so they are written
// directly, as is a regular file that standard output was redirected to.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/byte_sink.h"

namespace quorvant::cli {

// Writes to a descriptor in large pieces; every failure keeps its errno.
class DescriptorSink final : public ByteSink {
public:
    explicit DescriptorSink(int fd) : fd_(fd) {}
    ~DescriptorSink() override;
    DescriptorSink(const DescriptorSink&) = delete;
    DescriptorSink& operator=(const DescriptorSink&) = delete;

    bool write(const void* bytes, std::size_t count) override;
    bool close() override;
    int error() const override { return error_; }

private:
    bool flush();
    bool fail(int cause);

    int fd_;
    std::vector<uint8_t> buffer_;
    int error_ = 0;
};

struct OpenedOutput {
    std::unique_ptr<ByteSink> sink;
    bool direct = false;    // written as it goes, not put in place at the end
    bool terminal = false;  // a terminal: no place for sample bytes
};

// Empty, with errno set, when the output cannot be opened; EEXIST when
// `keepExisting` and a file of that name is there already (streams and
// devices are written all the same: there is nothing in them to keep).
std::optional<OpenedOutput> OpenOutput(const std::string& path, bool keepExisting);

}  // namespace quorvant::cli
