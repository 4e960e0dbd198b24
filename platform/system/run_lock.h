#pragma once
// One backup (or verify, or restore) at a time on a machine. A run holds an exclusive advisory
// lock (flock) on the file "run.lock" in the machine directory while it works; the lock belongs to
// the open descriptor, so the end of the process gives it up however the process ends (a killed
// run leaves nothing that blocks the next one). The holder writes its process id and the time it
// started into the file, so that a run that finds the lock taken can say who holds it.
//
// Threads: a RunLock may be taken and released on any thread; one object is not shared.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Who holds the lock, as the holder wrote it.
struct RunLockHolder {
    long processId = 0;    // 0 when the holder had not written it yet
    std::string startedAt; // the holder's own text, e.g. its general date and time
};

class RunLock {
public:
    // Takes the machine's lock without waiting. Returns the held lock, or nullptr after filling
    // `holder` when another process holds it. Raises platform::Error when the lock file cannot be
    // opened (76 for a machine directory that is gone, 70 when it may not be written).
    static std::unique_ptr<RunLock> tryTake(const std::filesystem::path& machineDirectory,
                                            std::string_view startedAt, RunLockHolder& holder);
    ~RunLock(); // clears the holder's record and releases the lock
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // The record of the holder, read without touching the lock: processId 0 when the lock is free
    // (a holder clears its record when it releases the lock). A holder that was killed leaves its
    // record behind, naming a process that is gone. A task runner asks it whether a refused run met
    // another backup.
    static RunLockHolder recordedHolder(const std::filesystem::path& machineDirectory);

    // The lock file of a machine.
    static std::filesystem::path file(const std::filesystem::path& machineDirectory);

private:
    explicit RunLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace platform
