#pragma once
// The backup file written by the embedded database service: a sequence of backup sets, each one
// full backup of one database, appended one after the other (a file that was not deleted before a
// run grows by one set, as a SQL Server backup device does when its media is not initialised).
//
// A backup set is a header followed directly by the image: the bytes of a SQLite database file
// holding the database as of the moment of the backup. All numbers little-endian.
//
//   offset  size  field
//        0     8  magic "RHSQLBK\x1a"
//        8     4  format version, 1
//       12     4  header length H in bytes (this table, name included); the image starts at H
//       16     4  state: 1 complete; 0 while being written (a set left so by a crash is incomplete
//                 and ends the readable part of the file)
//       20     4  checksum piece size P (1048576)
//       24     8  image size in bytes
//       32     8  time of the backup, seconds since 1970-01-01 00:00:00 UTC
//       40    32  checksum: SHA-256 over the concatenated SHA-256 digests of the image's consecutive
//                 pieces of P bytes (the last one may be shorter; an empty image has no pieces).
//                 Pieces are hashed independently so that the digest can be computed while the
//                 image is still being written, in whatever order the pages arrive.
//       72     2  length N of the database name
//       74     N  the database name, UTF-8, as the backup was asked for
//     74+N   ...  zero padding up to H (H is a multiple of 512)
//
// Readers check the magic, the version and the header length before anything else and stream the
// image; no whole set is held in memory.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/sha256.h"

namespace platform::sql {

inline constexpr char kBackupMagic[8] = {'R', 'H', 'S', 'Q', 'L', 'B', 'K', '\x1a'};
inline constexpr std::uint32_t kBackupFormatVersion = 1;
inline constexpr std::uint32_t kChecksumPieceSize = 1u << 20;

using Digest = Sha256Digest;
using platform::hexDigest;
using platform::Sha256;
using platform::sha256;

struct BackupSetHeader {
    std::uint32_t headerLength = 0;
    bool complete = false;
    std::uint32_t pieceSize = kChecksumPieceSize;
    std::uint64_t imageSize = 0;
    std::int64_t time = 0; // seconds since the epoch, UTC
    Digest checksum{};
    std::string database;
};

// The encoded header (length a multiple of 512) and its parse. parseBackupSetHeader reads from
// `bytes` (at least the first 512 bytes of a set, or all of them when the file is shorter) and
// returns false when they are not a header of this format; `needed` then tells nothing. When the
// header is longer than `bytes`, it returns false and sets `needed` to its length.
std::string encodeBackupSetHeader(const BackupSetHeader& header);
bool parseBackupSetHeader(std::string_view bytes, BackupSetHeader& header, std::size_t* needed = nullptr);

// Incremental checksum of an image whose bytes arrive in order (readers, restores).
class ImageChecksum {
public:
    explicit ImageChecksum(std::uint32_t pieceSize = kChecksumPieceSize);
    void update(std::string_view bytes);
    Digest finish();

private:
    std::uint32_t pieceSize_;
    std::uint32_t inPiece_ = 0;
    Sha256 piece_;
    std::vector<Digest> digests_;
};

// SHA-256 of the concatenation of digests (the final step of the checksum).
Digest sha256OfDigests(const std::vector<Digest>& digests);

// One backup set found in a file.
struct BackupSetInfo {
    int number = 0;           // 1 for the first set of the file
    std::uint64_t offset = 0; // of its header
    BackupSetHeader header;
    bool checksumOk = false; // only filled by listBackupSets with verify
};

// The sets of a backup file in order. Stops at the end of the file, at an incomplete set (listed
// with complete = false) or at bytes that are not a set (`trailingGarbage` set). Throws
// std::runtime_error naming the file when it cannot be read. With `verify`, each complete set's
// image is read and its checksum compared.
std::vector<BackupSetInfo> listBackupSets(const std::filesystem::path& file, bool verify,
                                          bool* trailingGarbage = nullptr);

// Checks the backup sets of a file whose bytes are read by someone else, in order, once: each set's
// header and the checksum of its image, without holding more than a header in memory.
class BackupSetStreamCheck {
public:
    struct Result {
        std::vector<BackupSetInfo> sets; // complete and incomplete ones, checksumOk filled
        bool notBackupFile = false;      // the file does not begin with a backup set
        bool endsEarly = false;          // the file ends inside a header or an image
        bool trailingGarbage = false;    // bytes that are no backup set follow the last set
    };
    void update(std::string_view bytes);
    // After the last bytes.
    Result finish();

private:
    void startImage(const BackupSetHeader& header);
    void endImage();

    enum class State { Header, Image, Done } state_ = State::Header;
    std::string header_;
    std::size_t headerWanted_ = 512;
    std::uint64_t offset_ = 0; // of the set being read
    std::uint64_t left_ = 0;   // image bytes still to come
    std::unique_ptr<ImageChecksum> image_;
    Result result_;
};

// Writes set `number` (1-based) of `file` into the SQLite file `out` (replaced when it exists),
// streaming, and verifies the checksum. Throws std::runtime_error with a message for the user: no
// such set, incomplete set, checksum mismatch (then `out` is removed), I/O failure.
void restoreBackupSet(const std::filesystem::path& file, int number, const std::filesystem::path& out);

} // namespace platform::sql
