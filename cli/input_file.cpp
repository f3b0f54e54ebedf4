/*
 * Turns an INPUT path into a readable FileSource. Paths that name a descriptor are duplicated and
 * other names are opened. Regular files read from their start are used in place; anything else (a
 * pipe, a fifo, a partly read standard input) is first copied into an unnamed temporary. In that
 * copy, FillInZeroSizes rewrites zero RIFF and "data" sizes in place before the FileSource is
 * made. ListChunks walks the top-level chunks for both that patching and the --verbose notes.
 */
#include "cli/input_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wave/wave_format.h"

namespace quorvant::cli {

namespace {

constexpr std::size_t kCopyPiece = std::size_t(1) << 20;

std::optional<int> DescriptorNumber(std::string_view text)
{
    int n = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Refuses trailing non-digits ("3x"), an empty number and a negative value; a number too large
    // for int also fails through ec.
    if (ec != std::errc() || end != text.data() + text.size() || n < 0)
        return std::nullopt;
    return n;
}

// Keeps errno across a clean-up call.
void CloseKeepingErrno(int fd)
{
    const int cause = errno;
    ::close(fd);
    errno = cause;
}

// An unnamed file for the copy of a stream: nothing is left behind, however the process ends.
int UnnamedTemporary()
{
    const char* env = std::getenv("TMPDIR");
    const std::string folder = env && *env ? env : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A named file is tried only for these three errors, which come from an O_TMPFILE the system
    // or folder does not support. Any other failure, such as a missing folder, is returned with
    // errno set.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string name = folder + "/quorvant-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
}

bool WriteAll(int fd, const uint8_t* bytes, std::size_t count)
{
    while (count) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that makes no progress would loop forever, so it is reported as a full disk.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += n;
        count -= std::size_t(n);
    }
    return true;
}

// Copies `in` from where it stands to its end into `out`.
bool CopyToEnd(int in, int out)
{
    auto buffer = std::make_unique<uint8_t[]>(kCopyPiece);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), kCopyPiece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!WriteAll(out, buffer.get(), std::size_t(n)))
            return false;
    }
}

void PutLE32(int fd, uint64_t offset, uint32_t value)
{
    uint8_t bytes[4];
    WriteLE32(bytes, value);
    (void)!::pwrite(fd, bytes, 4, off_t(offset));
}

// A stream writer that cannot seek may leave the RIFF and "data" sizes at
// 0. In a copy of a stream both zeros mean "to the end": they are filled in,
// so that the loader reads what the stream held.
bool FillInZeroSizes(int fd, uint64_t length)
{
    uint8_t head[12];
    // Only a RIFF header whose size field is 0 is patched. Any other header is left as written,
    // and false means no note is given.
    if (length < 12 || ::pread(fd, head, 12, 0) != 12 || std::memcmp(head, "RIFF", 4) != 0 || ReadLE32(head + 4) != 0)
        return false;
    // The RIFF size counts everything after its 8-byte header, capped to 32 bits: a 1000-byte copy
    // gets 992.
    const uint32_t riffSize = uint32_t(std::min<uint64_t>(length - 8, UINT32_MAX));
    PutLE32(fd, 4, riffSize);
    // ListChunks reads through a separate duplicate, leaving `fd` for the writes here and for
    // Spool afterwards.
    const int reader = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    auto source = reader >= 0 ? FileSource::Adopt(reader) : nullptr;
    if (!source)
        return false;
    bool sawFormat = false;
    for (const ChunkHeader& c : ListChunks(*source)) {
        // Only a "data" chunk after a "fmt " counts, as in ReportRepairs.
        sawFormat = sawFormat || c.id == "fmt ";
        if (sawFormat && c.id == "data") {
            const uint64_t body = c.offset + 8;
            // A nonzero data size is kept as written, and a header at the very end has no body to
            // size. Both still return true, because the RIFF size was filled in.
            if (c.size != 0 || body >= length)
                return true;
            // For a header at offset 36 in a 1044-byte copy, the body starts at 44 and the size
            // becomes 1000.
            PutLE32(fd, c.offset + 4, uint32_t(std::min<uint64_t>(length - body, UINT32_MAX)));
            return true;
        }
    }
    return true;
}

std::optional<InputFile> Spool(int fd)
{
    const int copy = UnnamedTemporary();
    if (copy < 0) {
        CloseKeepingErrno(fd);
        return std::nullopt;
    }
    const bool copied = CopyToEnd(fd, copy);
    // The source descriptor is closed whether or not the copy succeeded, with errno still holding
    // the copy's failure.
    CloseKeepingErrno(fd);
    if (!copied) {
        CloseKeepingErrno(copy);
        return std::nullopt;
    }
    struct stat st {};
    ::fstat(copy, &st);
    InputFile input;
    input.spooled = true;
    input.sizesFilledIn = FillInZeroSizes(copy, uint64_t(st.st_size));
    input.source = FileSource::Adopt(copy);
    if (!input.source)
        return std::nullopt;
    return input;
}

}  // namespace

std::optional<int> NamedDescriptor(const std::string& path, int stdioFd)
{
    // `stdioFd` lets "-" mean 0 for an input and 1 for an output.
    if (path == "-")
        return stdioFd;
    if (path == "/dev/stdin")
        return 0;
    if (path == "/dev/stdout")
        return 1;
    if (path == "/dev/stderr")
        return 2;
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.starts_with(prefix))
            return DescriptorNumber(std::string_view(path).substr(prefix.size()));
    }
    return std::nullopt;
}

std::optional<InputFile> OpenInput(const std::string& path)
{
    int fd = -1;
    if (auto n = NamedDescriptor(path, 0))
        fd = ::fcntl(*n, F_DUPFD_CLOEXEC, 3);
    else
        fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        CloseKeepingErrno(fd);
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return std::nullopt;
    }
    // A regular file is read in place, unless standard input was left
    // part-way through it: then only the rest is ours, as for any filter.
    if (S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_CUR) <= 0) {
        InputFile input;
        input.source = FileSource::Adopt(fd);
        if (!input.source)
            return std::nullopt;
        return input;
    }
    return Spool(fd);
}

std::vector<ChunkHeader> ListChunks(ByteSource& source)
{
    std::vector<ChunkHeader> chunks;
    uint8_t head[12];
    if (source.readAt(0, head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0)
        return chunks;
    // The walk ends at the smaller of the real length and the RIFF size plus its 8-byte header.
    const uint64_t end = std::min<uint64_t>(source.length(), 8 + uint64_t(ReadLE32(head + 4)));
    // A chunk is listed only when its whole 8-byte header lies before the end.
    for (uint64_t at = 12; at + 8 <= end;) {
        uint8_t header[8];
        if (source.readAt(at, header, 8) != 8)
            break;
        ChunkHeader c{std::string(reinterpret_cast<const char*>(header), 4), ReadLE32(header + 4), at};
        chunks.push_back(c);
        // Chunk bodies are padded to an even length: a 5-byte chunk advances 8 + 5 + 1 = 14 bytes.
        at += 8 + uint64_t(c.size) + (c.size & 1);
    }
    return chunks;
}

}  // namespace quorvant::cli
