#include "platform/files/host_io.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "platform/core/error.h"
#include "platform/files/hashed_copy.h"
#include "platform/files/host_write.h"

namespace platform::files_detail {

namespace {

constexpr const char* kAttrName = "user.DOSATTRIB";
// Size of one copy call; progress is reported whenever half of it has been copied since the last report.
constexpr std::size_t kChunk = std::size_t{8} << 20;
constexpr std::size_t kBufferSize = std::size_t{1} << 20;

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
        [hostPath](const char* n, const char* v, std::size_t l) { return ::lsetxattr(hostPath, n, v, l, 0); },
        [hostPath](const char* n) { return ::lremovexattr(hostPath, n); });
}

void keepOwnerOnly(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 ||
        ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(fd, ownerOnly(st.st_mode)) != 0)) {
        throw errorFromErrno(errno);
    }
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

// Streams the whole of `in` into `out` (both positioned at their start) with copy_file_range,
// falling back to sendfile and then to read/write where the host refuses the faster calls, and
// publishes each piece written to `job`. Reports progress every few megabytes. Raises 61 when the
// disk is full, 57 on other I/O failures.
static void streamData(int in, int out, CopyState& state, HashJob* job) {
    enum class Method { CopyRange, SendFile, ReadWrite } method = Method::CopyRange;
    std::unique_ptr<char[]> buffer;
    std::size_t sinceReport = 0;
    std::uint64_t written = 0;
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
        written += static_cast<std::uint64_t>(n);
        if (job != nullptr) {
            job->publish(written);
        }
        state.progress.bytesCopied += static_cast<std::uint64_t>(n);
        sinceReport += static_cast<std::size_t>(n);
        if (sinceReport >= kChunk / 2) {
            sinceReport = 0;
            state.report();
        }
    }
}

// Copies the bytes and the metadata of one file (see copyRegularFile). With a `job`, the copy is
// opened for reading too and left open in the job, its bytes published to the job as they are
// written and marked complete at the end; with a `worker` as well, the worker hashes them meanwhile.
// A failed copy is removed (after the worker has let go of it).
static void copyFileData(int srcDir, const char* srcName, const struct stat& srcSt, int dstDir,
                         const char* dstName, bool dstExists, CopyState& state, HashJob* job,
                         HashWorker* worker = nullptr) {
    UniqueFd in(::openat(srcDir, srcName, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!in.valid()) {
        throw errorFromErrno(errno);
    }
    // A link, FIFO or device in the destination's place is replaced by the copy, never written through.
    UniqueFd out(openForWritingAt(dstDir, dstName, HostWrite::Truncate, kOwnerOnlyFile, job != nullptr));
    if (!out.valid()) {
        throw errorFromErrno(errno == EISDIR ? EACCES : errno);
    }
    if (job != nullptr) {
        struct stat st {};
        if (::fstat(out.get(), &st) == 0) {
            job->device = st.st_dev;
            job->inode = st.st_ino;
        }
        job->file = std::move(out);
    }
    UniqueFd& copy = job != nullptr ? job->file : out;
    if (worker != nullptr) {
        worker->submit(*job);
    }
    try {
        streamData(in.get(), copy.get(), state, job);
        std::uint32_t stored = storedAttributes(in.get());
        if (stored != 0 || dstExists) {
            storeAttributes(copy.get(), stored);
        }
        const struct timespec times[2] = {{0, UTIME_OMIT}, srcSt.st_mtim};
        if (::futimens(copy.get(), times) != 0 || ::fchmod(copy.get(), ownerOnly(srcSt.st_mode)) != 0) {
            throw errorFromErrno(errno);
        }
        if (job == nullptr) {
            if (int err = copy.close(); err != 0) {
                raiseIo(err);
            }
        }
    } catch (...) {
        if (worker != nullptr) {
            job->end(HashJob::kAbandoned);
            job->waitDone();
        }
        copy.close();
        ::unlinkat(dstDir, dstName, 0);
        throw;
    }
    if (job != nullptr) {
        job->end(HashJob::kComplete);
    }
}

void copyRegularFile(int srcDir, const char* srcName, const struct stat& srcSt, int dstDir,
                     const char* dstName, bool dstExists, CopyState& state) {
    if (!state.hashing()) {
        copyFileData(srcDir, srcName, srcSt, dstDir, dstName, dstExists, state, nullptr);
        return;
    }
    if (!state.pending) {
        state.pending = std::make_unique<PendingHashes>();
    }
    // A copy that replaces one of this operation's own (two sources whose names differ only in
    // letter case) waits until that one is hashed and reported: its hash must not read the new bytes,
    // nor its failure remove them.
    settleDone(state, dstExists && state.pending->holds(dstDir, dstName));
    auto job = std::make_unique<HashJob>();
    job->folder = UniqueFd(::fcntl(dstDir, F_DUPFD_CLOEXEC, 0));
    if (!job->folder.valid()) {
        throw errorFromErrno(errno);
    }
    job->name = dstName;
    job->destination = state.currentDestination;
    // The hashing thread takes the copy unless it is too far behind; then this thread hashes it
    // once it is written.
    const bool handOver =
        state.pending->jobs.size() < kBacklogFiles && state.pending->backlog() < kBacklogBytes;
    copyFileData(srcDir, srcName, srcSt, dstDir, dstName, dstExists, state, job.get(),
                 handOver ? &HashWorker::ofThisThread() : nullptr);
    if (handOver) {
        state.pending->jobs.push_back(std::move(job));
        return;
    }
    thread_local const auto buffer = std::make_unique_for_overwrite<char[]>(kHashBufferSize);
    hashCopy(*job, buffer.get());
    settle(*job, state);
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
