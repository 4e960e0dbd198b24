#include "platform/files/hashed_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include "platform/core/error.h"

namespace platform::files_detail {

[[noreturn]] void raiseIo(int err) {
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) {
        raise(kDiskFull);
    }
    raise(kDeviceIOError);
}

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

CopyState::CopyState() = default;

CopyState::~CopyState() {
    try {
        finish();
    } catch (...) {
        // The operation is failing already with an error of its own; the failed copies are removed.
    }
}

// Settles a job whose hashing is over: a good copy is closed and reported, a failed one removed.
void settle(HashJob& job, const CopyState& state) {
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

void settleDone(CopyState& state, bool wait) {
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

} // namespace platform::files_detail
