#pragma once
// Step 7 of the backup run: full backups of the host server's SQL Server databases, KovraDB always
// and ReportDB when chosen, written by the database service itself into the SQL directory: the
// target directory, or with the "two hop" method the local directory as entered (no backslash is
// added; the names are glued to it), from which the files are then moved into the target.
//
// A backup is appended to its file as a new backup set, so the old files are deleted first. Every
// operation runs under the run's failure rule: a failed connection gives one error line, and each
// backup attempted on the unconnected server then fails with a line of its own; no failure stops
// the run and nothing is retried. A backup that does not reach the target (KovraDB, and ReportDB
// when chosen) leaves the databases missing from the backup, as its manifest says.

#include <memory>
#include <string_view>

#include "platform/sql/sql_server.h"
#include "ravenhold/backup/backup_layout.h"

namespace ravenhold {

class RunContext;
struct CaptureSteps;

// Backup file names as the database service writes them, and as the two-hop move names them (the
// same files: the file system ignores letter case; moved files take the move's spelling).
inline constexpr const char* kKovraDBBackupFile = kKovraDBEntry.name;
inline constexpr const char* kReportDBBackupFile = kReportDBEntry.name;
inline constexpr const char* kKovraDBMovedFile = "KovraDBBackup.sql";
inline constexpr const char* kReportDBMovedFile = "ReportDBBackup.sql";

// The management library's server object: it exists before and whether or not Connect succeeds,
// and a backup asked of it while unconnected fails as the library fails it.
class DmoServer {
public:
    explicit DmoServer(platform::sql::SqlServer& server) : server_(server) {}

    // Login time-out 15 seconds, integrated security, the local server "(local)". Raises the
    // library's error when the connection fails; the object stays unconnected.
    void Connect();
    // A full backup of `database` appended to `file` (a path as the database service sees it).
    // Raises the library's "not connected" error when Connect has not succeeded.
    void SQLBackup(std::string_view database, std::string_view file);

private:
    platform::sql::SqlServer& server_;
    std::unique_ptr<platform::sql::ServerSession> session_;
};

// The step (progress box 5 is checked by the run before it; box 6 here, before ReportDB).
void BackupSqlDatabases(RunContext& run);

// Puts step 7 into the run's capture procedures.
void InstallSqlBackup(CaptureSteps& steps);

} // namespace ravenhold
