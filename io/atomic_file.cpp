#include "io/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/interrupt_cleanup.h"
#include "io/path_parts.h"

namespace quorvant {

namespace {

// Direct writes need memory, offsets and lengths aligned to the device's
// block; 4 KiB covers every common device.
constexpr std::size_t kAlignment = kInPlaceAlignment;
// Large enough that the disk sees long requests, small enough to stay in cache.
constexpr std::size_t kDirectPiece = std::size_t(4) << 20;
constexpr std::size_t kBufferedPiece = std::size_t(64) << 10;
// Puts `from` in place as `to` only while `to` is free: the rename where the
// file system can refuse to replace, otherwise a second link, which fails on
// a taken name by itself.
int RenameWithoutReplacing(int folder, const char* from, const char* to)
{
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (::linkat(folder, from, folder, to, 0) != 0)
        return -1;
    ::unlinkat(folder, from, 0);
    return 0;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<std::string> ReadLink(const std::string& path)
{
    std::string text(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length <= 0 || std::size_t(length) >= text.size())
        return std::nullopt;
    text.resize(std::size_t(length));
    return text;
}

// The folder itself, readable when we may so that it can be synced; search
// permission alone (a drop folder) still lets us create and rename in it.
int OpenFolder(const std::string& folderPath)
{
    const char* path = folderPath.empty() ? "." : folderPath.c_str();
    int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 && errno == EACCES)
        folder = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return folder;
}

mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Where the new content must land. Every link on the way is followed by the
// kernel, so that its checks (protected links in shared folders, search
// permissions) apply exactly as for any program writing the path; only then
// do we look up the name of the file it reached.
struct Destination {
    std::string folderPath;
    std::string name;
    int folder = -1;
    bool exists = false;
    bool placeholder = false;  // an empty file we created at the end of a link
    struct stat existing {};
};

std::optional<Destination> ExistingDestination(int probe, const std::string& requested)
{
    Destination d;
    d.exists = true;
    if (::fstat(probe, &d.existing) != 0)
        return std::nullopt;
    if (!S_ISREG(d.existing.st_mode)) {
        errno = S_ISDIR(d.existing.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    // A read-only file cannot be replaced, even by a user whom the
    // system would let write it (root): the user marked it read-only.
    if (!(d.existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) {
        errno = EACCES;
        return std::nullopt;
    }
    if (::faccessat(probe, "", W_OK, AT_EMPTY_PATH) != 0)
        return std::nullopt;
    // The name of the file the kernel reached; without /proc, the path as
    // given is used only when it is not a link.
    std::string resolved;
    if (auto viaProc = ReadLink(FdPath(probe))) {
        resolved = *viaProc;
    } else {
        struct stat st {};
        if (::lstat(requested.c_str(), &st) != 0)
            return std::nullopt;
        if (S_ISLNK(st.st_mode)) {
            errno = ENOTSUP;
            return std::nullopt;
        }
        resolved = requested;
    }
    d.folderPath = FolderPart(resolved);
    d.name = FileNamePart(resolved);
    d.folder = OpenFolder(d.folderPath);
    if (d.folder < 0)
        return std::nullopt;
    // Replace exactly the file that was opened, never what a name now holds.
    struct stat named {};
    if (::fstatat(d.folder, d.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(named, d.existing)) {
        ::close(d.folder);
        errno = EAGAIN;  // the name changed while we looked at it
        return std::nullopt;
    }
    return d;
}

// No file at the end of the path: a new file in the folder the path names.
// A link to a file that is not there yet is followed by the kernel, with its
// checks, which creates the file it names; that empty file is then replaced
// like any other (and removed again if the conversion fails).
std::optional<Destination> NewDestination(const std::string& requested)
{
    struct stat st {};
    if (::lstat(requested.c_str(), &st) == 0) {
        // Without /proc the name of the created file cannot be learnt from the kernel.
        if (!S_ISLNK(st.st_mode) || ::access("/proc/self/fd", X_OK) != 0) {
            errno = S_ISLNK(st.st_mode) ? ENOTSUP : EEXIST;
            return std::nullopt;
        }
        const int created = ::open(requested.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
        if (created < 0)
            return std::nullopt;
        auto d = ExistingDestination(created, requested);
        const int cause = errno;
        ::close(created);
        errno = cause;
        if (d && d->existing.st_size == 0 && d->existing.st_uid == ::geteuid()) {
            d->placeholder = true;
            d->exists = false;
        }
        return d;
    }
    if (errno != ENOENT)
        return std::nullopt;
    Destination d;
    d.folderPath = FolderPart(requested);
    d.name = FileNamePart(requested);
    if (d.name.empty() || d.name == "." || d.name == "..") {
        errno = EISDIR;
        return std::nullopt;
    }
    d.folder = OpenFolder(d.folderPath);
    if (d.folder < 0)
        return std::nullopt;
    return d;
}

std::optional<Destination> FindDestination(const std::string& requested)
{
    if (requested.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    const int probe = ::open(requested.c_str(), O_PATH | O_CLOEXEC);
    if (probe >= 0) {
        auto d = ExistingDestination(probe, requested);
        const int cause = errno;
        ::close(probe);
        errno = cause;
        return d;
    }
    // Refused links (EACCES), loops (ELOOP) and the like end here, as they would for any writer.
    return errno == ENOENT ? NewDestination(requested) : std::nullopt;
}

}  // namespace

std::unique_ptr<AtomicFile> AtomicFile::Create(const std::string& requested, bool keepExisting)
{
    struct stat taken {};
    if (keepExisting && ::lstat(requested.c_str(), &taken) == 0) {
        errno = EEXIST;
        return nullptr;
    }
    auto d = FindDestination(requested);
    if (!d)
        return nullptr;
    // New content is private until it is complete: an unnamed file where the
    // file system can make one (nothing to clean up, whatever ends the
    // process), otherwise a hidden name removed on every way out.
    const int unnamed = ::openat(d->folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    std::string temporary = NewTemporaryName();
    int fd = unnamed;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        fd = ::openat(d->folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
        if (fd < 0)
            temporary = NewTemporaryName();
    }
    if (fd < 0) {
        const int cause = errno;
        ::close(d->folder);
        errno = cause;
        return nullptr;
    }
    // A new file gets the permissions the umask allows; a replaced file keeps
    // its own, without the set-id and sticky bits, and its owner where we may.
    const mode_t finalMode = d->exists ? (d->existing.st_mode & 0777) : (0666 & ~CurrentUmask());
    std::unique_ptr<AtomicFile> file(new AtomicFile(d->folder, d->folderPath, fd, unnamed >= 0, temporary, d->name));
    file->finalMode_ = finalMode;
    file->keepExisting_ = keepExisting;
    if (d->exists) {
        file->owner_ = d->existing.st_uid;
        file->group_ = d->existing.st_gid;
    }
    if (d->placeholder) {
        file->placeholder_ = d->existing;
        file->rememberedPlaceholder_ = RememberTemporary(d->folder, d->name.c_str());
    }
    if (unnamed < 0)
        file->remembered_ = RememberTemporary(d->folder, temporary.c_str());
    return file;
}

std::string AtomicFile::NewTemporaryName()
{
    static std::random_device random;
    return ".quorvant-" + std::to_string(random() % 1000000000u);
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
        if (!unnamed_)
            ::unlinkat(folder_, temporaryName_.c_str(), 0);
    }
    ForgetTemporary(remembered_);
    remembered_ = -1;
    removePlaceholder();
}

void AtomicFile::removePlaceholder()
{
    ForgetTemporary(rememberedPlaceholder_);
    rememberedPlaceholder_ = -1;
    if (!placeholder_)
        return;
    // Only if it is still the empty file we made: nobody else's content goes.
    struct stat now {};
    if (::fstatat(folder_, targetName_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, *placeholder_) &&
        now.st_size == 0)
        ::unlinkat(folder_, targetName_.c_str(), 0);
    placeholder_.reset();
}

bool AtomicFile::allocateStaging(std::size_t bytes)
{
    staging_.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, bytes)));
    capacity_ = staging_ ? bytes : 0;
    return bool(staging_);
}

bool AtomicFile::fail(int cause)
{
    if (error_ == 0)
        error_ = cause;
    return false;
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
            return fail(n < 0 ? errno : ENOSPC);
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
        return fail(ENOMEM);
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

// Writes the whole aligned blocks gathered so far and keeps the rest.
bool AtomicFile::flushAlignedStaged()
{
    const std::size_t whole = staged_ / kAlignment * kAlignment;
    if (whole == 0)
        return true;
    if (!writeAt(staging_.get(), whole))
        return false;
    std::memmove(staging_.get(), staging_.get() + whole, staged_ - whole);
    staged_ -= whole;
    return true;
}

bool AtomicFile::writeInPlace(uint8_t* bytes, std::size_t count, std::size_t roomBefore)
{
    if (fd_ < 0 || failed_)
        return false;
    if (!direct_ || count < kAlignment)
        return write(bytes, count);
    if (!flushAlignedStaged()) {
        failed_ = true;
        return false;
    }
    // The bytes still gathered go just before the piece, which then starts
    // an aligned run of blocks; a piece placed otherwise is copied as usual.
    uint8_t* const start = bytes - staged_;
    if (!direct_ || roomBefore < staged_ || reinterpret_cast<uintptr_t>(start) % kAlignment != 0)
        return write(bytes, count);
    std::memcpy(start, staging_.get(), staged_);
    const std::size_t total = staged_ + count;
    const std::size_t whole = total / kAlignment * kAlignment;
    staged_ = 0;
    if (!writeAt(start, whole)) {
        failed_ = true;
        return false;
    }
    std::memcpy(staging_.get(), start + whole, total - whole);
    staged_ = total - whole;
    return true;
}

bool AtomicFile::reserve(uint64_t bytes)
{
    if (fd_ < 0 || failed_)
        return false;
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes)) != 0 && errno != EOPNOTSUPP && errno != ENOSYS &&
        errno != EINTR) {
        failed_ = true;
        return fail(errno);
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
        return fail(EBADF);
    // The last piece is seldom a whole number of blocks: it goes through the page cache.
    leaveDirect();
    bool ok = !failed_ && flushStaged();
    staging_.reset();
    // On the device before it gets a name: a power cut after we report
    // success must not leave an empty or short file under the target's name.
    ok = ok && (SyncData(fd_) || fail(errno));
    if (ok)
        giveFinalAttributes();
    ok = ok && linkIn();
    // The rename itself is on the device only once the folder is.
    const bool durable = ok && syncFolder();
    if (::close(fd_) != 0)
        ok = fail(errno);
    fd_ = -1;
    if (!ok && (!unnamed_ || linked_))
        ::unlinkat(folder_, temporaryName_.c_str(), 0);
    ForgetTemporary(remembered_);
    remembered_ = -1;
    if (ok)
        placeholder_.reset();  // replaced by the new content
    else
        removePlaceholder();
    return ok && durable;
}

void AtomicFile::giveFinalAttributes()
{
    // Owner first: changing it clears set-id bits, and the mode is set last.
    // Without the right to give a file away the owner stays ours, and the
    // group is kept where we belong to it.
    if (owner_ != uid_t(-1) && ::fchown(fd_, owner_, group_) != 0)
        (void)::fchown(fd_, uid_t(-1), group_);
    (void)::fchmod(fd_, finalMode_);
}

bool AtomicFile::linkIn()
{
    if (unnamed_) {
        // An unnamed file gets a hidden name first, so that the rename below
        // replaces the target in one step; the name is remembered meanwhile.
        for (int attempt = 0;; ++attempt) {
            int r = ::linkat(AT_FDCWD, FdPath(fd_).c_str(), folder_, temporaryName_.c_str(), AT_SYMLINK_FOLLOW);
            if (r != 0 && errno == ENOENT)  // no /proc: allowed to the privileged only
                r = ::linkat(fd_, "", folder_, temporaryName_.c_str(), AT_EMPTY_PATH);
            if (r == 0)
                break;
            if (errno != EEXIST || attempt == 100)
                return fail(errno);
            temporaryName_ = NewTemporaryName();
        }
        linked_ = true;
        remembered_ = RememberTemporary(folder_, temporaryName_.c_str());
    }
    // From here on the target's name may hold the new content: an interrupt
    // must no longer remove it.
    ForgetTemporary(rememberedPlaceholder_);
    rememberedPlaceholder_ = -1;
    const int renamed = keepExisting_ ? RenameWithoutReplacing(folder_, temporaryName_.c_str(), targetName_.c_str())
                                      : ::renameat(folder_, temporaryName_.c_str(), folder_, targetName_.c_str());
    return renamed == 0 || fail(errno);
}

bool AtomicFile::SyncData(int fd)
{
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool AtomicFile::syncFolder()
{
    if (::fsync(folder_) == 0)
        return true;
    // File systems that cannot sync a folder have nothing to sync there; a
    // folder we could not open for reading is synced with its whole file system.
    if (errno == EINVAL || errno == EROFS || errno == ENOTSUP)
        return true;
    if (errno == EBADF)
        return ::syncfs(fd_) == 0 || fail(errno);
    return fail(errno);
}

}  // namespace quorvant
