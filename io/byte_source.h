#pragma once
// Random-access input for the chunk reader: a regular file, or bytes in
// memory (tests and fuzzing use the latter).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quorvant {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t length() const = 0;
    // Reads up to `count` bytes at `offset`; returns how many were read,
    // fewer only at the end of the input or on a read error. Two threads may
    // read different ranges at once.
    virtual std::size_t readAt(uint64_t offset, void* destination, std::size_t count) = 0;
    // The first offset at or after `offset` that may hold a nonzero byte:
    // every byte before it reads as zero. Lets a walk over zeros skip the
    // holes of a sparse file instead of reading them; `offset` itself is
    // always a correct answer.
    virtual uint64_t nextData(uint64_t offset) { return offset; }
    // The errno of the last failed read, 0 when none failed, the input
    // merely ended early, or it cannot fail (bytes in memory).
    virtual int readError() const { return 0; }
};

class FileSource final : public ByteSource {
public:
    // Null when the path cannot be opened for reading or is not a regular
    // file (a folder, a fifo or a device is never read as a WAVE file).
    // errno tells why (EISDIR for a folder).
    static std::unique_ptr<FileSource> Open(const std::string& path);
    // Takes over an open descriptor of a regular file (standard input
    // redirected from a file, a spooled stream); null, with errno, otherwise.
    static std::unique_ptr<FileSource> Adopt(int fd);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t length() const override { return length_; }
    std::size_t readAt(uint64_t offset, void* destination, std::size_t count) override;
    uint64_t nextData(uint64_t offset) override;
    int readError() const override { return readError_.load(std::memory_order_relaxed); }

private:
    FileSource(int fd, uint64_t length) : fd_(fd), length_(length) {}
    int fd_;
    uint64_t length_;
    std::atomic<int> readError_{0};
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t length() const override { return bytes_.size(); }
    std::size_t readAt(uint64_t offset, void* destination, std::size_t count) override;

private:
    std::span<const uint8_t> bytes_;
};

}  // namespace quorvant
