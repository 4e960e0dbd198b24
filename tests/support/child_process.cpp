/*
 * Takes a child process from its start to the collection of its exit status. startChild gives a
 * process number that belongs to the caller, who passes it on to waitChild or stopChild; both poll
 * against a deadline and fall back on SIGKILL, so no child is left uncollected. The value -1
 * stands for "no child" throughout, which lets runChild join start and wait without a check
 * between them.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace testing_support {

namespace {

// The display names are matched with their "=", so a longer name that begins alike is kept;
// RAVENHOLD_ is a bare prefix and takes out the whole group.
bool keptFromTest(const std::string& entry) {
    return entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
           entry.rfind("RAVENHOLD_", 0) != 0;
}

// The result points into `texts`, which must outlive it and stay unchanged. The null at the end is
// how exec-style calls find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

ChildOptions onMachine(const std::filesystem::path& machineDir, const std::filesystem::path& errorsFile) {
    ChildOptions options;
    options.environment.push_back("RAVENHOLD_MACHINE=" + machineDir.string());
    options.errorsFile = errorsFile;
    return options;
}

pid_t startChild(const std::vector<std::string>& arguments, const ChildOptions& options) {
    if (arguments.empty()) {
        return -1;
    }
    std::vector<std::string> args = arguments;
    std::vector<std::string> env;
    if (options.inherit) {
        for (char** e = environ; *e != nullptr; ++e) {
            if (keptFromTest(*e)) {
                env.emplace_back(*e);
            }
        }
    }
    // Added after the filter, so a RAVENHOLD_MACHINE from onMachine reaches the child although an
    // inherited one does not.
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    // Taken only once both lists are complete: adding to a vector may move its strings and leave
    // the pointers dangling.
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, options.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!options.errorsFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, options.errorsFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    // posix_spawn does not search PATH, and it reports failure by its return value, not by -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitChild(pid_t pid, std::chrono::milliseconds limit) {
    if (pid <= 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        // No such child, for instance because it was already collected.
        if (done < 0) {
            return -1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An exit code of 4 gives 4; a child killed at the limit gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void stopChild(pid_t pid, std::chrono::milliseconds grace) {
    // Must come before the signals: kill with -1 would reach every process the user may signal.
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        if (done == pid || done < 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

int runChild(const std::vector<std::string>& arguments, const ChildOptions& options,
             std::chrono::milliseconds limit) {
    return waitChild(startChild(arguments, options), limit);
}

} // namespace testing_support
