#include "platform/system/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/core/error.h"
#include "platform/files/host_write.h"

namespace platform {

namespace {

// The holder's record: "pid <N>\nstarted <text>\n".
RunLockHolder readHolder(int fd) {
    std::string text;
    char buffer[512];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0 || text.size() > 4096) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    RunLockHolder holder;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("pid ", 0) == 0) {
            holder.processId = std::strtol(line.c_str() + 4, nullptr, 10);
        } else if (line.rfind("started ", 0) == 0) {
            holder.startedAt = line.substr(8);
        }
    }
    return holder;
}

} // namespace

std::filesystem::path RunLock::file(const std::filesystem::path& machineDirectory) {
    return machineDirectory / "run.lock";
}

std::unique_ptr<RunLock> RunLock::tryTake(const std::filesystem::path& machineDirectory,
                                          std::string_view startedAt, RunLockHolder& holder) {
    // Owner-only: whoever may open the file may take a lock on it and hold up every backup. A link in
    // its place is replaced, never written through.
    const int fd =
        openForWritingAt(AT_FDCWD, file(machineDirectory).c_str(), HostWrite::Keep, kOwnerOnlyFile, true);
    if (fd < 0) {
        throw errorFromErrno(errno, true);
    }
    ::fchmod(fd, kOwnerOnlyFile); // a lock file an earlier version made readable to all
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            holder = readHolder(fd);
            ::close(fd);
            return nullptr;
        }
        ::close(fd);
        throw errorFromErrno(err);
    }
    // Ours now: say who holds it. A record that cannot be written leaves the lock held all the same.
    std::string record = "pid " + std::to_string(::getpid()) + "\nstarted ";
    record.append(startedAt);
    record += '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, record.data(), record.size(), 0);
    }
    return std::unique_ptr<RunLock>(new RunLock(fd));
}

RunLockHolder RunLock::recordedHolder(const std::filesystem::path& machineDirectory) {
    const int fd = ::open(file(machineDirectory).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    RunLockHolder holder = readHolder(fd);
    ::close(fd);
    return holder;
}

RunLock::~RunLock() {
    // The record goes while the lock is still held, so that a record found later names a holder
    // that is running or one that was killed (whose process is gone).
    [[maybe_unused]] const int cleared = ::ftruncate(fd_, 0);
    ::close(fd_);
}

} // namespace platform
