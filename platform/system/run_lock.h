#pragma once
// One backup (or restore) at a time on a machine, and no verify beside either. A run holds an
// advisory lock on the file "run.lock" in the machine directory while it works: a backup or a
// restore exclusively, a verify shared (verifies may run together, since they only read). The lock
// is an open-file-description lock (fcntl F_OFD_SETLK on the file's first byte): it belongs to the
// open descriptor, so the end of the process gives it up however the process ends (a killed run
// leaves nothing that blocks the next one), and whether it is held can be asked without taking it.
// Each holder writes a line into the file with what it is, its process id and the time it started,
// so that a run that finds the lock taken can say who holds it; the lines are changed only under a
// second lock on the file's second byte.
//
// Threads: a RunLock may be taken and released on any thread; one object is not shared.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Who holds the lock, as the holder wrote it.
struct RunLockHolder {
    std::string purpose;   // "backup", "restore", "verify"; empty when the holder had not written it yet
    long processId = 0;    // 0 when the holder had not written it yet
    std::string startedAt; // the holder's own text, e.g. its general date and time

    // "A restore is already running on this machine (process 12, started 12/3/2008 3:40:00 PM)";
    // without a record "A backup, restore or verify is already running on this machine".
    std::string alreadyRunning() const;
};

enum class RunLockMode {
    Exclusive, // a backup or a restore: nobody else
    Shared,    // a verify: other verifies may hold it too
};

class RunLock {
public:
    // Takes the machine's lock in `mode` without waiting, recording `purpose` and `startedAt`.
    // Returns the held lock, or nullptr after filling `holder` (one of the holders) when another
    // process, or another RunLock of this one, holds it in a mode that excludes `mode`. Raises
    // platform::Error when the lock file cannot be opened (76 for a machine directory that is gone,
    // 70 when it may not be written) or the lock cannot be asked for (the errno mapping).
    static std::unique_ptr<RunLock> tryTake(const std::filesystem::path& machineDirectory,
                                            std::string_view startedAt, RunLockHolder& holder,
                                            RunLockMode mode = RunLockMode::Exclusive,
                                            std::string_view purpose = "backup");
    ~RunLock(); // release()
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Removes this holder's line from the record (the whole record when no other holder is left)
    // and gives the lock up. Does nothing the second time; never raises.
    void release();

    // The record of the first holder, read without touching the run lock: processId 0 when the
    // record is empty (a holder clears its line when it releases the lock). A holder that was killed
    // leaves its line behind, naming a process that is gone.
    static RunLockHolder recordedHolder(const std::filesystem::path& machineDirectory);

    // The holder when a process holds the lock now (asked without taking it), nullopt when the
    // lock is free or there is no lock file; a holder whose line is not written yet has processId
    // 0. A task runner asks it whether a refused run met another run. Never raises.
    static std::optional<RunLockHolder> liveHolder(const std::filesystem::path& machineDirectory);

    // The lock file of a machine.
    static std::filesystem::path file(const std::filesystem::path& machineDirectory);

private:
    RunLock(int fd, std::string line) : fd_(fd), line_(std::move(line)) {}
    int fd_;
    std::string line_; // this holder's line in the record
};

} // namespace platform
