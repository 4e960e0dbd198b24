#include "platform/files/host_io.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/error.h"
#include "platform/files/host_write.h"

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

namespace {

// A copy whose bytes are hashed from the destination as the copying thread writes them, on the
// hashing thread or, afterwards, on the copying thread itself. Reading the copy back, rather than
// the source, makes the digest describe what was written; the bytes come from the page cache.
struct HashJob {
    UniqueFd file;   // the copy, open for reading and writing
    UniqueFd folder; // its folder, to remove the copy should it fail
    std::string name;
    std::string destination; // Windows path for the observer
    dev_t device = 0;        // the copy's inode, to know it if a later copy would replace it
    ino_t inode = 0;
    Sha256 sha;
    // Bytes written so far, shifted left by two, with the flags below in the low bits.
    std::atomic<std::uint64_t> written{0};
    static constexpr std::uint64_t kComplete = 1;  // no more bytes will come
    static constexpr std::uint64_t kAbandoned = 2; // the copy failed: stop hashing
    // Bytes hashed so far (read by the copying thread to know how far behind the hashing is).
    std::atomic<std::uint64_t> hashed{0};
    // kRunning until the hashing is over; then kHashed or the errno of the failure.
    static constexpr int kRunning = -1;
    static constexpr int kHashed = 0;
    std::atomic<int> outcome{kRunning};
    Sha256Digest digest{};

    void publish(std::uint64_t bytes, std::uint64_t flags = 0) {
        written.store(bytes << 2 | flags, std::memory_order_release);
        written.notify_one();
    }
    // No more bytes will come: `flag` says whether the copy is complete or abandoned.
    void end(std::uint64_t flag) { publish(bytesWritten(), flag); }
    // Read by the copying thread, which alone publishes.
    std::uint64_t bytesWritten() const { return written.load(std::memory_order_relaxed) >> 2; }
    std::uint64_t behind() const { return bytesWritten() - hashed.load(std::memory_order_relaxed); }
    bool done() const { return outcome.load(std::memory_order_acquire) != kRunning; }
    void waitDone() const {
        while (!done()) {
            outcome.wait(kRunning, std::memory_order_acquire);
        }
    }
};

// Hashes the bytes of `job` as they are published, until it is complete or abandoned, reading
// through `buffer` (kHashBufferSize bytes), and sets its outcome.
void hashCopy(HashJob& job, char* buffer) {
    std::uint64_t offset = 0;
    int outcome = HashJob::kHashed;
    for (;;) {
        const std::uint64_t written = job.written.load(std::memory_order_acquire);
        if ((written & HashJob::kAbandoned) != 0) {
            outcome = ECANCELED;
            break;
        }
        if (const std::uint64_t available = written >> 2; offset < available) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kHashBufferSize, available - offset));
            const ssize_t n = ::pread(job.file.get(), buffer, want, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                outcome = n < 0 ? errno : EIO; // EIO: the copy is shorter than what was written to it
                break;
            }
            job.sha.update(buffer, static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
            job.hashed.store(offset, std::memory_order_relaxed);
            continue;
        }
        if ((written & HashJob::kComplete) != 0) {
            job.digest = job.sha.finish();
            break;
        }
        job.written.wait(written, std::memory_order_acquire);
    }
    job.outcome.store(outcome, std::memory_order_release);
    job.outcome.notify_all();
}

// The hashing thread of one copying thread: hashes the jobs handed to it, one after the other, in
// the order handed, so that hashing and copying overlap on two processors.
class HashWorker {
public:
    HashWorker() : thread_([this] { run(); }) {}
    ~HashWorker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }
    HashWorker(const HashWorker&) = delete;
    HashWorker& operator=(const HashWorker&) = delete;

    // `job` must stay until it is done.
    void submit(HashJob& job) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&job);
        }
        ready_.notify_one();
    }

    // The worker of the calling thread, started on first use and ended with the thread.
    static HashWorker& ofThisThread() {
        thread_local HashWorker worker;
        return worker;
    }

private:
    void run() {
        for (;;) {
            HashJob* job = nullptr;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (queue_.empty()) {
                    return;
                }
                job = queue_.front();
                queue_.pop_front();
            }
            hashCopy(*job, buffer_.get());
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<HashJob*> queue_;
    bool stop_ = false;
    // Allocated here, on the copying thread, where a failure can be raised to the copy.
    const std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kHashBufferSize);
    std::thread thread_; // last: it starts once the members above exist
};

// How far the hashing thread may fall behind before the copying thread hashes further copies
// itself: in bytes (which should still be in the page cache when they are hashed), and in files
// (each holds two descriptors until it is settled).
constexpr std::uint64_t kBacklogBytes = std::uint64_t{32} << 20;
constexpr std::size_t kBacklogFiles = 64;

} // namespace

// The hashed copies of one operation that are not yet settled, oldest first.
class PendingHashes {
public:
    std::deque<std::unique_ptr<HashJob>> jobs;

    // Whether a copy not yet settled is the inode of `dstName` in `dstDir`.
    bool holds(int dstDir, const char* dstName) const {
        struct stat st {};
        if (jobs.empty() || ::fstatat(dstDir, dstName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        return std::any_of(jobs.begin(), jobs.end(), [&](const auto& job) {
            return job->device == st.st_dev && job->inode == st.st_ino;
        });
    }

    std::uint64_t backlog() const {
        std::uint64_t bytes = 0;
        for (const auto& job : jobs) {
            bytes += job->behind();
        }
        return bytes;
    }
};

CopyState::CopyState() = default;

CopyState::~CopyState() {
    try {
        finish();
    } catch (...) {
        // The operation is failing already with an error of its own; the failed copies are removed.
    }
}

// Settles a job whose hashing is over: a good copy is closed and reported, a failed one removed.
static void settle(HashJob& job, const CopyState& state) {
    int err = job.outcome.load(std::memory_order_acquire);
    if (int closeErr = job.file.close(); err == HashJob::kHashed && closeErr != 0) {
        err = closeErr;
    }
    if (err != HashJob::kHashed) {
        ::unlinkat(job.folder.get(), job.name.c_str(), 0);
        raiseIo(err);
    }
    state.observer->copied(CopiedFile{std::move(job.destination), job.bytesWritten(), job.digest});
}

// Settles the oldest jobs, as many as are done (every one when `wait`); raises the failure of the
// first failed copy, leaving the jobs after it for a later call.
static void settleDone(CopyState& state, bool wait) {
    auto& jobs = state.pending->jobs;
    while (!jobs.empty() && (wait || jobs.front()->done())) {
        std::unique_ptr<HashJob> job = std::move(jobs.front());
        jobs.pop_front();
        job->waitDone();
        settle(*job, state);
    }
}

void CopyState::finish() {
    std::exception_ptr first;
    while (pending && !pending->jobs.empty()) {
        try {
            settleDone(*this, true);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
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
