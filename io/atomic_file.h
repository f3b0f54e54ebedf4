#pragma once
// An output file that replaces its target only when it is complete: the
// bytes go to a temporary file in the target's folder (unnamed where the file
// system allows it, readable by its owner only), which is put in place over
// the target once every write succeeded and the data is on the device; the
// folder is then synced, so that success survives a power cut. On any
// failure, or when the object is destroyed before close(), the temporary
// file is removed and an existing target keeps its content.
//
// Links on the way to the target are followed by the kernel, with its checks;
// a link that resolves is replaced at the file it points to.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "io/byte_sink.h"

namespace quorvant {

class AtomicFile final : public ByteSink {
public:
    // Null when the target cannot be created: its folder is missing or not
    // writable, the target is a folder or a read-only file, or a link the
    // kernel refuses to follow (a loop, or another user's link in a shared
    // sticky folder). errno then says why. With `keepExisting`, an existing
    // target is never replaced: Create fails with EEXIST when the name is
    // taken, and close() when it was taken meanwhile.
    static std::unique_ptr<AtomicFile> Create(const std::string& target, bool keepExisting = false);
    ~AtomicFile() override;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool write(const void* bytes, std::size_t count) override;
    // While writing straight to the disk, a piece placed by InPlaceStart is
    // written from where it lies; only the few bytes around its aligned
    // blocks are copied.
    bool writeInPlace(uint8_t* bytes, std::size_t count, std::size_t roomBefore) override;
    bool close() override;
    // Reserves the disk space up front: a full disk shows before any byte is
    // written, and writes into reserved space run faster and more evenly.
    // A large file then goes past the page cache (see kDirectFrom).
    bool reserve(uint64_t bytes) override;
    int error() const override { return error_; }

    // Files from this size on are written straight to the disk in large
    // aligned pieces instead of through the page cache: taking gigabytes of
    // fresh page cache costs more than the disk write itself, and a converted
    // file is seldom read again at once. Smaller files, and file systems that
    // refuse direct writes, go through the page cache.
    static constexpr uint64_t kDirectFrom = uint64_t(16) << 20;

    // Where the bytes go until close(): a hidden file beside the target, or
    // nothing while the file is unnamed.
    std::optional<std::string> temporaryPath() const
    {
        if (unnamed_ && !linked_)
            return std::nullopt;
        return folderPath_ + temporaryName_;
    }
    // The folder and name that close() replaces: the file a link points to.
    std::string targetPath() const { return folderPath_ + targetName_; }

private:
    AtomicFile(int folder, std::string folderPath, int fd, bool unnamed, std::string temporaryName,
               std::string targetName)
        : folder_(folder), folderPath_(std::move(folderPath)), fd_(fd), unnamed_(unnamed),
          temporaryName_(std::move(temporaryName)), targetName_(std::move(targetName))
    {}
    static std::string NewTemporaryName();
    static bool SyncData(int fd);
    void discard();
    void removePlaceholder();
    void giveFinalAttributes();
    bool linkIn();
    bool syncFolder();
    bool allocateStaging(std::size_t bytes);
    bool flushStaged();
    bool flushAlignedStaged();
    bool writeAt(const uint8_t* bytes, std::size_t count);
    void leaveDirect();
    // Remembers the first cause of failure; always false.
    bool fail(int cause);

    // Names are taken relative to the open folder, so that the temporary
    // name never makes a long path longer than the system allows.
    int folder_;
    std::string folderPath_;
    int fd_;
    bool unnamed_;
    bool linked_ = false;  // an unnamed file that got its hidden name
    std::string temporaryName_;
    std::string targetName_;
    int remembered_ = -1;  // token of the hidden name for interrupt clean-up
    mode_t finalMode_ = 0600;
    uid_t owner_ = uid_t(-1);
    gid_t group_ = gid_t(-1);
    // The empty file created at the end of a dangling link, removed on failure.
    std::optional<struct stat> placeholder_;
    int rememberedPlaceholder_ = -1;
    bool failed_ = false;
    int error_ = 0;
    bool keepExisting_ = false;
    bool direct_ = false;
    // Writes gather here and go out in whole pieces; aligned for direct writes.
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> staging_;
    std::size_t capacity_ = 0, staged_ = 0;
    uint64_t written_ = 0;  // bytes already in the file
};

}  // namespace quorvant
