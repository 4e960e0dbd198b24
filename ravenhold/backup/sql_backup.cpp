#include "ravenhold/backup/sql_backup.h"

#include <chrono>
#include <string>

#include "platform/core/error.h"
#include "ravenhold/backup/run_context.h"
#include "ravenhold/backup/step_table.h"
#include "ravenhold/program.h"

namespace ravenhold {

namespace sql = platform::sql;

void DmoServer::Connect() {
    sql::LoginOptions login;
    login.server = "(local)";
    login.integratedSecurity = true;
    login.loginTimeout = std::chrono::seconds(15);
    session_ = server_.connect(login);
}

void DmoServer::SQLBackup(std::string_view database, std::string_view file) {
    if (!session_) {
        platform::raise(sql::kDmoNotConnected, sql::kDmoNotConnectedText);
    }
    session_->backupDatabase(database, file);
}

namespace {

platform::FileSystem& files(RunContext& run) {
    return run.program().machine().files();
}

// Deletes an old backup file, read-only or not, so that the new backup is the file's only set.
void deleteOldBackup(RunContext& run, const std::string& file) {
    if (run.test([&] { return files(run).fileExists(file); })) {
        run.attempt([&] { files(run).deleteFile(file, true); });
    }
}

// Copies a local backup file into the target and deletes the local one; each failure is reported
// on its own and the next operation still runs. A local file that could not be copied is the only
// copy of the new backup, so it is kept; its deletion is still attempted when it is not there (a
// backup that was never written), and fails with a line of its own.
void moveToTarget(RunContext& run, const std::string& local, const std::string& moved) {
    const bool copied = run.attempt([&] { files(run).copyFile(local, moved, true, run.copyObserver()); });
    bool removeLocal = copied;
    if (!copied) {
        // When in doubt, the file is kept.
        run.attemptQuietly([&] { removeLocal = !files(run).fileExists(local); });
    }
    if (removeLocal) {
        run.attempt([&] { files(run).deleteFile(local, true); });
    }
}

} // namespace

void BackupSqlDatabases(RunContext& run) {
    // The choices as the window holds them when the step begins.
    const BackupOptions options = run.options();
    const bool twoHop = options.UseTwoHopMethod;
    const std::string sqlDirectory = twoHop ? options.LocalBackupPath : run.target();

    // The backups the run must end with in the target, whichever way they get there.
    run.expect(backup_part::kDatabases, run.target() + kKovraDBBackupFile);
    if (options.IncludeReportsData) {
        run.expect(backup_part::kDatabases, run.target() + kReportDBBackupFile);
    }

    // Both, whether or not ReportDB is backed up this time.
    deleteOldBackup(run, sqlDirectory + kKovraDBBackupFile);
    deleteOldBackup(run, sqlDirectory + kReportDBBackupFile);

    // Progress box 5 has been checked and the window repainted by the run.
    run.log("    Backing up KovraDB SQL table to: " + sqlDirectory);
    {
        DmoServer server(run.program().sqlServer());
        run.attempt([&] { server.Connect(); });
        run.attempt([&] { server.SQLBackup(kKovraDBEntry.hostPart, sqlDirectory + kKovraDBBackupFile); });
        run.wrote(sqlDirectory + kKovraDBBackupFile);

        if (options.IncludeReportsData) {
            run.log("    Backing up ReportDB SQL table to: " + sqlDirectory);
            run.setProgress(ProgressBox::ReportDB);
            run.attempt(
                [&] { server.SQLBackup(kReportDBEntry.hostPart, sqlDirectory + kReportDBBackupFile); });
            run.wrote(sqlDirectory + kReportDBBackupFile);
        } else {
            run.log("    User elected to skip backup of reportDB");
        }
        // Releasing the server object ends the connection.
    }

    if (!twoHop) {
        return;
    }
    run.log("    Moving SQL backup files from local directory to target directory.");
    // Not tested first: a missing file is reported by the copy and the delete, and the line that
    // follows is written all the same.
    moveToTarget(run, sqlDirectory + kKovraDBMovedFile, run.target() + kKovraDBMovedFile);
    run.log("    KovraBackup.SQL file moved to target directory, local copy removed.");

    const std::string localReport = sqlDirectory + kReportDBMovedFile;
    if (run.test([&] { return files(run).fileExists(localReport); })) {
        run.log("    Moving Report backup files from local directory to target directory.");
        moveToTarget(run, localReport, run.target() + kReportDBMovedFile);
        run.log("    ReportDBBackup.sql file moved to target directory, local copy removed.");
    }
}

void InstallSqlBackup(CaptureSteps& steps) {
    steps.backupDatabases = BackupSqlDatabases;
}

} // namespace ravenhold
