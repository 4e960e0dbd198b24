#include "platform/sql/backup_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "platform/files/host_write.h"

namespace platform::sql {

namespace {

constexpr std::size_t kFixedPart = 74;
constexpr std::size_t kHeaderAlign = 512;
constexpr std::size_t kStreamBuffer = 1u << 20;

void put32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
}
void put64(std::string& out, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
}
std::uint32_t get32(std::string_view in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    }
    return v;
}
std::uint64_t get64(std::string_view in, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    }
    return v;
}

std::runtime_error fileError(const std::filesystem::path& file, const std::string& what) {
    return std::runtime_error(file.string() + ": " + what);
}

// Reads up to `n` bytes at the current position; fewer only at the end of the file.
std::string readSome(std::ifstream& in, std::size_t n) {
    std::string buf(n, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(n));
    buf.resize(static_cast<std::size_t>(in.gcount()));
    return buf;
}

} // namespace

std::string encodeBackupSetHeader(const BackupSetHeader& h) {
    std::size_t length = (kFixedPart + h.database.size() + kHeaderAlign - 1) / kHeaderAlign * kHeaderAlign;
    std::string out(length, '\0');
    std::memcpy(out.data(), kBackupMagic, 8);
    put32(out, 8, kBackupFormatVersion);
    put32(out, 12, static_cast<std::uint32_t>(length));
    put32(out, 16, h.complete ? 1 : 0);
    put32(out, 20, h.pieceSize);
    put64(out, 24, h.imageSize);
    put64(out, 32, static_cast<std::uint64_t>(h.time));
    std::memcpy(out.data() + 40, h.checksum.data(), 32);
    out[72] = static_cast<char>(h.database.size() & 0xff);
    out[73] = static_cast<char>((h.database.size() >> 8) & 0xff);
    std::memcpy(out.data() + kFixedPart, h.database.data(), h.database.size());
    return out;
}

bool parseBackupSetHeader(std::string_view bytes, BackupSetHeader& h, std::size_t* needed) {
    if (bytes.size() < kFixedPart || std::memcmp(bytes.data(), kBackupMagic, 8) != 0 ||
        get32(bytes, 8) != kBackupFormatVersion) {
        return false;
    }
    std::uint32_t length = get32(bytes, 12);
    std::size_t nameLength =
        static_cast<unsigned char>(bytes[72]) | (static_cast<unsigned char>(bytes[73]) << 8);
    if (length % kHeaderAlign != 0 || length < kFixedPart + nameLength) {
        return false;
    }
    if (bytes.size() < length) {
        if (needed) {
            *needed = length;
        }
        return false;
    }
    std::uint32_t state = get32(bytes, 16);
    std::uint32_t piece = get32(bytes, 20);
    if (state > 1 || piece == 0) {
        return false;
    }
    h.headerLength = length;
    h.complete = state == 1;
    h.pieceSize = piece;
    h.imageSize = get64(bytes, 24);
    h.time = static_cast<std::int64_t>(get64(bytes, 32));
    std::memcpy(h.checksum.data(), bytes.data() + 40, 32);
    h.database.assign(bytes.data() + kFixedPart, nameLength);
    return true;
}

Digest sha256OfDigests(const std::vector<Digest>& digests) {
    Sha256 s;
    for (const Digest& d : digests) {
        s.update(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    }
    return s.finish();
}

ImageChecksum::ImageChecksum(std::uint32_t pieceSize) : pieceSize_(pieceSize) {}

void ImageChecksum::update(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t take = std::min<std::size_t>(bytes.size(), pieceSize_ - inPiece_);
        piece_.update(bytes.substr(0, take));
        inPiece_ += static_cast<std::uint32_t>(take);
        bytes.remove_prefix(take);
        if (inPiece_ == pieceSize_) {
            digests_.push_back(piece_.finish());
            inPiece_ = 0;
        }
    }
}

Digest ImageChecksum::finish() {
    if (inPiece_ > 0) {
        digests_.push_back(piece_.finish());
        inPiece_ = 0;
    }
    Digest d = sha256OfDigests(digests_);
    digests_.clear();
    return d;
}

namespace {

// Reads the header at `offset`; false at the end of the file or for bytes that are not a header.
bool readHeaderAt(std::ifstream& in, std::uint64_t offset, BackupSetHeader& h) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    std::string first = readSome(in, kHeaderAlign);
    std::size_t needed = 0;
    if (parseBackupSetHeader(first, h, &needed)) {
        return true;
    }
    if (needed == 0 || needed > (1u << 20)) {
        return false;
    }
    first += readSome(in, needed - first.size());
    return parseBackupSetHeader(first, h);
}

// Streams `size` image bytes from the current position into `sink`, returning their checksum;
// false when the file ends early.
bool streamImage(std::ifstream& in, const BackupSetHeader& h, Digest& checksum,
                 const std::function<void(std::string_view)>& sink) {
    ImageChecksum sum(h.pieceSize);
    std::uint64_t left = h.imageSize;
    while (left > 0) {
        std::string chunk =
            readSome(in, static_cast<std::size_t>(std::min<std::uint64_t>(left, kStreamBuffer)));
        if (chunk.empty()) {
            return false;
        }
        sum.update(chunk);
        if (sink) {
            sink(chunk);
        }
        left -= chunk.size();
    }
    checksum = sum.finish();
    return true;
}

} // namespace

std::vector<BackupSetInfo> listBackupSets(const std::filesystem::path& file, bool verify,
                                          bool* trailingGarbage) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw fileError(file, "cannot open the backup file");
    }
    std::error_code ec;
    std::uint64_t fileSize = std::filesystem::file_size(file, ec);
    if (ec) {
        throw fileError(file, "cannot read the backup file");
    }
    if (trailingGarbage) {
        *trailingGarbage = false;
    }
    std::vector<BackupSetInfo> sets;
    std::uint64_t offset = 0;
    while (offset < fileSize) {
        BackupSetInfo info;
        if (!readHeaderAt(in, offset, info.header)) {
            if (trailingGarbage) {
                *trailingGarbage = true;
            }
            break;
        }
        info.number = static_cast<int>(sets.size()) + 1;
        info.offset = offset;
        std::uint64_t end = offset + info.header.headerLength + info.header.imageSize;
        if (!info.header.complete || end > fileSize) {
            info.header.complete = false;
            sets.push_back(info);
            break;
        }
        if (verify) {
            Digest sum{};
            in.clear();
            in.seekg(static_cast<std::streamoff>(offset + info.header.headerLength));
            info.checksumOk = streamImage(in, info.header, sum, {}) && sum == info.header.checksum;
        }
        sets.push_back(info);
        offset = end;
    }
    return sets;
}

void BackupSetStreamCheck::update(std::string_view bytes) {
    while (!bytes.empty() && state_ != State::Done) {
        if (state_ == State::Image) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
            image_->update(bytes.substr(0, take));
            left_ -= take;
            bytes.remove_prefix(take);
            if (left_ == 0) {
                endImage();
            }
            continue;
        }
        // A header: its first 512 bytes, then as many as it says it holds.
        const std::size_t take = std::min(bytes.size(), headerWanted_ - header_.size());
        header_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (header_.size() < headerWanted_) {
            continue;
        }
        BackupSetHeader header;
        std::size_t needed = 0;
        if (parseBackupSetHeader(header_, header, &needed)) {
            startImage(header);
        } else if (needed > header_.size() && needed <= (1u << 20)) {
            headerWanted_ = needed;
        } else {
            (result_.sets.empty() ? result_.notBackupFile : result_.trailingGarbage) = true;
            state_ = State::Done;
        }
    }
}

void BackupSetStreamCheck::startImage(const BackupSetHeader& header) {
    BackupSetInfo info;
    info.header = header;
    info.number = static_cast<int>(result_.sets.size()) + 1;
    info.offset = offset_;
    offset_ += header.headerLength;
    header_.clear();
    headerWanted_ = kHeaderAlign;
    result_.sets.push_back(info);
    if (!header.complete) {
        // An incomplete set ends the readable part of the file.
        state_ = State::Done;
        return;
    }
    left_ = header.imageSize;
    image_ = std::make_unique<ImageChecksum>(header.pieceSize);
    state_ = State::Image;
    if (left_ == 0) {
        endImage();
    }
}

void BackupSetStreamCheck::endImage() {
    BackupSetInfo& set = result_.sets.back();
    set.checksumOk = image_->finish() == set.header.checksum;
    offset_ += set.header.imageSize;
    image_.reset();
    state_ = State::Header;
}

BackupSetStreamCheck::Result BackupSetStreamCheck::finish() {
    if (state_ == State::Image) {
        result_.endsEarly = true;
    } else if (state_ == State::Header && !header_.empty()) {
        // The beginning of a header that the file cut off, or bytes of something else.
        const std::size_t n = std::min<std::size_t>(header_.size(), sizeof kBackupMagic);
        if (std::memcmp(header_.data(), kBackupMagic, n) == 0) {
            result_.endsEarly = true;
        } else {
            (result_.sets.empty() ? result_.notBackupFile : result_.trailingGarbage) = true;
        }
    } else if (state_ == State::Header && result_.sets.empty()) {
        result_.notBackupFile = true; // an empty file
    }
    state_ = State::Done;
    return std::move(result_);
}

void restoreBackupSet(const std::filesystem::path& file, int number, const std::filesystem::path& out) {
    std::vector<BackupSetInfo> sets = listBackupSets(file, false);
    if (number < 1 || number > static_cast<int>(sets.size())) {
        throw fileError(file, "there is no backup set " + std::to_string(number) + " (the file holds " +
                                  std::to_string(sets.size()) + ")");
    }
    const BackupSetInfo& set = sets[static_cast<std::size_t>(number - 1)];
    if (!set.header.complete) {
        throw fileError(file, "backup set " + std::to_string(number) + " is incomplete");
    }

    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw fileError(file, "cannot open the backup file");
    }
    in.seekg(static_cast<std::streamoff>(set.offset + set.header.headerLength));
    std::error_code ec;
    std::filesystem::remove(out, ec);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        std::filesystem::remove(out.string() + suffix, ec);
    }
    // Never through a link planted in the database's place (see openForWritingAt).
    const int fd = openForWritingAt(AT_FDCWD, out.c_str(), HostWrite::Truncate);
    if (fd < 0) {
        throw fileError(out, "cannot create the file");
    }
    Digest sum{};
    bool written = true;
    bool whole = streamImage(in, set.header, sum, [&](std::string_view bytes) {
        while (written && !bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            written = n > 0;
            if (written) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
        }
    });
    written = ::close(fd) == 0 && written;
    if (!whole || !written) {
        std::filesystem::remove(out, ec);
        throw fileError(whole ? out : file, whole ? "cannot write the file" : "the backup file ends early");
    }
    if (sum != set.header.checksum) {
        std::filesystem::remove(out, ec);
        throw fileError(file, "backup set " + std::to_string(number) + " is damaged: checksum mismatch");
    }
}

} // namespace platform::sql
