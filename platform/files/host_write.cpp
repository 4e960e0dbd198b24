#include "platform/files/host_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/error.h"

namespace platform {

namespace {

// How often the entry may change under us (a link or FIFO planted again between the look and the
// open) before the open gives up.
constexpr int kAttempts = 8;

bool replaceable(const struct stat& st) {
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

} // namespace

int openForWritingAt(int dir, const char* name, HostWrite how, mode_t mode, bool readToo) {
    // O_NONBLOCK: a FIFO that slips in between the look and the open must not hold the open; the
    // descriptor of the regular file is made blocking again below. O_TRUNC waits until the entry is
    // known to be a regular file.
    const int flags = (readToo ? O_RDWR : O_WRONLY) | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK |
                      (how == HostWrite::Append ? O_APPEND : 0);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        struct stat st {};
        bool exists = ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && errno != ENOENT) {
            return -1;
        }
        if (exists && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (exists && replaceable(st)) {
            if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) {
                return -1;
            }
            exists = false;
        }
        const int fd = ::openat(dir, name, flags | (exists ? 0 : O_CREAT | O_EXCL), mode);
        if (fd < 0) {
            // The entry changed since we looked (ELOOP: a link, ENXIO: a FIFO without reader): again.
            const bool changed =
                errno == ELOOP || errno == ENXIO || (exists ? errno == ENOENT : errno == EEXIST);
            if (changed) {
                continue;
            }
            return -1;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            const int err = S_ISDIR(opened.st_mode) ? EISDIR : errno;
            ::close(fd);
            if (err == EISDIR) {
                errno = EISDIR;
                return -1;
            }
            continue; // something other than a regular file took the name meanwhile: replaced next time
        }
        const int status = ::fcntl(fd, F_GETFL);
        const bool truncated = how != HostWrite::Truncate || !exists || ::ftruncate(fd, 0) == 0;
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 || !truncated) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        return fd;
    }
    errno = ELOOP;
    return -1;
}

int openHostForWriting(const std::filesystem::path& file, HostWrite how, mode_t mode, bool readToo) {
    const int fd = openForWritingAt(AT_FDCWD, file.c_str(), how, mode, readToo);
    if (fd < 0) {
        throw errorFromErrno(errno, true).withContext(file.string());
    }
    return fd;
}

void removeUnlessRegular(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && replaceable(st) && ::unlink(file.c_str()) != 0 &&
        errno != ENOENT) {
        throw errorFromErrno(errno).withContext(file.string());
    }
}

} // namespace platform
