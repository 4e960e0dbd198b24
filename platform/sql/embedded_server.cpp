#include "platform/sql/embedded_server.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/files/host_write.h"
#include "platform/sql/backup_format.h"
#include "platform/sql/forward_rows.h"
#include "platform/sql/image_writer.h"
#include "platform/sql/tsql.h"

namespace platform::sql {

namespace fs = std::filesystem;

namespace {

const std::string kOdbcPrefix = "[Microsoft][ODBC SQL Server Driver][SQL Server]";
const std::string kNoServerAdo =
    "[Microsoft][ODBC SQL Server Driver][DBNETLIB]SQL Server does not exist or access denied.";
const std::string kNoServerDmo =
    "[DBNETLIB][ConnectionOpen (Connect()).]SQL Server does not exist or access denied.";

// ---- Queries ---------------------------------------------------------------------------------

Value columnValue(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
        return Value();
    case SQLITE_INTEGER:
        return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(stmt, i));
    default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        return Value(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    }
}

[[noreturn]] void raiseStatementError(const std::string& message) {
    auto quoted = [&](std::string_view prefix) { return "'" + message.substr(prefix.size()) + "'"; };
    if (message.rfind("no such table: ", 0) == 0) {
        raise(kAdoNoSuchObject, kOdbcPrefix + "Invalid object name " + quoted("no such table: ") + ".");
    }
    if (message.rfind("no such column: ", 0) == 0) {
        raise(kAdoCommandError, kOdbcPrefix + "Invalid column name " + quoted("no such column: ") + ".");
    }
    raise(kAdoCommandError, kOdbcPrefix + message);
}

class SqliteRows : public ForwardRows {
public:
    SqliteRows(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {
        for (int i = 0, n = sqlite3_column_count(stmt_); i < n; ++i) {
            const char* name = sqlite3_column_name(stmt_, i);
            names_.emplace_back(name ? name : "");
        }
        advance();
    }
    ~SqliteRows() override { sqlite3_finalize(stmt_); }

private:
    void advance() override {
        current_.clear();
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            for (int i = 0; i < static_cast<int>(names_.size()); ++i) {
                current_.push_back(columnValue(stmt_, i));
            }
            eof_ = false;
            return;
        }
        eof_ = true;
        if (rc != SQLITE_DONE) {
            raiseStatementError(sqlite3_errmsg(db_));
        }
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class SqliteConnection : public Connection {
public:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    ~SqliteConnection() override { sqlite3_close_v2(db_); }

    std::unique_ptr<Rows> execute(std::string_view statement) override {
        sqlite3_stmt* stmt = nullptr;
        int rc =
            sqlite3_prepare_v2(db_, statement.data(), static_cast<int>(statement.size()), &stmt, nullptr);
        if (rc != SQLITE_OK) {
            std::string message = sqlite3_errmsg(db_);
            sqlite3_finalize(stmt);
            raiseStatementError(message);
        }
        if (!stmt) {
            raise(kAdoCommandError, kOdbcPrefix + "The statement is empty.");
        }
        if (!sqlite3_stmt_readonly(stmt)) {
            sqlite3_finalize(stmt);
            raise(kAdoCommandError, kOdbcPrefix + "The connection is read-only; the statement was not run.");
        }
        return std::make_unique<SqliteRows>(db_, stmt); // owns stmt from here, even when the first step fails
    }

private:
    sqlite3* db_;
};

// ---- Backups ---------------------------------------------------------------------------------

std::string osErrorText(int code) {
    switch (code) {
    case 3:
        return "The system cannot find the path specified.";
    case 5:
        return "Access is denied.";
    case 53:
        return "The network path was not found.";
    case 112:
        return "There is not enough space on the disk.";
    case 123:
        return "The filename, directory name, or volume label syntax is incorrect.";
    default:
        return "The request could not be performed because of an I/O device error.";
    }
}

int windowsErrorOf(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return 5;
    case ENOENT:
    case ENOTDIR:
        return 3;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return 112;
    case ENAMETOOLONG:
    case EINVAL:
        return 123;
    default:
        return 1117;
    }
}

[[noreturn]] void raiseCannotOpen(std::string_view file, int osError) {
    raise(kDmoCannotOpenBackupDevice, kOdbcPrefix + "Cannot open backup device '" + std::string(file) +
                                          "'. Operating system error " + std::to_string(osError) + "(" +
                                          osErrorText(osError) + ").");
}

[[noreturn]] void raiseWriteFailed(std::string_view file, int osError) {
    raise(kDmoBackupWriteFailed, kOdbcPrefix + "Write on '" + std::string(file) + "' failed: " +
                                     std::to_string(osError) + "(" + osErrorText(osError) + ").");
}

bool writeAllAt(int fd, const std::string& bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

struct DbCloser {
    sqlite3* db = nullptr;
    ~DbCloser() { sqlite3_close_v2(db); }
};

class EmbeddedServer;

class EmbeddedSession : public ServerSession {
public:
    explicit EmbeddedSession(EmbeddedServer& server) : server_(server) {}
    void backupDatabase(std::string_view database, std::string_view windowsFile) override;
    void restoreDatabase(std::string_view database, std::string_view windowsFile) override;

private:
    EmbeddedServer& server_;
};

class EmbeddedServer : public SqlServer {
public:
    EmbeddedServer(SqlSettings settings, const Paths& paths,
                   std::function<std::chrono::system_clock::time_point()> now)
        : settings_(std::move(settings)), paths_(paths), now_(std::move(now)) {}

    std::unique_ptr<Connection> openConnection(std::string_view connectionString) override {
        const ConnectionStringPairs pairs = parseSqlServerConnectionString(connectionString);
        std::string server = connectionStringValue(pairs, "Server").value_or("");
        if (!settings_.running || !isLocalServerName(server, settings_.computerName)) {
            raise(kAdoProviderError, kNoServerAdo);
        }
        std::string database = connectionStringValue(pairs, "Database").value_or("master");
        fs::path file = findDatabaseFile(settings_.dataFolder, database);
        sqlite3* db = nullptr;
        if (file.empty() || sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                            nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db);
            raise(kAdoProviderError,
                  kOdbcPrefix + "Cannot open database requested in login '" + database + "'. Login fails.");
        }
        sqlite3_busy_timeout(db, 15000);
        sqlite3_exec(db, "PRAGMA query_only=1;", nullptr, nullptr, nullptr);
        return std::make_unique<SqliteConnection>(db);
    }

    std::unique_ptr<ServerSession> connect(const LoginOptions& login) override {
        if (!settings_.running || !isLocalServerName(login.server, settings_.computerName)) {
            raise(kDmoServerNotFound, kNoServerDmo);
        }
        return std::make_unique<EmbeddedSession>(*this);
    }

    // The host file the service writes for a Windows path, or the error the service meets.
    fs::path serviceTarget(std::string_view windowsFile) const {
        if (Paths::isUnc(windowsFile)) {
            if (!settings_.serviceReachesShares) {
                raiseCannotOpen(windowsFile, 5);
            }
        } else {
            auto drive = Paths::driveOf(windowsFile);
            if (!drive || windowsFile.size() < 3 || (windowsFile[2] != '\\' && windowsFile[2] != '/')) {
                raiseCannotOpen(windowsFile, 123);
            }
            if (settings_.unreachableDrives.count(*drive)) {
                raiseCannotOpen(windowsFile, 5);
            }
        }
        fs::path host;
        try {
            host = paths_.toHost(windowsFile);
        } catch (const Error& e) {
            raiseCannotOpen(windowsFile, e.number() == kBadFileNameOrNumber ? 123
                                         : Paths::isUnc(windowsFile)        ? 53
                                                                            : 3);
        }
        std::error_code ec;
        if (!fs::is_directory(host.parent_path(), ec)) {
            raiseCannotOpen(windowsFile, 3);
        }
        return host;
    }

    const SqlSettings& settings() const { return settings_; }
    std::chrono::system_clock::time_point now() const { return now_(); }

private:
    SqlSettings settings_;
    const Paths& paths_;
    std::function<std::chrono::system_clock::time_point()> now_;
};

void EmbeddedSession::restoreDatabase(std::string_view database, std::string_view windowsFile) {
    const fs::path file = server_.serviceTarget(windowsFile);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        raiseCannotOpen(windowsFile, 2);
    }
    std::vector<BackupSetInfo> sets;
    try {
        sets = listBackupSets(file, false);
    } catch (const std::runtime_error&) {
        raiseCannotOpen(windowsFile, 5);
    }
    int number = 0;
    for (const BackupSetInfo& set : sets) {
        if (set.header.complete && equalsNoCase(set.header.database, database)) {
            number = set.number;
        }
    }
    if (number == 0) {
        raise(kDmoMediaIncorrectlyFormed, kOdbcPrefix + "The backup set on '" + std::string(windowsFile) +
                                              "' holds no complete backup of database '" +
                                              std::string(database) +
                                              "'. RESTORE DATABASE is terminating abnormally.");
    }
    const fs::path& folder = server_.settings().dataFolder;
    fs::path live = findDatabaseFile(folder, database);
    if (live.empty()) {
        live = folder / (std::string(database) + ".sqlite");
    }
    const fs::path incoming = live.string() + ".restoring";
    try {
        fs::create_directories(folder);
        restoreBackupSet(file, number, incoming);
    } catch (const std::exception& e) {
        fs::remove(incoming, ec);
        const bool damaged = std::string(e.what()).find("checksum") != std::string::npos;
        raise(damaged ? kDmoMediaIncorrectlyFormed : kDmoBackupTerminated,
              kOdbcPrefix + "RESTORE DATABASE is terminating abnormally. " + e.what());
    }
    // The journal files of the old database belong to it alone.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        fs::remove(live.string() + suffix, ec);
    }
    if (::rename(incoming.c_str(), live.c_str()) != 0) {
        const int err = errno;
        fs::remove(incoming, ec);
        raise(kDmoBackupTerminated, kOdbcPrefix + "RESTORE DATABASE is terminating abnormally. " +
                                        std::generic_category().message(err));
    }
}

void EmbeddedSession::backupDatabase(std::string_view database, std::string_view windowsFile) {
    fs::path source = findDatabaseFile(server_.settings().dataFolder, database);
    if (source.empty()) {
        raise(kDmoUnknownDatabase,
              kOdbcPrefix + "Could not locate entry in sysdatabases for database '" + std::string(database) +
                  "'. No entry found with that name. Make sure that the name is entered correctly.");
    }
    fs::path target = server_.serviceTarget(windowsFile);

    // The service honours the read-only attribute (the owner-write bit) as Windows does, also here
    // where the process may run as root. The entry itself decides: a link, FIFO or device in the
    // file's place is replaced by a new file (see openForWritingAt), never written through.
    struct stat st {};
    const bool present = ::lstat(target.c_str(), &st) == 0;
    if (present && (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)))) {
        raiseCannotOpen(windowsFile, 5);
    }
    const bool existed = present && S_ISREG(st.st_mode);

    // One writer per backup file: a second backup waits its turn. A file that a failed backup
    // removed while this one waited is opened afresh.
    FdCloser file{-1};
    struct stat current {};
    for (;;) {
        file.fd = openForWritingAt(AT_FDCWD, target.c_str(), HostWrite::Keep, kOwnerOnlyFile, true);
        if (file.fd < 0) {
            raiseCannotOpen(windowsFile, windowsErrorOf(errno));
        }
        ::flock(file.fd, LOCK_EX);
        struct stat named {};
        ::fstat(file.fd, &current);
        if (::lstat(target.c_str(), &named) == 0 && named.st_ino == current.st_ino &&
            named.st_dev == current.st_dev) {
            break;
        }
        ::close(file.fd);
    }
    auto base = static_cast<std::uint64_t>(current.st_size);
    bool created = !existed && base == 0;
    auto removeCreated = [&] {
        if (created) {
            ::unlink(target.c_str());
        }
    };

    // Appending: the file must be a sequence of complete sets of this format (or empty).
    if (base > 0) {
        bool garbage = false;
        std::vector<BackupSetInfo> sets;
        try {
            sets = listBackupSets(target, false, &garbage);
        } catch (const std::exception&) {
            raiseCannotOpen(windowsFile, 5);
        }
        if (garbage || sets.empty() || !sets.back().header.complete) {
            raise(kDmoMediaIncorrectlyFormed,
                  kOdbcPrefix + "The media family on device '" + std::string(windowsFile) +
                      "' is incorrectly formed. SQL Server cannot process this media family.");
        }
    }

    BackupSetHeader header;
    header.database = std::string(database);
    header.time = std::chrono::duration_cast<std::chrono::seconds>(server_.now().time_since_epoch()).count();
    std::string placeholder = encodeBackupSetHeader(header);
    header.headerLength = static_cast<std::uint32_t>(placeholder.size());

    auto fail = [&](int err) {
        // Nothing of the new set stays: back to the earlier sets, or no file at all.
        if (::ftruncate(file.fd, static_cast<off_t>(base)) == 0) {
            ::fdatasync(file.fd);
        }
        removeCreated();
        raiseWriteFailed(windowsFile, windowsErrorOf(err));
    };
    if (!writeAllAt(file.fd, placeholder, base)) {
        fail(errno);
    }

    DbCloser src;
    if (sqlite3_open_v2(source.c_str(), &src.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::string message = src.db ? sqlite3_errmsg(src.db) : "cannot open the database";
        ::ftruncate(file.fd, static_cast<off_t>(base));
        removeCreated();
        raise(kDmoBackupTerminated, kOdbcPrefix + "BACKUP DATABASE is terminating abnormally. " + message);
    }
    sqlite3_busy_timeout(src.db, 60000);

    ImageResult image;
    try {
        image = writeBackupImage(src.db, file.fd, base + header.headerLength);
    } catch (const ImageWriteError& e) {
        if (e.osError() != 0) {
            fail(e.osError());
        }
        ::ftruncate(file.fd, static_cast<off_t>(base));
        removeCreated();
        raise(kDmoBackupTerminated, kOdbcPrefix + "BACKUP DATABASE is terminating abnormally. " + e.what());
    }

    header.complete = true;
    header.imageSize = image.size;
    header.checksum = image.checksum;
    std::string finalHeader = encodeBackupSetHeader(header);
    // The image is on the device (writeBackupImage flushed it) before the header declares it complete.
    if (!writeAllAt(file.fd, finalHeader, base) || ::fdatasync(file.fd) != 0) {
        fail(errno);
    }
}

} // namespace

fs::path findDatabaseFile(const fs::path& folder, std::string_view name) {
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) {
        return {};
    }
    std::string wanted = std::string(name) + ".sqlite";
    std::error_code ec;
    std::vector<fs::path> matches;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && equalsNoCase(it->path().filename().string(), wanted)) {
            matches.push_back(it->path());
        }
    }
    if (matches.empty()) {
        return {};
    }
    std::sort(matches.begin(), matches.end());
    return matches.front();
}

std::unique_ptr<SqlServer> makeEmbeddedSqlServer(SqlSettings settings, const Paths& paths,
                                                 std::function<std::chrono::system_clock::time_point()> now) {
    return std::make_unique<EmbeddedServer>(std::move(settings), paths, std::move(now));
}

} // namespace platform::sql
