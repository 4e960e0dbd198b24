#pragma once
// Writes the image of a live SQLite database into a region of an open file, with SQLite's online
// backup API: the destination of the backup is a small SQLite VFS whose one file is the bytes of
// the region, so the image is written once, straight into the backup file, and no temporary copy
// is made. The checksum of backup_format.h is computed by a second thread while the pages arrive.

#include <cstdint>
#include <stdexcept>

#include "platform/core/error.h"
#include "platform/sql/backup_format.h"

struct sqlite3;

namespace platform::sql {

// A failure while writing the image: `osError` is the errno of a failed write or read of the
// region, and the number that errno maps to (errorFromErrno); 0 and 57 "Device I/O error" when SQLite
// failed for another reason. The description holds what failed.
class ImageWriteError : public Error {
public:
    ImageWriteError(int osError, const std::string& what)
        : Error(osError != 0 ? errorFromErrno(osError).number() : kDeviceIOError, what), osError_(osError) {}
    int osError() const { return osError_; }

private:
    int osError_;
};

struct ImageResult {
    std::uint64_t size = 0;
    Digest checksum{};
};

// Copies database "main" of `source` as of one moment (one read transaction: other connections may
// go on writing in WAL mode; in rollback mode they wait) into `fd` from byte `offset` on, and
// returns the image's size and checksum. Waits up to `busyTimeoutMs` for a lock on the source.
// The region's bytes beyond `offset` are overwritten; nothing before it is touched. The file's data
// is flushed to the device (fdatasync) before the call returns, while the last pieces are hashed.
// Raises ImageWriteError.
ImageResult writeBackupImage(sqlite3* source, int fd, std::uint64_t offset, int busyTimeoutMs = 60000);

} // namespace platform::sql
