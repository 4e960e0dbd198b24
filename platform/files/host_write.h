#pragma once
// Opening a host file for writing without following a final symbolic link: the one way every writer
// of a host path opens what it creates or overwrites (the file system of the machine, the database
// backups, the certificate store, the profile writer, the logs, the export program). A backup target
// may sit on a share where anyone may plant a link, a FIFO or a device under a name the programs
// write; such an entry is replaced by a new regular file, so the program still writes its own file,
// nothing the entry led to is opened or changed, and no open waits on a FIFO.
//
// Threads: no state; calls may run on several threads at once.

#include <sys/types.h>

#include <filesystem>

namespace platform {

enum class HostWrite {
    Truncate, // the file's contents are replaced
    Append,   // every write goes to its end
    Keep,     // opened as it is, positioned at its start
};

// New files are owner-only: a backup holds the host's secrets and its subscribers' messages.
constexpr mode_t kOwnerOnlyFile = 0600;
constexpr mode_t kOwnerOnlyFolder = 0700;

// Opens the entry `name` of the open folder `dir` (AT_FDCWD: `name` is a path) for writing, read and
// write when `readToo`. A regular file is opened as `how` says; a missing entry is created with
// `mode`; a symbolic link (dangling or not, to a file or a folder), FIFO, socket or device is removed
// (the entry itself) and a new regular file created with `mode` in its place. Returns a blocking,
// close-on-exec descriptor of a regular file, or -1 with errno set: EISDIR for a folder, the host's
// errno otherwise (ENOENT when a folder on the way is missing).
int openForWritingAt(int dir, const char* name, HostWrite how, mode_t mode = kOwnerOnlyFile,
                     bool readToo = false);

// The same for a host path; raises platform::Error naming the path (the errno mapping of
// errorFromErrno; 76 when a folder on the way is missing). The caller owns the descriptor.
int openHostForWriting(const std::filesystem::path& file, HostWrite how, mode_t mode = kOwnerOnlyFile,
                       bool readToo = false);

// Removes a symbolic link, FIFO, socket or device at `file` (the entry, never what it leads to), so
// that a writer that opens the name itself (a database library) creates a new regular file there. A
// regular file, a folder or nothing there is left as it is. Raises platform::Error when the entry
// cannot be removed.
void removeUnlessRegular(const std::filesystem::path& file);

} // namespace platform
