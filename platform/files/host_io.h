#pragma once
// Host-side building blocks of the POSIX file system: file descriptors, the mapping of Windows
// attributes onto permission bits and an extended attribute, and the streaming copy of one file.
// Internal to platform/files.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/filesystem.h"

namespace platform::files_detail {

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // Closes now; returns the errno of a failed close (0 on success).
    int close();

private:
    int fd_ = -1;
};

// The read-only attribute is the owner-write permission bit cleared.
inline bool isReadOnly(const struct stat& st) {
    return (st.st_mode & S_IWUSR) == 0;
}

// What the layer writes gives group and others no access (see the contract in filesystem.h): the
// owner's bits of `mode`, the read-only attribute among them.
inline mode_t ownerOnly(mode_t mode) {
    return mode & S_IRWXU;
}
// Takes group and others' access from the open file; a file that gives none is left untouched.
void keepOwnerOnly(int fd);

// Hidden, system and archive live in the extended attribute "user.DOSATTRIB" as hexadecimal text
// ("0x22"), the form Wine and older Samba use. Read-only and directory come from the inode itself and
// are never stored there. Reading answers 0 where the host keeps no such attribute.
constexpr std::uint32_t kStoredAttributes = kAttrHidden | kAttrSystem | kAttrArchive;
std::uint32_t storedAttributes(int fd);
std::uint32_t storedAttributes(const char* hostPath);
// Stores the hidden/system/archive bits of `attributes` (removes the attribute when none is set).
// A host that cannot hold extended attributes is ignored quietly; other failures raise. The path form
// never follows a final link.
void storeAttributes(int fd, std::uint32_t attributes);
void storeAttributes(const char* hostPath, std::uint32_t attributes);

// The Windows attributes of an inode: directory, read-only and the stored ones.
std::uint32_t attributesOf(const struct stat& st, std::uint32_t stored);

class PendingHashes;

// Running totals of one copy operation (a file, a wildcard set, a folder tree) and its observer.
// An operation whose observer wants hashes must call finish() before it returns.
struct CopyState {
    const CopyObserver* observer = nullptr;
    CopyProgress progress;
    // The Windows path of the file being written, for the observer's `copied`.
    std::string currentDestination;
    // Hashed copies whose hashing is not yet over, created by the first of them.
    std::unique_ptr<PendingHashes> pending;

    CopyState();
    // Waits for the hashing still running; reports the copies that came out whole and removes the
    // others, without raising (the operation ends with an error of its own, or has called finish).
    ~CopyState();
    CopyState(const CopyState&) = delete;
    CopyState& operator=(const CopyState&) = delete;

    // A folder copy that resolves the links inside its tree: the tree's real host path, and the folders
    // (device, inode) the walk is inside of, so that a link leading back to one is not entered again.
    std::string treeRoot;
    std::vector<std::pair<dev_t, ino_t>> walkPath;

    bool hashing() const { return observer != nullptr && observer->copied; }
    bool resolvingLinks() const { return observer != nullptr && observer->resolveLinksInside; }
    void report() const {
        if (observer != nullptr && *observer) {
            (*observer)(progress);
        }
    }
    // Waits for every copy still being hashed and reports each to the observer's `copied`. A copy
    // whose hash could not be read back, or that would not close, is removed, and the first such
    // failure raises (57, or 61 for a full disk) once all are settled.
    void finish();
};

// Copies the regular file `srcName` of the open folder `srcDir` to `dstName` in `dstDir`. `srcSt` is
// the source's status. When `dstExists` the destination is an existing regular file that may be
// replaced (the caller has checked overwrite and read-only); otherwise it is created, and a link,
// FIFO or device in its place is replaced (see openForWritingAt). The copy gives group and others no
// access. The copy gets the source's modification time, permission bits (read-only included) and
// stored attributes. A copy that fails is removed, so no partial file stays behind under the
// destination's name. When the state is hashing, the copy is read back and hashed (on a second
// thread while this one goes on, unless that thread is far behind) and the observer's `copied` hears
// of it, under state.currentDestination, once the hash is done: in this call or a later one of the
// same operation, at the latest in state.finish(). Raises 61 when the disk is full, 57 on other I/O
// failures, the errno mapping for the opens, and the failure of an earlier hashed copy (see finish).
void copyRegularFile(int srcDir, const char* srcName, const struct stat& srcSt, int dstDir,
                     const char* dstName, bool dstExists, CopyState& state);

// The error for a failed host call on `hostPath`: a missing entry is 53 when its folder exists and
// 76 when the folder itself is missing.
[[noreturn]] void raiseFor(int err, const std::string& hostPath);

} // namespace platform::files_detail
