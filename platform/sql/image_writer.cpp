#include "platform/sql/image_writer.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::sql {

namespace {

constexpr const char* kVfsName = "ravenhold-backup-region";

// The region of the backup file that holds the image, as the destination database sees it, and the
// state that the hashing thread shares with the writer.
struct Region {
    int fd = -1;
    std::uint64_t base = 0;
    int lastErrno = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t size = 0;                // logical size of the image
    std::vector<std::uint32_t> generation; // per checksum piece: bumped by every write into it
    std::vector<std::uint32_t> hashedAt;   // generation a digest was computed at
    std::vector<Digest> digests;
    std::vector<std::uint64_t> hashedLength; // bytes of the piece covered by its digest
    bool writerDone = false;                 // the image is complete: hash everything that is left
    bool finished = false;                   // stop at once (the backup failed)

    void touch(std::uint64_t from, std::uint64_t to) { // with the mutex held
        if (to <= from) {
            return;
        }
        std::size_t last = static_cast<std::size_t>((to - 1) / kChecksumPieceSize);
        if (generation.size() <= last) {
            generation.resize(last + 1, 0);
            hashedAt.resize(last + 1, 0);
            digests.resize(last + 1);
            hashedLength.resize(last + 1, 0);
        }
        for (std::size_t p = static_cast<std::size_t>(from / kChecksumPieceSize); p <= last; ++p) {
            ++generation[p];
        }
    }
};

// Regions by file name, for the VFS's xOpen. Names are unique per backup.
std::mutex registryMutex;
std::map<std::string, Region*>& regions() {
    static std::map<std::string, Region*> map;
    return map;
}

struct RegionFile {
    sqlite3_file base;
    Region* region;
};

Region& regionOf(sqlite3_file* f) {
    return *reinterpret_cast<RegionFile*>(f)->region;
}

int regionClose(sqlite3_file*) {
    return SQLITE_OK;
}

int regionRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    Region& r = regionOf(f);
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(amount)) {
        ssize_t n = ::pread(r.fd, out + done, static_cast<std::size_t>(amount) - done,
                            static_cast<off_t>(r.base + static_cast<std::uint64_t>(offset) + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            r.lastErrno = errno;
            return SQLITE_IOERR_READ;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (done < static_cast<std::size_t>(amount)) {
        std::memset(out + done, 0, static_cast<std::size_t>(amount) - done);
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int regionWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    Region& r = regionOf(f);
    const auto* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(amount)) {
        ssize_t n = ::pwrite(r.fd, in + done, static_cast<std::size_t>(amount) - done,
                             static_cast<off_t>(r.base + static_cast<std::uint64_t>(offset) + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            r.lastErrno = errno;
            return (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) ? SQLITE_FULL : SQLITE_IOERR_WRITE;
        }
        done += static_cast<std::size_t>(n);
    }
    std::uint64_t end = static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(amount);
    bool newPiece = false;
    {
        std::lock_guard lock(r.mutex);
        r.touch(static_cast<std::uint64_t>(offset), end);
        newPiece = end / kChecksumPieceSize > r.size / kChecksumPieceSize;
        r.size = std::max(r.size, end);
    }
    if (newPiece) { // the hasher waits for whole pieces; waking it per page would cost a switch each
        r.changed.notify_one();
    }
    return SQLITE_OK;
}

int regionTruncate(sqlite3_file* f, sqlite3_int64 size) {
    Region& r = regionOf(f);
    if (::ftruncate(r.fd, static_cast<off_t>(r.base + static_cast<std::uint64_t>(size))) != 0) {
        r.lastErrno = errno;
        return SQLITE_IOERR_TRUNCATE;
    }
    std::lock_guard lock(r.mutex);
    auto newSize = static_cast<std::uint64_t>(size);
    if (newSize < r.size) {
        r.touch(newSize, r.size);
    }
    r.size = newSize;
    return SQLITE_OK;
}

int regionSync(sqlite3_file*, int) {
    return SQLITE_OK;
} // the caller syncs the whole file once

int regionFileSize(sqlite3_file* f, sqlite3_int64* size) {
    Region& r = regionOf(f);
    std::lock_guard lock(r.mutex);
    *size = static_cast<sqlite3_int64>(r.size);
    return SQLITE_OK;
}

int regionLock(sqlite3_file*, int) {
    return SQLITE_OK;
} // the backup file is locked by the caller
int regionCheckReservedLock(sqlite3_file*, int* out) {
    *out = 0;
    return SQLITE_OK;
}
int regionFileControl(sqlite3_file*, int, void*) {
    return SQLITE_NOTFOUND;
}
int regionSectorSize(sqlite3_file*) {
    return 4096;
}
int regionDeviceCharacteristics(sqlite3_file*) {
    return SQLITE_IOCAP_POWERSAFE_OVERWRITE;
}

const sqlite3_io_methods kRegionMethods = {
    1,
    regionClose,
    regionRead,
    regionWrite,
    regionTruncate,
    regionSync,
    regionFileSize,
    regionLock,
    regionLock,
    regionCheckReservedLock,
    regionFileControl,
    regionSectorSize,
    regionDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

sqlite3_vfs* defaultVfs() {
    return sqlite3_vfs_find(nullptr);
}

int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    file->pMethods = nullptr;
    if (!name || !(flags & SQLITE_OPEN_MAIN_DB)) {
        return SQLITE_CANTOPEN; // the destination runs without journal and temporary files
    }
    std::lock_guard lock(registryMutex);
    auto it = regions().find(name);
    if (it == regions().end()) {
        return SQLITE_CANTOPEN;
    }
    auto* rf = reinterpret_cast<RegionFile*>(file);
    rf->region = it->second;
    rf->base.pMethods = &kRegionMethods;
    if (outFlags) {
        *outFlags = flags;
    }
    return SQLITE_OK;
}
int vfsDelete(sqlite3_vfs*, const char*, int) {
    return SQLITE_OK;
}
int vfsAccess(sqlite3_vfs*, const char*, int, int* out) {
    *out = 0;
    return SQLITE_OK;
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    sqlite3_snprintf(size, out, "%s", name);
    return SQLITE_OK;
}
void* vfsDlOpen(sqlite3_vfs*, const char*) {
    return nullptr;
}
void vfsDlError(sqlite3_vfs*, int size, char* out) {
    sqlite3_snprintf(size, out, "not supported");
}
void (*vfsDlSym(sqlite3_vfs*, void*, const char*))(void) {
    return nullptr;
}
void vfsDlClose(sqlite3_vfs*, void*) {}
int vfsRandomness(sqlite3_vfs*, int n, char* out) {
    return defaultVfs()->xRandomness(defaultVfs(), n, out);
}
int vfsSleep(sqlite3_vfs*, int us) {
    return defaultVfs()->xSleep(defaultVfs(), us);
}
int vfsCurrentTime(sqlite3_vfs*, double* t) {
    return defaultVfs()->xCurrentTime(defaultVfs(), t);
}
int vfsGetLastError(sqlite3_vfs*, int, char*) {
    return 0;
}

void registerVfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        static sqlite3_vfs vfs{};
        vfs.iVersion = 1;
        vfs.szOsFile = sizeof(RegionFile);
        vfs.mxPathname = 512;
        vfs.zName = kVfsName;
        vfs.xOpen = vfsOpen;
        vfs.xDelete = vfsDelete;
        vfs.xAccess = vfsAccess;
        vfs.xFullPathname = vfsFullPathname;
        vfs.xDlOpen = vfsDlOpen;
        vfs.xDlError = vfsDlError;
        vfs.xDlSym = vfsDlSym;
        vfs.xDlClose = vfsDlClose;
        vfs.xRandomness = vfsRandomness;
        vfs.xSleep = vfsSleep;
        vfs.xCurrentTime = vfsCurrentTime;
        vfs.xGetLastError = vfsGetLastError;
        sqlite3_vfs_register(&vfs, 0);
    });
}

// Hashes piece `p` of the region as it now stands, read in parts small enough to stay in the
// processor's cache between the copy and the hashing. False with errno on a read failure.
bool hashPiece(Region& r, std::size_t p, std::uint64_t length, std::string& buffer, Digest& out) {
    constexpr std::size_t kPart = 128 * 1024;
    buffer.resize(kPart);
    Sha256 sha;
    std::uint64_t start = r.base + p * std::uint64_t{kChecksumPieceSize};
    std::uint64_t done = 0;
    while (done < length) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPart, length - done));
        ssize_t n = ::pread(r.fd, buffer.data(), want, static_cast<off_t>(start + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            r.lastErrno = errno;
            return false;
        }
        if (n == 0) { // the region was truncated meanwhile: zeros, and the final pass hashes it again
            std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(want), '\0');
            n = static_cast<ssize_t>(want);
        }
        sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        done += static_cast<std::uint64_t>(n);
    }
    out = sha.finish();
    return true;
}

// The hashing thread: digests each piece once the writer has moved a whole piece beyond it (pages
// mostly arrive in order), and when the image is complete the rest, while the writer flushes the
// file to the device. A piece written again after it was hashed is hashed again by the final pass.
void hashWhileWriting(Region& r) {
    std::string buffer;
    std::size_t next = 0;
    for (;;) {
        std::uint32_t generation = 0;
        std::uint64_t length = kChecksumPieceSize;
        {
            std::unique_lock lock(r.mutex);
            r.changed.wait(lock, [&] {
                return r.finished || r.writerDone || r.size >= (next + 2) * std::uint64_t{kChecksumPieceSize};
            });
            if (r.finished) {
                return;
            }
            std::uint64_t start = next * std::uint64_t{kChecksumPieceSize};
            if (r.writerDone) {
                if (start >= r.size) {
                    return;
                }
                length = std::min<std::uint64_t>(kChecksumPieceSize, r.size - start);
            }
            generation = r.generation[next];
        }
        Digest d{};
        if (!hashPiece(r, next, length, buffer, d)) {
            return;
        }
        {
            std::lock_guard lock(r.mutex);
            r.digests[next] = d;
            r.hashedAt[next] = generation;
            r.hashedLength[next] = length;
        }
        ++next;
    }
}

std::string sqliteMessage(sqlite3* db, int rc) {
    const char* m = db ? sqlite3_errmsg(db) : nullptr;
    return m ? m : sqlite3_errstr(rc);
}

} // namespace

ImageResult writeBackupImage(sqlite3* source, int fd, std::uint64_t offset, int busyTimeoutMs) {
    registerVfs();
    static std::atomic<unsigned long> counter{0};
    Region region;
    region.fd = fd;
    region.base = offset;
    std::string name = "region-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    {
        std::lock_guard lock(registryMutex);
        regions()[name] = &region;
    }
    std::thread hasher([&region] { hashWhileWriting(region); });
    auto stopHasher = [&](bool completeImage) {
        {
            std::lock_guard lock(region.mutex);
            (completeImage ? region.writerDone : region.finished) = true;
        }
        region.changed.notify_one();
        if (completeImage && ::fdatasync(fd) != 0) { // overlapped with the hashing of the rest
            region.lastErrno = errno;
        }
        if (hasher.joinable()) {
            hasher.join();
        }
        std::lock_guard lock(registryMutex);
        regions().erase(name);
    };

    sqlite3* dest = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kVfsName);
    std::string failure;
    if (rc == SQLITE_OK) {
        rc =
            sqlite3_exec(dest, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source, "main");
        if (!backup) {
            rc = sqlite3_errcode(dest);
        } else {
            // One step: the whole copy in one read transaction of the source, so the image shows
            // the database as of one moment even while others write.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
            for (;;) {
                rc = sqlite3_backup_step(backup, -1);
                if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) &&
                    std::chrono::steady_clock::now() < deadline) {
                    sqlite3_sleep(20);
                    continue;
                }
                break;
            }
            int finishRc = sqlite3_backup_finish(backup);
            if (rc == SQLITE_DONE) {
                rc = finishRc;
            }
        }
    }
    if (rc != SQLITE_OK) {
        failure = sqliteMessage(rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? source : dest, rc);
    }
    if (dest && sqlite3_close(dest) != SQLITE_OK && rc == SQLITE_OK) {
        rc = SQLITE_IOERR;
        failure = "cannot close the backup image";
    }
    stopHasher(rc == SQLITE_OK);
    if (rc != SQLITE_OK) {
        throw ImageWriteError(region.lastErrno, failure);
    }
    if (region.lastErrno != 0) {
        throw ImageWriteError(region.lastErrno, "cannot flush the backup image");
    }

    // Final pass: every piece not hashed yet, or written again after it was hashed.
    ImageResult result;
    result.size = region.size;
    std::size_t pieces =
        static_cast<std::size_t>((region.size + kChecksumPieceSize - 1) / kChecksumPieceSize);
    region.generation.resize(std::max(region.generation.size(), pieces), 0);
    region.hashedAt.resize(region.generation.size(), 0);
    region.hashedLength.resize(region.generation.size(), 0);
    region.digests.resize(region.generation.size());
    std::vector<Digest> digests(pieces);
    std::string buffer;
    for (std::size_t p = 0; p < pieces; ++p) {
        std::uint64_t length =
            std::min<std::uint64_t>(kChecksumPieceSize, region.size - p * std::uint64_t{kChecksumPieceSize});
        bool current = region.hashedLength[p] == length && region.hashedAt[p] == region.generation[p] &&
                       region.generation[p] != 0;
        if (current) {
            digests[p] = region.digests[p];
        } else if (!hashPiece(region, p, length, buffer, digests[p])) {
            throw ImageWriteError(region.lastErrno, "cannot read back the backup image");
        }
    }
    result.checksum = sha256OfDigests(digests);
    return result;
}

} // namespace platform::sql
