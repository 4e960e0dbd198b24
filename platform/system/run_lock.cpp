#include "platform/system/run_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/files/host_write.h"

namespace platform {

namespace {

// The byte whose lock is the run lock, and the byte whose lock guards the record.
constexpr off_t kRunByte = 0;
constexpr off_t kRecordByte = 1;

// Sets (or with F_UNLCK clears) the lock of one byte; 0 or the errno of the refusal.
int lockByte(int fd, short type, off_t byte, bool wait) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    int result;
    while ((result = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range)) != 0 && errno == EINTR) {
    }
    return result == 0 ? 0 : errno;
}

// Whether another open file description holds the run byte in any mode.
bool heldByAnother(int fd) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = kRunByte;
    range.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

// The record's lock for the length of a scope: exclusive to change it, shared to read it.
class RecordGuard {
public:
    RecordGuard(int fd, bool change) : fd_(fd) {
        lockByte(fd_, change ? F_WRLCK : F_RDLCK, kRecordByte, true);
    }
    ~RecordGuard() { lockByte(fd_, F_UNLCK, kRecordByte, false); }
    RecordGuard(const RecordGuard&) = delete;
    RecordGuard& operator=(const RecordGuard&) = delete;

private:
    int fd_;
};

std::string readRecord(int fd) {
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
    return text;
}

void writeRecord(int fd, const std::string& text) {
    if (::ftruncate(fd, 0) == 0 && !text.empty()) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
    }
}

// A holder's line: "<purpose> <pid> <started>".
std::string lineOf(std::string_view purpose, std::string_view startedAt) {
    std::string line(purpose);
    line += ' ' + std::to_string(::getpid()) + ' ';
    line.append(startedAt);
    for (char& c : line) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return line + '\n';
}

// The first holder of a record.
RunLockHolder firstHolder(const std::string& text) {
    RunLockHolder holder;
    const std::string line = text.substr(0, text.find('\n'));
    const std::size_t afterPurpose = line.find(' ');
    if (afterPurpose == std::string::npos) {
        return holder;
    }
    holder.purpose = line.substr(0, afterPurpose);
    const std::size_t afterPid = line.find(' ', afterPurpose + 1);
    holder.processId = std::strtol(line.c_str() + afterPurpose + 1, nullptr, 10);
    if (afterPid != std::string::npos) {
        holder.startedAt = line.substr(afterPid + 1);
    }
    return holder;
}

RunLockHolder readHolder(int fd) {
    const RecordGuard guard(fd, false);
    return firstHolder(readRecord(fd));
}

} // namespace

std::string RunLockHolder::alreadyRunning() const {
    if (processId == 0) {
        return "A backup, restore or verify is already running on this machine";
    }
    return "A " + purpose + " is already running on this machine (process " + std::to_string(processId) +
           ", started " + startedAt + ")";
}

std::filesystem::path RunLock::file(const std::filesystem::path& machineDirectory) {
    return machineDirectory / "run.lock";
}

std::unique_ptr<RunLock> RunLock::tryTake(const std::filesystem::path& machineDirectory,
                                          std::string_view startedAt, RunLockHolder& holder, RunLockMode mode,
                                          std::string_view purpose) {
    // Owner-only: whoever may open the file may take a lock on it and hold up every backup. A link in
    // its place is replaced, never written through.
    const int fd =
        openForWritingAt(AT_FDCWD, file(machineDirectory).c_str(), HostWrite::Keep, kOwnerOnlyFile, true);
    if (fd < 0) {
        throw errorFromErrno(errno, true);
    }
    ::fchmod(fd, kOwnerOnlyFile); // a lock file an earlier version made readable to all
    if (const int err = lockByte(fd, mode == RunLockMode::Shared ? F_RDLCK : F_WRLCK, kRunByte, false);
        err != 0) {
        if (err == EAGAIN || err == EACCES) {
            holder = readHolder(fd);
            ::close(fd);
            return nullptr;
        }
        ::close(fd);
        throw errorFromErrno(err);
    }
    // Ours now: say who holds it. A holder alone replaces whatever lines killed holders left; a
    // record that cannot be written leaves the lock held all the same.
    std::string line = lineOf(purpose, startedAt);
    {
        const RecordGuard guard(fd, true);
        writeRecord(fd, (heldByAnother(fd) ? readRecord(fd) : std::string()) + line);
    }
    return std::unique_ptr<RunLock>(new RunLock(fd, std::move(line)));
}

void RunLock::release() {
    if (fd_ < 0) {
        return;
    }
    // The line goes while the lock is still held, so that a record found later names a holder
    // that is running or one that was killed (whose process is gone).
    {
        const RecordGuard guard(fd_, true);
        std::string text;
        if (heldByAnother(fd_)) {
            text = readRecord(fd_);
            if (const std::size_t at = text.find(line_); at != std::string::npos) {
                text.erase(at, line_.size());
            }
        }
        writeRecord(fd_, text);
    }
    ::close(fd_);
    fd_ = -1;
}

RunLockHolder RunLock::recordedHolder(const std::filesystem::path& machineDirectory) {
    const int fd = ::open(file(machineDirectory).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    RunLockHolder holder = readHolder(fd);
    ::close(fd);
    return holder;
}

std::optional<RunLockHolder> RunLock::liveHolder(const std::filesystem::path& machineDirectory) {
    const int fd = ::open(file(machineDirectory).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<RunLockHolder> holder;
    if (heldByAnother(fd)) {
        holder = readHolder(fd);
    }
    ::close(fd);
    return holder;
}

RunLock::~RunLock() {
    release();
}

} // namespace platform
