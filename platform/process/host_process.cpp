// Host programs with piped output: posix_spawn (posix_spawnp for a bare name) into a process group
// of their own, standard output and standard error read through pipes with poll.

#include "platform/process/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/error.h"
#include "platform/process/child_watcher.h"
#include "platform/process/spawn_setup.h"

extern char** environ;

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxLine = 64u << 20;
constexpr std::size_t kKeptErrorOutput = 16u << 10;
constexpr std::size_t kReadChunk = 64u << 10;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw errorFromErrno(errno);
    }
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

using detail::SpawnSetup;

bool withheld(const char* entry, const std::vector<std::string>& names) {
    const char* equals = std::strchr(entry, '=');
    const std::size_t length =
        equals != nullptr ? static_cast<std::size_t>(equals - entry) : std::strlen(entry);
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return name.size() == length && std::strncmp(entry, name.data(), length) == 0;
    });
}

class PipedHostProcess : public HostProcess {
public:
    PipedHostProcess(pid_t pid, Fd output, Fd error)
        : pid_(pid), output_(std::move(output)), error_(std::move(error)) {}

    ~PipedHostProcess() override {
        if (!ended_) {
            kill(0);
            (void)wait(5000);
        }
    }

    std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

    Output nextLine(std::string& line, std::int32_t timeoutMs) override {
        using Clock = std::chrono::steady_clock;
        auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (;;) {
            if (takeLine(line)) {
                return Output::Line;
            }
            if (output_.get() < 0) {
                if (!pending_.empty()) {
                    line = std::exchange(pending_, {});
                    return Output::Line;
                }
                if (error_.get() < 0) {
                    return Output::Ended;
                }
            }
            pollfd fds[2];
            nfds_t count = 0;
            for (Fd* fd : {&output_, &error_}) {
                if (fd->get() >= 0) {
                    fds[count++] = {fd->get(), POLLIN, 0};
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return Output::Quiet;
            }
            const int r = ::poll(fds, count, static_cast<int>(left));
            if (r < 0 && errno != EINTR) {
                throw errorFromErrno(errno);
            }
            bool heard = false;
            for (nfds_t i = 0; i < count; ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                const bool isOutput = fds[i].fd == output_.get();
                heard = readFrom(isOutput ? output_ : error_, isOutput) || heard;
            }
            if (heard) {
                // Any sign of life starts the silence anew.
                deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
            }
        }
    }

    std::string errorOutput() const override { return errors_; }

    void kill(std::int32_t graceMs) override {
        ChildWatcher& watcher = ChildWatcher::instance();
        if (ended_) {
            return;
        }
        if (graceMs > 0) {
            watcher.signalGroup(pid_, SIGINT);
            if (watcher.wait(pid_, graceMs) == WaitResult::Ended) {
                markEnded();
            }
        }
        watcher.signalGroup(pid_, SIGKILL);
        if (ended_) {
            // The program ended, but what it started may live on in its group (the group keeps
            // its id while a member lives, so the id is still this group's and not reused).
            ::kill(-pid_, SIGKILL);
        }
    }

    std::optional<int> wait(std::int32_t timeoutMs) override {
        if (!ended_) {
            const WaitResult r = ChildWatcher::instance().wait(pid_, timeoutMs);
            if (r == WaitResult::TimedOut) {
                return std::nullopt;
            }
            markEnded();
        }
        return code_;
    }

private:
    void markEnded() {
        ended_ = true;
        code_ = ChildWatcher::instance().exitCode(pid_);
    }

    // Reads what is there; false at the end of the stream (which is then closed).
    bool readFrom(Fd& fd, bool isOutput) {
        char buffer[kReadChunk];
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                return false;
            }
            fd.reset();
            return false;
        }
        if (n == 0) {
            fd.reset();
            return false;
        }
        if (isOutput) {
            if (pending_.size() + static_cast<std::size_t>(n) > kMaxLine &&
                pending_.find('\n') == std::string::npos) {
                raise(kOutOfMemory);
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
        } else {
            errors_.append(buffer, static_cast<std::size_t>(n));
            if (errors_.size() > kKeptErrorOutput) {
                errors_.erase(0, errors_.size() - kKeptErrorOutput);
            }
        }
        return true;
    }

    bool takeLine(std::string& line) {
        const std::size_t end = pending_.find('\n');
        if (end == std::string::npos) {
            return false;
        }
        line.assign(pending_, 0, end);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        pending_.erase(0, end + 1);
        return true;
    }

    pid_t pid_;
    Fd output_;
    Fd error_;
    std::string pending_;
    std::string errors_;
    bool ended_ = false;
    std::optional<int> code_;
};

} // namespace

std::unique_ptr<HostProcess> startHostProcess(const HostCommand& command) {
    if (command.program.empty()) {
        raise(kInvalidProcedureCall);
    }
    std::error_code ec;
    if (!command.workingDirectory.empty() && !fs::is_directory(command.workingDirectory, ec)) {
        throw Error(kPathNotFound).withContext("working directory " + command.workingDirectory.string());
    }
    std::vector<std::string> args;
    args.push_back(command.program);
    args.insert(args.end(), command.arguments.begin(), command.arguments.end());
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (!withheld(*e, command.withheldVariables)) {
            env.emplace_back(*e);
        }
    }
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (auto& t : texts) {
            out.push_back(t.data());
        }
        out.push_back(nullptr);
        return out;
    };
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    Pipe output = makePipe();
    Pipe error = makePipe();
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, output.write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, error.write.get(), 2);
    if (!command.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, command.workingDirectory.c_str());
    }
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    setup.cleanSignals(POSIX_SPAWN_SETPGROUP);

    ChildWatcher& watcher = ChildWatcher::instance();
    pid_t pid = 0;
    const bool bare = command.program.find('/') == std::string::npos;
    const int rc = bare ? ::posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attributes,
                                         argv.data(), envp.data())
                        : ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes,
                                        argv.data(), envp.data());
    if (rc != 0) {
        throw errorFromErrno(rc).withContext("start " + command.program);
    }
    watcher.adopt(pid);
    output.write.reset();
    error.write.reset();
    return std::make_unique<PipedHostProcess>(pid, std::move(output.read), std::move(error.read));
}

} // namespace platform
