#include "platform/files/host_io.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/core/error.h"

namespace platform::files_detail {

namespace {

constexpr const char* kAttrName = "user.DOSATTRIB";
// Size of one copy call; progress is reported whenever half of it has been copied since the last report.
constexpr std::size_t kChunk = std::size_t{8} << 20;
constexpr std::size_t kBufferSize = std::size_t{1} << 20;
// The buffer of a hashed copy: small enough that the hash reads it back from the processor's cache.
constexpr std::size_t kHashBufferSize = std::size_t{256} << 10;

std::uint32_t parseStored(const char* buf, ssize_t n) {
    if (n < 3 || buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) {
        return 0; // absent, or a binary form of another host that we do not read
    }
    std::string text(buf, static_cast<std::size_t>(n));
    return static_cast<std::uint32_t>(std::strtoul(text.c_str() + 2, nullptr, 16)) & kStoredAttributes;
}

bool xattrUnsupported(int err) {
    return err == ENOTSUP || err == EOPNOTSUPP || err == ENODATA;
}

[[noreturn]] void raiseIo(int err) {
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) {
        raise(kDiskFull);
    }
    raise(kDeviceIOError);
}

// The fallback copy when the kernel offers no direct copy between the two files.
ssize_t copyByReadWrite(int in, int out, std::unique_ptr<char[]>& buffer) {
    if (!buffer) {
        buffer = std::make_unique<char[]>(kBufferSize);
    }
    ssize_t n = ::read(in, buffer.get(), kBufferSize);
    if (n <= 0) {
        return n;
    }
    for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(out, buffer.get() + done, static_cast<std::size_t>(n - done));
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        done += w;
    }
    return n;
}

} // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    close();
}

int UniqueFd::close() {
    if (fd_ < 0) {
        return 0;
    }
    int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
}

std::uint32_t storedAttributes(int fd) {
    char buf[64];
    return parseStored(buf, ::fgetxattr(fd, kAttrName, buf, sizeof buf));
}

std::uint32_t storedAttributes(const char* hostPath) {
    char buf[64];
    return parseStored(buf, ::getxattr(hostPath, kAttrName, buf, sizeof buf));
}

namespace {

template <typename Set, typename Remove> void store(std::uint32_t attributes, Set set, Remove remove) {
    std::uint32_t bits = attributes & kStoredAttributes;
    int rc;
    if (bits == 0) {
        rc = remove(kAttrName);
    } else {
        char text[16];
        int len = std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(bits));
        rc = set(kAttrName, text, static_cast<std::size_t>(len));
    }
    if (rc != 0 && !xattrUnsupported(errno)) {
        throw errorFromErrno(errno);
    }
}

} // namespace

void storeAttributes(int fd, std::uint32_t attributes) {
    store(
        attributes, [fd](const char* n, const char* v, std::size_t l) { return ::fsetxattr(fd, n, v, l, 0); },
        [fd](const char* n) { return ::fremovexattr(fd, n); });
}

void storeAttributes(const char* hostPath, std::uint32_t attributes) {
    store(
        attributes,
        [hostPath](const char* n, const char* v, std::size_t l) { return ::setxattr(hostPath, n, v, l, 0); },
        [hostPath](const char* n) { return ::removexattr(hostPath, n); });
}

std::uint32_t attributesOf(const struct stat& st, std::uint32_t stored) {
    std::uint32_t a = stored & kStoredAttributes;
    if (S_ISDIR(st.st_mode)) {
        a |= kAttrDirectory;
    }
    if (isReadOnly(st)) {
        a |= kAttrReadOnly;
    }
    return a;
}

void streamData(int in, int out, CopyState& state) {
    enum class Method { CopyRange, SendFile, ReadWrite } method = Method::CopyRange;
    std::unique_ptr<char[]> buffer;
    std::size_t sinceReport = 0;
    for (;;) {
        ssize_t n = 0;
        switch (method) {
        case Method::CopyRange:
            n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
            break;
        case Method::SendFile:
            n = ::sendfile(out, in, nullptr, kChunk);
            break;
        case Method::ReadWrite:
            n = copyByReadWrite(in, out, buffer);
            break;
        }
        if (n == 0) {
            return;
        }
        if (n < 0) {
            int err = errno;
            if (err == EINTR) {
                continue;
            }
            // Hosts (and kernels) that cannot copy between these two files this way.
            bool refused = err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL;
            if (refused && method == Method::CopyRange) {
                method = Method::SendFile;
                continue;
            }
            if (refused && method == Method::SendFile) {
                method = Method::ReadWrite;
                continue;
            }
            raiseIo(err);
        }
        state.progress.bytesCopied += static_cast<std::uint64_t>(n);
        sinceReport += static_cast<std::size_t>(n);
        if (sinceReport >= kChunk / 2) {
            sinceReport = 0;
            state.report();
        }
    }
}

void streamHashed(int in, int out, CopyState& state, Sha256& sha) {
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    // One buffer per thread for all its copies: a tree of small files would otherwise pay for a fresh
    // buffer (allocation, zeroing, page faults) per file.
    thread_local const std::unique_ptr<char[]> buffer =
        std::make_unique_for_overwrite<char[]>(kHashBufferSize);
    std::size_t sinceReport = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), kHashBufferSize);
        if (n == 0) {
            return;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            raiseIo(errno);
        }
        sha.update(buffer.get(), static_cast<std::size_t>(n));
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.get() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                raiseIo(errno);
            }
            done += w;
        }
        state.progress.bytesCopied += static_cast<std::uint64_t>(n);
        sinceReport += static_cast<std::size_t>(n);
        if (sinceReport >= kChunk / 2) {
            sinceReport = 0;
            state.report();
        }
    }
}

void copyRegularFile(int srcDir, const char* srcName, const struct stat& srcSt, int dstDir,
                     const char* dstName, bool dstExists, CopyState& state) {
    UniqueFd in(::openat(srcDir, srcName, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!in.valid()) {
        throw errorFromErrno(errno);
    }
    int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (dstExists ? O_TRUNC : O_CREAT | O_EXCL);
    UniqueFd out(::openat(dstDir, dstName, flags, 0600));
    if (!out.valid()) {
        throw errorFromErrno(errno);
    }
    CopiedFile copied;
    try {
        if (state.hashing()) {
            Sha256 sha;
            const std::uint64_t before = state.progress.bytesCopied;
            streamHashed(in.get(), out.get(), state, sha);
            copied.sha256 = sha.finish();
            copied.size = state.progress.bytesCopied - before;
        } else {
            streamData(in.get(), out.get(), state);
        }
        std::uint32_t stored = storedAttributes(in.get());
        if (stored != 0 || dstExists) {
            storeAttributes(out.get(), stored);
        }
        const struct timespec times[2] = {{0, UTIME_OMIT}, srcSt.st_mtim};
        if (::futimens(out.get(), times) != 0 || ::fchmod(out.get(), srcSt.st_mode & 0777) != 0) {
            throw errorFromErrno(errno);
        }
        if (int err = out.close(); err != 0) {
            raiseIo(err);
        }
    } catch (...) {
        out.close();
        ::unlinkat(dstDir, dstName, 0);
        throw;
    }
    if (state.hashing()) {
        copied.destination = state.currentDestination;
        state.observer->copied(copied);
    }
}

void raiseFor(int err, const std::string& hostPath) {
    if (err == ENOENT || err == ENOTDIR) {
        auto slash = hostPath.find_last_of('/');
        std::string parent = slash == std::string::npos || slash == 0 ? "/" : hostPath.substr(0, slash);
        struct stat st {};
        bool folderExists = ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        raise(folderExists ? kFileNotFound : kPathNotFound);
    }
    throw errorFromErrno(err);
}

} // namespace platform::files_detail
