#pragma once
// Programs that a test starts as a scheduler or a user would: with the test's environment or one of
// its own, their standard streams into files, and never waited for without end.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct ChildOptions {
    // "NAME=value" entries. With `inherit`, they are added to the test's own environment, from which
    // the display (DISPLAY, WAYLAND_DISPLAY) and every RAVENHOLD_ setting are taken out first, so that
    // the child reaches neither the test's screen nor its machine; without, they are all it gets.
    std::vector<std::string> environment;
    bool inherit = true;
    std::filesystem::path errorsFile; // standard error; empty: the test's own
    std::filesystem::path outputFile; // standard output; empty: the test's own
};

// The test's environment with RAVENHOLD_MACHINE naming `machineDir`; standard error into `errorsFile`
// when one is given.
ChildOptions onMachine(const std::filesystem::path& machineDir, const std::filesystem::path& errorsFile = {});

// Starts `arguments[0]` (a path) with the arguments; -1 when it cannot be started.
pid_t startChild(const std::vector<std::string>& arguments, const ChildOptions& options = {});

// Waits for a started child. A child that runs longer than `limit` is killed (SIGKILL). Gives its
// exit code, 128 + the signal's number when a signal ended it, or -1 for no child (pid -1).
int waitChild(pid_t pid, std::chrono::milliseconds limit = std::chrono::minutes(5));

// Ends a server that a test started: SIGTERM, then SIGKILL when it has not ended within `grace`.
// Nothing happens for pid -1.
void stopChild(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

// Starts and waits.
int runChild(const std::vector<std::string>& arguments, const ChildOptions& options = {},
             std::chrono::milliseconds limit = std::chrono::minutes(5));

} // namespace testing_support
