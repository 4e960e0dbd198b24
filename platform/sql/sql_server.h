#pragma once
// The machine's SQL Server: the host server keeps its data in SQL Server databases on the same
// machine ("KovraDB", "ReportDB"). The programs use it in two ways, and this facility offers both:
//
//  * read-only queries, as the programs made them through ADO and the ODBC "SQL Server" driver:
//    open a connection from a connection string, run a statement, read its rows once from the
//    first to the last, columns by name (SqlServer::openConnection);
//  * full database backups, as the programs made them through SQL-DMO: connect to the local
//    server "(local)" with integrated security, then back a database up into a file that the
//    database service writes itself (SqlServer::connect, ServerSession::backupDatabase).
//
// Two realisations, chosen by the machine's machine.ini (section [sql], see makeSqlServer):
//  * embedded (default): each database is a SQLite file kept by the machine, by default
//    <machine>/sql/<Name>.sqlite, names matched without regard to letter case; backups are made
//    with SQLite's online backup API into the backup container format of backup_format.h;
//  * a real SQL Server through ODBC (unixODBC): queries and T-SQL "BACKUP DATABASE".
//
// Failures raise platform::Error with the number and description the Windows libraries give.
// Numbers chosen here (COM status codes as the negative numbers Visual Basic shows):
//
//   Queries (ADO over ODBC):
//     kAdoProviderError -2147467259 (0x80004005): the connection cannot be opened: server stopped
//         "[Microsoft][ODBC SQL Server Driver][DBNETLIB]SQL Server does not exist or access denied.",
//         unknown database "[Microsoft][ODBC SQL Server Driver][SQL Server]Cannot open database
//         requested in login 'X'. Login fails.", another driver than "SQL Server" "[Microsoft][ODBC
//         Driver Manager] Data source name not found and no default driver specified"; with a real
//         server, the driver's own diagnostic text.
//     kAdoNoSuchObject -2147217865 (0x80040E37): "[Microsoft][ODBC SQL Server Driver][SQL Server]
//         Invalid object name 'X'." (a table or view the database does not have).
//     kAdoCommandError -2147217900 (0x80040E14): any other statement failure; "...Invalid column
//         name 'X'." for a missing column, otherwise the prefix and the engine's own text. A statement
//         that would write is refused with this number (the connections are read-only).
//     kAdoItemNotFound 3265 "Item cannot be found in the collection corresponding to the requested
//         name or ordinal." (a field name the row does not have).
//     kAdoNoCurrentRecord 3021 "Either BOF or EOF is True, or the current record has been deleted.
//         Requested operation requires a current record." (reading or moving past the last row).
//     94 "Invalid use of Null" (Value::text or Value::number of a null field).
//
//   Backups (SQL-DMO): vbObjectError (-2147221504) plus the SQL Server message number, as SQL-DMO
//   reports server errors:
//     kDmoServerNotFound (+17): connection failure, "[DBNETLIB][ConnectionOpen (Connect()).]SQL
//         Server does not exist or access denied." (server stopped, or not the local server).
//     kDmoUnknownDatabase (+911): "[Microsoft][ODBC SQL Server Driver][SQL Server]Could not locate
//         entry in sysdatabases for database 'X'. No entry found with that name. Make sure that the
//         name is entered correctly."
//     kDmoCannotOpenBackupDevice (+3201): "[Microsoft][ODBC SQL Server Driver][SQL Server]Cannot
//         open backup device 'PATH'. Operating system error N(TEXT)." with the Windows error the
//         service met: 5 "Access is denied." (a share, a drive the service cannot reach, a read-only
//         file, a folder), 3 "The system cannot find the path specified." (missing folder or drive),
//         123 "The filename, directory name, or volume label syntax is incorrect." (not an
//         absolute path).
//     kDmoBackupWriteFailed (+3202): "[Microsoft][ODBC SQL Server Driver][SQL Server]Write on 'PATH'
//         failed: 112(There is not enough space on the disk.)." or 1117 (an I/O device error).
//     kDmoBackupTerminated (+3013): "[Microsoft][ODBC SQL Server Driver][SQL Server]BACKUP DATABASE
//         is terminating abnormally. " and the engine's reason, for a failure that is not a write
//         of the backup file (the database file cannot be read, a lock is not granted in time).
//     kDmoMediaIncorrectlyFormed (+3241): "[Microsoft][ODBC SQL Server Driver][SQL Server]The media
//         family on device 'PATH' is incorrectly formed. SQL Server cannot process this media
//         family." (the target exists but is not a backup file of this format, or ends with a set
//         left incomplete by an interrupted backup; the file is not changed).
//     kDmoNotConnected: "[SQL-DMO]This operation requires a connected SQLServer object." — not
//         raised here (a ServerSession exists only once connected); for callers that keep a server
//         object whose Connect failed and still call it, as the management library did.
//   With a real SQL Server, the number is vbObjectError plus the server's native error number and
//   the description the driver's diagnostic text.
//
// Threads: each object is used by one thread at a time. makeSqlServer's Paths must outlive the server, and
// the connections, sessions and rows it hands out must not outlive it; other arguments are used only during
// the call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {
struct MachineConfig;
class Paths;
} // namespace platform

namespace platform::sql {

inline constexpr long kAdoProviderError = -2147467259; // 0x80004005
inline constexpr long kAdoCommandError = -2147217900;  // 0x80040E14
inline constexpr long kAdoNoSuchObject = -2147217865;  // 0x80040E37
inline constexpr long kAdoItemNotFound = 3265;
inline constexpr long kAdoNoCurrentRecord = 3021;
inline constexpr long kInvalidUseOfNull = 94;

inline constexpr long kVbObjectError = -2147221504; // 0x80040000
inline constexpr long kDmoServerNotFound = kVbObjectError + 17;
inline constexpr long kDmoUnknownDatabase = kVbObjectError + 911;
inline constexpr long kDmoCannotOpenBackupDevice = kVbObjectError + 3201;
inline constexpr long kDmoBackupWriteFailed = kVbObjectError + 3202;
inline constexpr long kDmoBackupTerminated = kVbObjectError + 3013;
inline constexpr long kDmoMediaIncorrectlyFormed = kVbObjectError + 3241;
inline constexpr long kDmoNotConnected = kVbObjectError + 0x5000 + 3; // SQL-DMO "invalid context" category
inline constexpr const char* kDmoNotConnectedText =
    "[SQL-DMO]This operation requires a connected SQLServer object.";

// One field of a row: null, a whole number, a real number or a text, as the column holds it.
class Value {
public:
    Value() = default; // null
    explicit Value(std::int64_t n) : v_(n) {}
    explicit Value(double d) : v_(d) {}
    explicit Value(std::string s) : v_(std::move(s)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    bool isNumber() const {
        return std::holds_alternative<std::int64_t>(v_) || std::holds_alternative<double>(v_);
    }

    // The field as text, as Visual Basic converts a field value to a String: numbers in their
    // shortest form ("1", "2.5"). Raises 94 "Invalid use of Null" for null.
    std::string text() const;
    // The text, or `fallback` for null.
    std::string textOr(std::string fallback) const;
    // The field as a number; a text is converted when it reads as a number, otherwise 13 "Type
    // mismatch". Raises 94 for null.
    double number() const;

    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, std::int64_t, double, std::string> v_;
};

// The rows of one statement, read forward once (a read-only cursor). A fresh result stands on its
// first row, or at the end when there is none.
class Rows {
public:
    virtual ~Rows() = default;
    // True when there is no current row (no rows at all, or moved past the last).
    virtual bool eof() const = 0;
    // To the next row. Raises 3021 when already at the end; an engine failure while reading raises
    // kAdoCommandError and leaves the cursor at the end (so a reading loop cannot repeat it).
    virtual void moveNext() = 0;
    // A field of the current row by column name, without regard to letter case. Raises 3265 for a
    // name the statement does not return and 3021 when there is no current row.
    virtual Value field(std::string_view column) const = 0;
    // Column names as the statement returns them.
    virtual std::vector<std::string> columns() const = 0;
};

// An open, read-only connection to one database.
class Connection {
public:
    virtual ~Connection() = default;
    // Runs a statement (used as it stands) and returns its rows. Raises kAdoNoSuchObject or
    // kAdoCommandError when the statement cannot run; a statement that writes is refused with
    // kAdoCommandError and changes nothing. The connection stays usable after a failed statement.
    // Rows may be read after further statements were run; they must not outlive the connection.
    virtual std::unique_ptr<Rows> execute(std::string_view statement) = 0;
};

// A connection of the management library to a server (the SQL-DMO SQLServer object after Connect).
class ServerSession {
public:
    virtual ~ServerSession() = default;
    // A full backup of database `database` (name without regard to letter case) written by the
    // database service into `windowsFile`, a Windows path as the service sees it. The backup is
    // APPENDED to the file as a new backup set (the media is not initialised): a new file holds one
    // set, an existing backup file one more. The backup is consistent while the database is in use
    // (other connections may write meanwhile; the set holds the database as of one moment). The call
    // returns when the file is written and flushed to the device.
    // On failure nothing of the new set remains: the file keeps its earlier sets, and a file that
    // the call created is removed again; one of the kDmo... errors above is raised.
    virtual void backupDatabase(std::string_view database, std::string_view windowsFile) = 0;

    // Replaces database `database` (created when it does not exist) by the last complete backup set of
    // `windowsFile` that holds it, read by the database service (a Windows path as the service sees
    // it). The set's checksum is verified before anything is replaced; the replacement is made in one
    // step. On failure the database stays as it was and kDmoCannotOpenBackupDevice (file not there or
    // not readable), kDmoMediaIncorrectlyFormed (no complete set of the database, or one that fails
    // its checksum) or kDmoBackupTerminated (anything else) is raised.
    virtual void restoreDatabase(std::string_view database, std::string_view windowsFile) = 0;
};

// How to log in (the SQL-DMO server object's properties). Only integrated security is supported:
// the Windows account of the running process; a login name and password are ignored.
struct LoginOptions {
    std::string server = "(local)";
    bool integratedSecurity = true;
    std::chrono::seconds loginTimeout{15};
};

class SqlServer {
public:
    virtual ~SqlServer() = default;

    // ADO Connection.Open. `connectionString` is a list of "key=value" pairs separated by ";", values
    // in braces allowed ("Driver={SQL Server};server=;database=KovraDb"), keys without regard to
    // case. Driver must be "SQL Server"; an empty server, "(local)", ".", "localhost" or the
    // machine's computer name are the local server; the database name is matched without regard to
    // letter case (KovraDb is KovraDB). Raises kAdoProviderError (see above) when the connection
    // cannot be opened; the login waits at most 15 seconds.
    virtual std::unique_ptr<Connection> openConnection(std::string_view connectionString) = 0;

    // SQL-DMO SQLServer.Connect. Raises kDmoServerNotFound when the server is stopped, not the
    // local one, or does not answer within the login time-out.
    virtual std::unique_ptr<ServerSession> connect(const LoginOptions& login) = 0;
};

// The machine's SQL Server as machine.ini describes it:
//
//   [sql]
//   state = running            ; "stopped": every connection fails as with a stopped service (also
//                              ;   with odbc set)
//   data = sql                 ; folder of the embedded databases, relative to the machine directory
//                              ;   or absolute; database X is the file X.sqlite in it (any case)
//   unreachable_drives = D E   ; drive letters the database service cannot write to (backup targets
//                              ;   there fail with operating system error 5)
//   service_reaches_shares = no ; whether the service may write to UNC paths mapped in [shares];
//                              ;   by default it may not (it runs without network credentials)
//   odbc =                     ; an ODBC connection string of a real SQL Server; when set, queries
//                              ;   and backups go there (see odbc_server.h)
//
// `paths` maps the backup targets to host paths (the service uses the machine's drives and
// shares). `now` stamps backup sets (the machine's clock). Raises platform::MachineError for a
// malformed [sql] section. Both objects must outlive the result.
std::unique_ptr<SqlServer> makeSqlServer(const MachineConfig& config, const Paths& paths,
                                         std::function<std::chrono::system_clock::time_point()> now);

// Forwarding wrappers: tests derive from them to inject faults in one call.
class SqlServerWrapper : public SqlServer {
public:
    explicit SqlServerWrapper(SqlServer& target) : target_(target) {}
    std::unique_ptr<Connection> openConnection(std::string_view s) override {
        return target_.openConnection(s);
    }
    std::unique_ptr<ServerSession> connect(const LoginOptions& l) override { return target_.connect(l); }

protected:
    SqlServer& target_;
};

class ConnectionWrapper : public Connection {
public:
    explicit ConnectionWrapper(std::unique_ptr<Connection> target) : target_(std::move(target)) {}
    std::unique_ptr<Rows> execute(std::string_view s) override { return target_->execute(s); }

protected:
    std::unique_ptr<Connection> target_;
};

class ServerSessionWrapper : public ServerSession {
public:
    explicit ServerSessionWrapper(std::unique_ptr<ServerSession> target) : target_(std::move(target)) {}
    void backupDatabase(std::string_view d, std::string_view f) override { target_->backupDatabase(d, f); }
    void restoreDatabase(std::string_view d, std::string_view f) override { target_->restoreDatabase(d, f); }

protected:
    std::unique_ptr<ServerSession> target_;
};

class RowsWrapper : public Rows {
public:
    explicit RowsWrapper(std::unique_ptr<Rows> target) : target_(std::move(target)) {}
    bool eof() const override { return target_->eof(); }
    void moveNext() override { target_->moveNext(); }
    Value field(std::string_view c) const override { return target_->field(c); }
    std::vector<std::string> columns() const override { return target_->columns(); }

protected:
    std::unique_ptr<Rows> target_;
};

} // namespace platform::sql
