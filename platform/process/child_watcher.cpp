#include "platform/process/child_watcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// How many ended children are remembered before the oldest reported ones are forgotten.
constexpr std::size_t kRememberedChildren = 1024;
// Poll period for a child without a pidfd (a kernel without pidfd_open).
constexpr int kFallbackPollMs = 50;

struct Child {
    int pidfd = -1;
    bool ended = false;
    bool reported = false; // a wait has seen the end: the process is gone
    std::optional<int> code;
    std::uint64_t sequence = 0;
};

} // namespace

struct ChildWatcher::State {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<pid_t, Child> children;
    std::uint64_t sequence = 0;
    int wakeFd = -1;

    // Collects the child if it has ended. Called with the mutex held; never blocks.
    bool collect(pid_t pid, Child& child) {
        if (child.ended) {
            return true;
        }
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) {
            return false;
        }
        child.ended = true;
        if (r == pid) {
            if (WIFEXITED(status)) {
                child.code = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                child.code = 128 + WTERMSIG(status);
            }
        }
        // r < 0 (ECHILD): other code reaped it, or SIGCHLD is ignored; the end is known, the code not.
        if (child.pidfd >= 0) {
            ::close(child.pidfd);
            child.pidfd = -1;
        }
        return true;
    }

    void forgetOld() {
        if (children.size() <= kRememberedChildren) {
            return;
        }
        for (int pass = 0; pass < 2 && children.size() > kRememberedChildren; ++pass) {
            std::vector<std::pair<std::uint64_t, pid_t>> candidates;
            for (const auto& [pid, c] : children) {
                if (c.ended && (pass == 1 || c.reported)) {
                    candidates.emplace_back(c.sequence, pid);
                }
            }
            std::sort(candidates.begin(), candidates.end());
            for (const auto& [seq, pid] : candidates) {
                if (children.size() <= kRememberedChildren / 2) {
                    break;
                }
                children.erase(pid);
            }
        }
    }

    [[noreturn]] void run() {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            bool tick = false;
            {
                std::lock_guard lock(mutex);
                for (const auto& [pid, c] : children) {
                    if (c.ended) {
                        continue;
                    }
                    if (c.pidfd >= 0) {
                        fds.push_back({c.pidfd, POLLIN, 0});
                    } else {
                        tick = true;
                    }
                }
            }
            fds.push_back({wakeFd, POLLIN, 0});
            int r = ::poll(fds.data(), fds.size(), tick ? kFallbackPollMs : -1);
            if (r < 0 && errno != EINTR) {
                // Should not happen; avoid a busy loop all the same.
                std::this_thread::sleep_for(std::chrono::milliseconds(kFallbackPollMs));
            }
            if ((fds.back().revents & POLLIN) != 0) {
                eventfd_t value;
                (void)::eventfd_read(wakeFd, &value);
            }
            bool any = false;
            {
                std::lock_guard lock(mutex);
                for (auto& [pid, c] : children) {
                    if (!c.ended && collect(pid, c)) {
                        any = true;
                    }
                }
            }
            if (any) {
                ended.notify_all();
            }
        }
    }
};

ChildWatcher::ChildWatcher() : state_(new State) {
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread([s = state_] { s->run(); }).detach();
}

ChildWatcher& ChildWatcher::instance() {
    // Never destroyed: the detached thread uses the state until the process ends.
    static ChildWatcher* watcher = new ChildWatcher();
    return *watcher;
}

void ChildWatcher::adopt(pid_t pid) {
    // Through syscall(2): the glibc wrapper's header lacks C linkage in some releases. A pidfd is
    // close-on-exec by definition; without one (an old kernel) the watcher polls for the child.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    {
        std::lock_guard lock(state_->mutex);
        Child& c = state_->children[pid];
        if (c.pidfd >= 0) {
            ::close(c.pidfd); // an old record of a reused pid
        }
        c = Child{};
        c.pidfd = fd;
        c.sequence = ++state_->sequence;
        state_->forgetOld();
    }
    if (state_->wakeFd >= 0) {
        (void)::eventfd_write(state_->wakeFd, 1);
    }
}

WaitResult ChildWatcher::wait(pid_t pid, std::int32_t timeoutMs) {
    std::unique_lock lock(state_->mutex);
    auto lookup = [&]() -> Child* {
        auto it = state_->children.find(pid);
        return it == state_->children.end() || it->second.reported ? nullptr : &it->second;
    };
    Child* child = lookup();
    if (child == nullptr) {
        return WaitResult::Failed;
    }
    if (!state_->collect(pid, *child)) {
        auto done = [&] {
            Child* c = lookup();
            return c == nullptr || c->ended;
        };
        if (timeoutMs < 0) {
            state_->ended.wait(lock, done);
        } else if (!state_->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
            return WaitResult::TimedOut;
        }
        child = lookup();
        if (child == nullptr) {
            return WaitResult::Failed; // another wait saw the end first
        }
    }
    child->reported = true;
    return WaitResult::Ended;
}

std::optional<int> ChildWatcher::exitCode(pid_t pid) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->children.find(pid);
    if (it == state_->children.end() || !state_->collect(pid, it->second)) {
        return std::nullopt;
    }
    return it->second.code;
}

void ChildWatcher::signalGroup(pid_t pid, int signal) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->children.find(pid);
    if (it == state_->children.end() || state_->collect(pid, it->second)) {
        return;
    }
    // Not collected: the child, at least a zombie, still holds its pid and its group's id.
    ::kill(-pid, signal);
}

} // namespace platform
