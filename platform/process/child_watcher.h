#pragma once
// The children started by the process facility, for the whole process (a pid belongs to the
// process, not to one Processes object). A watcher thread polls a pidfd of every running child and
// reaps it the moment it ends, so that no child stays a zombie whether it is waited for or not;
// waits are answered from the table it keeps.

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "platform/process/processes.h"

namespace platform {

class ChildWatcher {
public:
    // The one watcher of this process (its thread starts with the first child).
    static ChildWatcher& instance();

    // Takes charge of a child just spawned by this process.
    void adopt(pid_t pid);

    // See Processes::wait and Processes::exitCode.
    WaitResult wait(pid_t pid, std::int32_t timeoutMs);
    std::optional<int> exitCode(pid_t pid);
    // Sends `signal` to the process group led by the child `pid`, unless the child has ended and
    // been collected (its pid, and with it the group's id, may belong to someone else by then).
    void signalGroup(pid_t pid, int signal);

private:
    ChildWatcher();
    struct State;
    State* state_; // never freed: the thread may outlive static destruction
};

} // namespace platform
