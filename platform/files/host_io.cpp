#include "platform/files/host_io.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/core/error.h"

namespace platform::files_detail {

namespace {

constexpr const char* kAttrName = "user.DOSATTRIB";
// Size of one copy call; progress is reported whenever half of it has been copied since the last report.
constexpr std::size_t kChunk = std::size_t{8} << 20;
constexpr std::size_t kBufferSize = std::size_t{1} << 20;
// The buffer of a hashed copy: small enough that the hash reads it back from the processor's cache.
constexpr std::size_t kHashBufferSize = std::size_t{256} << 10;
// From this size on, a file's bytes are hashed on a second thread while the copying thread writes
// them; smaller files would spend more on handing over than they win.
constexpr off_t kOverlapFrom = 2 * static_cast<off_t>(kHashBufferSize);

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

namespace {

// Hashes, on a thread of its own, the buffers that a copying thread hands it, in the order handed,
// so that hashing and copying overlap on two processors. The copying thread hands a buffer on,
// writes it meanwhile, and waits for its ticket before it fills that buffer again.
class HashWorker {
public:
    HashWorker() : thread_([this] { run(); }) {}
    ~HashWorker() {
        stop_.store(true);
        submitted_.fetch_add(1, std::memory_order_release);
        submitted_.notify_one();
        thread_.join();
    }
    HashWorker(const HashWorker&) = delete;
    HashWorker& operator=(const HashWorker&) = delete;

    // Hands on `size` bytes for `sha`; they must stay as they are until wait(ticket) returns. At
    // most kSlots buffers may be outstanding.
    std::uint64_t submit(Sha256& sha, const char* bytes, std::size_t size) {
        const std::uint64_t ticket = submitted_.load(std::memory_order_relaxed);
        jobs_[ticket % kSlots] = {&sha, bytes, size};
        submitted_.store(ticket + 1, std::memory_order_release);
        submitted_.notify_one();
        return ticket + 1;
    }
    // Returns once every buffer up to `ticket` has been hashed.
    void wait(std::uint64_t ticket) {
        for (std::uint64_t done = hashed_.load(std::memory_order_acquire); done < ticket;
             done = hashed_.load(std::memory_order_acquire)) {
            hashed_.wait(done, std::memory_order_acquire);
        }
    }
    std::uint64_t lastTicket() const { return submitted_.load(std::memory_order_relaxed); }

    static constexpr std::size_t kSlots = 2;

private:
    struct Job {
        Sha256* sha = nullptr;
        const char* bytes = nullptr;
        std::size_t size = 0;
    };
    void run() {
        std::uint64_t next = 0;
        for (;;) {
            std::uint64_t have = submitted_.load(std::memory_order_acquire);
            while (have == next) {
                submitted_.wait(have, std::memory_order_acquire);
                have = submitted_.load(std::memory_order_acquire);
            }
            if (stop_.load()) {
                return;
            }
            for (; next < have; ++next) {
                const Job& job = jobs_[next % kSlots];
                job.sha->update(job.bytes, job.size);
                hashed_.store(next + 1, std::memory_order_release);
                hashed_.notify_one();
            }
        }
    }

    Job jobs_[kSlots];
    std::atomic<std::uint64_t> submitted_{0};
    std::atomic<std::uint64_t> hashed_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_; // last: it starts once the members above exist
};

// Reads the next piece of `in` into `buffer`; 0 at the end.
std::size_t readPiece(int in, char* buffer) {
    for (;;) {
        const ssize_t n = ::read(in, buffer, kHashBufferSize);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            raiseIo(errno);
        }
    }
}

void writePiece(int out, const char* bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t w = ::write(out, bytes + done, size - done);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            raiseIo(errno);
        }
        done += static_cast<std::size_t>(w);
    }
}

} // namespace

void streamHashed(int in, int out, CopyState& state, Sha256& sha) {
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat st {};
    const bool overlap = ::fstat(in, &st) == 0 && st.st_size >= kOverlapFrom;
    // Buffers per thread for all its copies: a tree of small files would otherwise pay for fresh
    // buffers (allocation, zeroing, page faults) per file.
    thread_local const std::unique_ptr<char[]> buffers =
        std::make_unique_for_overwrite<char[]>(HashWorker::kSlots * kHashBufferSize);
    thread_local std::unique_ptr<HashWorker> worker;
    if (overlap && !worker) {
        worker = std::make_unique<HashWorker>();
    }
    std::uint64_t tickets[HashWorker::kSlots] = {};
    // However the copy ends, the worker is done with the buffers and with `sha` before they go.
    struct Drain {
        HashWorker* worker;
        ~Drain() {
            if (worker != nullptr) {
                worker->wait(worker->lastTicket());
            }
        }
    } drain{overlap ? worker.get() : nullptr};

    std::size_t sinceReport = 0;
    for (std::size_t slot = 0;; slot = overlap ? (slot + 1) % HashWorker::kSlots : 0) {
        char* buffer = buffers.get() + slot * kHashBufferSize;
        if (overlap) {
            worker->wait(tickets[slot]);
        }
        const std::size_t n = readPiece(in, buffer);
        if (n == 0) {
            return;
        }
        if (overlap) {
            tickets[slot] = worker->submit(sha, buffer, n);
        } else {
            sha.update(buffer, n);
        }
        writePiece(out, buffer, n);
        state.progress.bytesCopied += n;
        sinceReport += n;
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
