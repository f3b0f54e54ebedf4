/*
 * Opens an OUTPUT and provides DescriptorSink, a buffered writer over a plain descriptor. Paths
 * that name a descriptor, and existing targets that are neither a regular file nor a folder, get a
 * DescriptorSink marked direct. Any other name goes to AtomicFile. DescriptorSink gathers writes
 * into 256 KiB pieces, keeps only the first error, and reports failure from close.
 */
#include "cli/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/input_file.h"
#include "io/atomic_file.h"

namespace quorvant::cli {

namespace {
constexpr std::size_t kPiece = std::size_t(256) << 10;
}  // namespace

DescriptorSink::~DescriptorSink()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool DescriptorSink::fail(int cause)
{
    // Only the first cause is kept, so later failures do not hide the original errno.
    if (error_ == 0)
        error_ = cause;
    return false;
}

bool DescriptorSink::flush()
{
    const uint8_t* p = buffer_.data();
    std::size_t left = buffer_.size();
    while (left) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC);
        p += n;
        left -= std::size_t(n);
    }
    buffer_.clear();
    return true;
}

bool DescriptorSink::write(const void* bytes, std::size_t count)
{
    if (fd_ < 0 || error_)
        return false;
    auto* p = static_cast<const uint8_t*>(bytes);
    while (count) {
        // The buffer is sized once, on the first write, and kept across flushes.
        if (buffer_.capacity() < kPiece)
            buffer_.reserve(kPiece);
        const std::size_t n = std::min(count, kPiece - buffer_.size());
        buffer_.insert(buffer_.end(), p, p + n);
        p += n;
        count -= n;
        // Bytes are written out only when a piece is exactly full; a partial last piece waits for
        // close.
        if (buffer_.size() == kPiece && !flush())
            return false;
    }
    return true;
}

bool DescriptorSink::close()
{
    if (fd_ < 0)
        return fail(EBADF);
    // After an earlier error the final flush is skipped, but the descriptor is still closed.
    // Success needs every byte written and a clean close.
    bool ok = !error_ && flush();
    // EINTR from close is not treated as a failure.
    if (::close(fd_) != 0 && errno != EINTR)
        ok = fail(errno);
    fd_ = -1;
    return ok;
}

std::optional<OpenedOutput> OpenOutput(const std::string& path, bool keepExisting)
{
    int fd = -1;
    if (auto n = NamedDescriptor(path, 1)) {
        fd = ::fcntl(*n, F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            return std::nullopt;
    } else {
        struct stat st {};
        // A name that leads to anything but a regular file or a folder (a
        // fifo, a device) is written directly; everything else by AtomicFile,
        // which also gives the reasons for what it refuses.
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
                return std::nullopt;
        } else {
            auto file = AtomicFile::Create(path, keepExisting);
            if (!file)
                return std::nullopt;
            return OpenedOutput{std::move(file), false, false};
        }
    }
    OpenedOutput out;
    // Only a descriptor that is a terminal sets this flag; AtomicFile outputs leave it false.
    out.terminal = ::isatty(fd) == 1;
    out.sink = std::make_unique<DescriptorSink>(fd);
    out.direct = true;
    return out;
}

}  // namespace quorvant::cli
