#include "wave/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wave/path_parts.h"

namespace quorvant {

namespace {

// Direct writes need memory, offsets and lengths aligned to the device's
// block; 4 KiB covers every common device.
constexpr std::size_t kAlignment = 4096;
// Large enough that the disk sees long requests, small enough to stay in cache.
constexpr std::size_t kDirectPiece = std::size_t(4) << 20;
constexpr std::size_t kBufferedPiece = std::size_t(64) << 10;

// Where the bytes must finally land: through a symbolic link to the file it
// names, as opening the link for writing would.
std::string ResolveTarget(const std::string& target)
{
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return target;
    if (char* real = ::realpath(target.c_str(), nullptr)) {
        std::string resolved(real);
        std::free(real);
        return resolved;
    }
    // A link to a file that does not exist yet: create the file it names.
    std::string link(PATH_MAX, '\0');
    ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
    if (length <= 0 || std::size_t(length) >= link.size())
        return target;
    link.resize(std::size_t(length));
    return link.front() == '/' ? link : FolderPart(target) + link;
}

}  // namespace

std::unique_ptr<AtomicFile> AtomicFile::Create(const std::string& requested)
{
    const std::string target = ResolveTarget(requested);
    const std::string folderPath = FolderPart(target);
    const std::string name = FileNamePart(target);
    if (name.empty())
        return nullptr;
    const int folder = ::open(folderPath.empty() ? "." : folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return nullptr;

    struct stat existing {};
    const bool exists = ::fstatat(folder, name.c_str(), &existing, 0) == 0;
    if (exists) {
        // A read-only file cannot be replaced, even by a user whom the
        // system would let write it (root): the user marked it read-only.
        bool writable = (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) &&
                        ::faccessat(folder, name.c_str(), W_OK, 0) == 0;
        if (!S_ISREG(existing.st_mode) || !writable) {
            ::close(folder);
            return nullptr;
        }
    }

    // A new file gets the permissions the umask allows; a replaced file keeps its own.
    std::random_device random;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = ".quorvant-" + std::to_string(random() % 1000000000u);
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd >= 0 && exists && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        ::close(fd);
        ::unlinkat(folder, temporary.c_str(), 0);
        fd = -1;
    }
    if (fd < 0) {
        ::close(folder);
        return nullptr;
    }
    return std::unique_ptr<AtomicFile>(new AtomicFile(folder, folderPath, fd, temporary, name));
}

AtomicFile::~AtomicFile()
{
    discard();
    ::close(folder_);
}

void AtomicFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlinkat(folder_, temporaryName_.c_str(), 0);
    }
}

bool AtomicFile::allocateStaging(std::size_t bytes)
{
    staging_.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, bytes)));
    capacity_ = staging_ ? bytes : 0;
    return bool(staging_);
}

void AtomicFile::leaveDirect()
{
    if (direct_) {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags != -1)
            ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT);
        direct_ = false;
    }
}

bool AtomicFile::writeAt(const uint8_t* bytes, std::size_t count)
{
    while (count) {
        const ssize_t n = ::pwrite(fd_, bytes, count, off_t(written_));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL && direct_) {
            leaveDirect();  // the file system wants other alignment: take the page cache
            continue;
        }
        if (n <= 0)
            return false;
        bytes += n;
        count -= std::size_t(n);
        written_ += uint64_t(n);
        // A short direct write leaves the next offset unaligned.
        if (written_ % kAlignment)
            leaveDirect();
    }
    return true;
}

bool AtomicFile::flushStaged()
{
    const std::size_t count = staged_;
    staged_ = 0;
    return writeAt(staging_.get(), count);
}

bool AtomicFile::write(const void* bytes, std::size_t count)
{
    if (fd_ < 0 || failed_)
        return false;
    if (!staging_ && count && !allocateStaging(kBufferedPiece)) {
        failed_ = true;
        return false;
    }
    auto* p = static_cast<const uint8_t*>(bytes);
    while (count) {
        const std::size_t n = std::min(count, capacity_ - staged_);
        std::memcpy(staging_.get() + staged_, p, n);
        staged_ += n;
        p += n;
        count -= n;
        if (staged_ == capacity_ && !flushStaged()) {
            failed_ = true;
            return false;
        }
    }
    return true;
}

bool AtomicFile::reserve(uint64_t bytes)
{
    if (fd_ < 0 || failed_)
        return false;
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes)) != 0 && errno != EOPNOTSUPP && errno != ENOSYS &&
        errno != EINTR) {
        failed_ = true;
        return false;
    }
    // File systems without reservations simply write as they go.
    if (bytes >= kDirectFrom && written_ == 0 && staged_ == 0 && !direct_) {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags != -1 && allocateStaging(kDirectPiece) && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0)
            direct_ = true;
    }
    return true;
}

bool AtomicFile::close()
{
    if (fd_ < 0)
        return false;
    // The last piece is seldom a whole number of blocks: it goes through the page cache.
    leaveDirect();
    bool ok = !failed_ && flushStaged();
    const int fd = fd_;
    fd_ = -1;
    staging_.reset();
    ok = ::close(fd) == 0 && ok;
    if (ok && ::renameat(folder_, temporaryName_.c_str(), folder_, targetName_.c_str()) == 0)
        return true;
    ::unlinkat(folder_, temporaryName_.c_str(), 0);
    return false;
}

}  // namespace quorvant
