#pragma once
// The hashing side of a hashed copy (see copyRegularFile in host_io.h): each copy's bytes are read
// back from the destination and hashed as the copying thread writes them, on a second thread (one per
// copying thread) or, when that thread is far behind, on the copying thread itself; and the copies of
// one operation that are not yet settled, which are reported to the observer or removed in the order
// they were made.
//
// Threads: a HashJob is written by the copying thread and read by the hashing thread through its
// atomics only; everything else here belongs to the copying thread.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/sha256.h"
#include "platform/files/host_io.h"

namespace platform::files_detail {

// The buffer of a hashed copy: small enough that the hash reads it back from the processor's cache.
inline constexpr std::size_t kHashBufferSize = std::size_t{256} << 10;

// How far the hashing thread may fall behind before the copying thread hashes further copies
// itself: in bytes (which should still be in the page cache when they are hashed), and in files
// (each holds two descriptors until it is settled).
inline constexpr std::uint64_t kBacklogBytes = std::uint64_t{32} << 20;
inline constexpr std::size_t kBacklogFiles = 64;

// Raises 61 for a full disk (ENOSPC, EDQUOT, EFBIG), else 57.
[[noreturn]] void raiseIo(int err);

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
void hashCopy(HashJob& job, char* buffer);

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

// Settles a job whose hashing is over: a good copy is closed and reported, a failed one removed
// (raising its failure, see raiseIo).
void settle(HashJob& job, const CopyState& state);

// Settles the oldest jobs of the operation, as many as are done (every one when `wait`): a good copy
// is closed and reported, a failed one removed; raises the failure of the first failed copy, leaving
// the jobs after it for a later call.
void settleDone(CopyState& state, bool wait);

} // namespace platform::files_detail
