// Step 7 of the backup run: the database backups, directly and through the two-hop local directory,
// against the machine's embedded database service.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/core/text.h"
#include "platform/sql/backup_format.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/backup/sql_backup.h"
#include "tests/ravenhold/backup/capture_fixture.h"
#include "tests/support/fault_injection.h"

namespace capture_test {
namespace {

namespace fs = std::filesystem;
namespace sql = platform::sql;
using namespace ravenhold;

// The database as the service keeps it, and the sets of a backup file restored beside it.
class SqlBackupTest : public CaptureFixture {
protected:
    // The text holds extra machine settings; the derived fixtures use it to stop the database
    // service or to cut it off from a drive.
    explicit SqlBackupTest(const std::string& ini = "") : CaptureFixture(ini) {}
    // Lays the databases but starts no backup: each test first sets its choices, such as
    // includeReports, twoHop and localPath, and then calls run().
    void SetUp() override { layDatabases(); }

    fs::path database(const std::string& name) const { return temp_.dir() / "sql" / (name + ".sqlite"); }

    // Checks that `file` holds `sets` complete sets of `name`, and that the last one restores to a
    // sound copy of the database as it is now.
    void expectBackupOf(const fs::path& file, const std::string& name, std::size_t sets = 1) {
        // A fatal check in a helper leaves the helper, not the calling test, so the checks after
        // the call still run.
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        const auto list = sql::listBackupSets(file, true);
        ASSERT_EQ(list.size(), sets) << file;
        for (const auto& set : list) {
            EXPECT_TRUE(set.header.complete && set.checksumOk) << file;
            EXPECT_EQ(set.header.database, name);
        }
        const fs::path restored = temp_.dir() / ("restored-" + name + ".sqlite");
        // Sets are numbered from 1, so the expected count is also the number of the last set: with
        // two sets, set 2 is restored.
        sql::restoreBackupSet(file, static_cast<int>(sets), restored);
        EXPECT_EQ(integrityCheck(restored), "ok");
        // The dumps compare contents, not file bytes. The live database is read at this moment, so
        // a test must call this before it changes the database again.
        EXPECT_EQ(databaseDump(restored), databaseDump(database(name)));
        // Lets a test check the same database twice without meeting the earlier restored copy.
        fs::remove(restored);
    }

    // Names of the files directly in a host folder.
    static std::vector<std::string> filesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.is_regular_file()) {
                names.push_back(e.path().filename().string());
            }
        }
        // Directory iteration has no fixed order; sorting lets tests compare the whole list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Element 0 belongs to KovraDB and element 1 to ReportDB; tests pick them by index. Each line is
// logged before its backup is tried, so it is expected in failing runs too.
const std::vector<std::string> kDirectLines = {
    "    Backing up KovraDB SQL table to: D:\\Backup\\",
    "    Backing up ReportDB SQL table to: D:\\Backup\\",
};

TEST_F(SqlBackupTest, BothDatabasesIntoTheTarget) {
    includeReports = true;
    RunContext& r = run();
    BackupSqlDatabases(r);

    EXPECT_EQ(stepLines(), kDirectLines);
    EXPECT_EQ(errorCount(), 0);
    EXPECT_EQ(window().chkBackingUpReportDBSQL.value(), 1);
    expectBackupOf(target("KovraDBBackUp.sql"), "KovraDB");
    expectBackupOf(target("ReportDBBackUp.sql"), "ReportDB");
    // Comparing the complete listing also shows that the step leaves no other file in the target.
    EXPECT_EQ(filesIn(target()), (std::vector<std::string>{"KovraDBBackUp.sql", "ReportDBBackUp.sql"}));
}

TEST_F(SqlBackupTest, OldFilesAreReplacedAndAnUnchosenReportDbFileIsDeletedAllTheSame) {
    // Old backup files, one of them read-only: each run leaves one set per file.
    includeReports = true;
    // The first run leaves both files in the target, so the second has a ReportDB file to delete
    // although that database is no longer chosen.
    BackupSqlDatabases(run());
    // The read-only mark must not stop the deletion: the second run is expected to log no error
    // and to leave a new file with a single set.
    makeReadOnly(target("KovraDBBackUp.sql"));
    // The name merely begins like a backup file's, so this file would be lost if the old files
    // were deleted by too wide a pattern.
    write(target("KovraDBBackUp.sql.keep"), "not ours");

    includeReports = false;
    BackupSqlDatabases(run());

    // These are the lines of the second run alone; deleting the old files adds none.
    EXPECT_EQ(stepLines(),
              (std::vector<std::string>{kDirectLines[0], "    User elected to skip backup of reportDB"}));
    EXPECT_EQ(errorCount(), 0);
    EXPECT_EQ(window().chkBackingUpReportDBSQL.value(), 0);
    expectBackupOf(target("KovraDBBackUp.sql"), "KovraDB");
    EXPECT_FALSE(fs::exists(target("ReportDBBackUp.sql")));
    EXPECT_TRUE(fs::exists(target("KovraDBBackUp.sql.keep")));
}

// --- Two hop ------------------------------------------------------------------------------------------

struct TwoHopCase {
    const char* name;
    const char* local;
    bool reports;
    const char* localFolder; // host folder, relative to drive C, where the service writes
    const char* localPrefix; // what the local names are glued to
};

// Each case runs the same test with another local path or choice of databases, on top of the
// database checks of SqlBackupTest.
class TwoHop : public SqlBackupTest, public ::testing::WithParamInterface<TwoHopCase> {};

TEST_P(TwoHop, FilesAreWrittenLocallyThenMovedIntoTheTarget) {
    const TwoHopCase& c = GetParam();
    // An empty localFolder stands for the root of drive C, where the files land when the path has
    // no closing backslash.
    fs::create_directories(onC(c.localFolder));
    // An old ReportDB backup in the local directory goes in any case.
    write(onC(c.localFolder) / (std::string(c.localPrefix) + "ReportDBBackUp.sql"), "old");
    twoHop = true;
    localPath = c.local;
    includeReports = c.reports;

    BackupSqlDatabases(run());

    const std::string local = c.local;
    // The log repeats the local path just as it was given, without a file name, so the glued names
    // do not show in it.
    std::vector<std::string> lines = {"    Backing up KovraDB SQL table to: " + local};
    if (c.reports) {
        lines.push_back("    Backing up ReportDB SQL table to: " + local);
    } else {
        lines.push_back("    User elected to skip backup of reportDB");
    }
    lines.push_back("    Moving SQL backup files from local directory to target directory.");
    // The file names in the moved lines are fixed wording: the file is KovraDBBackUp.sql locally
    // and KovraDBBackup.sql in the target, and the line spells it in neither way.
    lines.push_back("    KovraBackup.SQL file moved to target directory, local copy removed.");
    if (c.reports) {
        lines.push_back("    Moving Report backup files from local directory to target directory.");
        lines.push_back("    ReportDBBackup.sql file moved to target directory, local copy removed.");
    }
    EXPECT_EQ(stepLines(), lines);
    EXPECT_EQ(errorCount(), 0);

    // Moved files take the move's spelling; nothing is left locally.
    expectBackupOf(target("KovraDBBackup.sql"), "KovraDB");
    if (c.reports) {
        expectBackupOf(target("ReportDBBackup.sql"), "ReportDB");
        EXPECT_EQ(filesIn(target()), (std::vector<std::string>{"KovraDBBackup.sql", "ReportDBBackup.sql"}));
    } else {
        EXPECT_EQ(filesIn(target()), (std::vector<std::string>{"KovraDBBackup.sql"}));
    }
    // The folder may hold other files, above all when it is the root of drive C, so names are
    // searched instead of expecting an empty list. Ignoring case catches both spellings, and
    // searching inside the name allows for the "Temp" prefix.
    for (const auto& name : filesIn(onC(c.localFolder))) {
        EXPECT_FALSE(platform::containsNoCase(name, "BackUp.sql")) << name;
    }
}

// The case's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Capture, TwoHop,
    ::testing::Values(TwoHopCase{"WithReportDb", "C:\\Temp\\", true, "Temp", ""},
                      TwoHopCase{"WithoutReportDb", "C:\\Temp\\", false, "Temp", ""},
                      // The names are glued to "Temp": C:\TempKovraDBBackUp.sql.
                      TwoHopCase{"LocalPathWithoutBackslash", "C:\\Temp", true, "", "Temp"}),
    [](const ::testing::TestParamInfo<TwoHopCase>& c) { return std::string(c.param.name); });

// --- A service that cannot be reached or cannot write ------------------------------------------------

class StoppedServer : public SqlBackupTest {
protected:
    StoppedServer() : SqlBackupTest("[sql]\nstate = stopped\n") {}
};

TEST_F(StoppedServer, ConnectionFailsOnceAndEachBackupFailsOnItsOwn) {
    includeReports = true;
    BackupSqlDatabases(run());
    const std::string refused =
        failureLine("[DBNETLIB][ConnectionOpen (Connect()).]SQL Server does not exist or access denied.",
                    sql::kDmoServerNotFound);
    const std::string unconnected = failureLine(sql::kDmoNotConnectedText, sql::kDmoNotConnected);
    // The connection is tried once, before the first backup, and its refusal is not repeated for
    // ReportDB. That makes three errors: one refusal and one unconnected failure for each
    // database.
    EXPECT_EQ(stepLines(), (std::vector<std::string>{kDirectLines[0], refused, unconnected, kDirectLines[1],
                                                     unconnected}));
    EXPECT_EQ(errorCount(), 3);
    EXPECT_TRUE(filesIn(target()).empty());
}

TEST_F(StoppedServer, WithTwoHopTheMissingFileAddsTwoLinesAndTheMovedLineStays) {
    fs::create_directories(onC("Temp"));
    twoHop = true;
    localPath = "C:\\Temp\\";
    BackupSqlDatabases(run());
    const std::string refused =
        failureLine("[DBNETLIB][ConnectionOpen (Connect()).]SQL Server does not exist or access denied.",
                    sql::kDmoServerNotFound);
    const std::string unconnected = failureLine(sql::kDmoNotConnectedText, sql::kDmoNotConnected);
    const std::string notFound = failureLine("File not found", 53);
    // Four errors: the refused connection, the unconnected backup and two for the file that was
    // never written. ReportDB is not chosen, so no lines about moving it follow.
    EXPECT_EQ(stepLines(),
              (std::vector<std::string>{
                  "    Backing up KovraDB SQL table to: C:\\Temp\\", refused, unconnected,
                  "    User elected to skip backup of reportDB",
                  "    Moving SQL backup files from local directory to target directory.", notFound, notFound,
                  "    KovraBackup.SQL file moved to target directory, local copy removed."}));
    EXPECT_EQ(errorCount(), 4);
}

// The setting bars the database service from drive D, not the program, which is why a direct
// backup fails here while a move made by the program succeeds.
class UnreachableTarget : public SqlBackupTest {
protected:
    UnreachableTarget() : SqlBackupTest("[sql]\nunreachable_drives = D\n") {}
};

TEST_F(UnreachableTarget, DirectBackupFailsPerDatabase) {
    includeReports = true;
    BackupSqlDatabases(run());
    // Builds the service's message for one backup file. The path in it is the full target path, so
    // the check also covers where each backup was sent.
    const auto denied = [](const char* file) {
        return failureLine(
            std::string("[Microsoft][ODBC SQL Server Driver][SQL Server]Cannot open backup device '") + file +
                "'. Operating system error 5(Access is denied.).",
            sql::kDmoCannotOpenBackupDevice);
    };
    EXPECT_EQ(stepLines(),
              (std::vector<std::string>{kDirectLines[0], denied("D:\\Backup\\KovraDBBackUp.sql"),
                                        kDirectLines[1], denied("D:\\Backup\\ReportDBBackUp.sql")}));
    // The connection itself works, so there is one error for each database and the first failure
    // does not stop the second backup.
    EXPECT_EQ(errorCount(), 2);
    EXPECT_TRUE(filesIn(target()).empty());
}

TEST_F(UnreachableTarget, TwoHopReachesIt) {
    fs::create_directories(onC("Temp"));
    twoHop = true;
    localPath = "C:\\Temp\\";
    includeReports = true;
    // The service writes to drive C and the program then carries the files to D, so the service
    // never has to open the target.
    BackupSqlDatabases(run());
    EXPECT_EQ(errorCount(), 0);
    expectBackupOf(target("KovraDBBackup.sql"), "KovraDB");
    expectBackupOf(target("ReportDBBackup.sql"), "ReportDB");
}

// The target cannot take the moved file: the local backup is kept rather than lost.
TEST_F(SqlBackupTest, TwoHopKeepsTheLocalFileWhenTheTargetCannotTakeIt) {
    fs::create_directories(onC("Temp"));
    twoHop = true;
    localPath = "C:\\Temp\\";
    testing_support::FaultPlan plan;
    // The path is a pattern matched against the copy's paths, so the copy into the target fails
    // while the backup into C:\Temp goes through.
    plan.fail({.operation = "copyFile", .path = "*D:\\Backup\\*", .number = platform::kDiskFull});
    testing_support::ScopedFaults faults(*machine_, plan, testing_support::ScopedFaults::Files);
    BackupSqlDatabases(run());

    EXPECT_EQ(stepLines(), (std::vector<std::string>{
                               "    Backing up KovraDB SQL table to: C:\\Temp\\",
                               "    User elected to skip backup of reportDB",
                               "    Moving SQL backup files from local directory to target directory.",
                               failureLine("Disk full", 61),
                               "    KovraBackup.SQL file moved to target directory, local copy removed."}));
    // The failed copy is the one error: the local file is left alone, so no failed deletion is
    // added.
    EXPECT_EQ(errorCount(), 1);
    expectBackupOf(onC("Temp/KovraDBBackUp.sql"), "KovraDB");
    EXPECT_FALSE(fs::exists(target("KovraDBBackup.sql")));

    // The run and the program belong to the fixture and would outlive the local plan and faults,
    // which end with this test body. They are released here, the run before the program, while
    // both still exist.
    run_.reset();
    program_.reset();
}

// The server fails the ReportDB backup: its line, and KovraDB's backup is kept.
TEST_F(SqlBackupTest, AFailedBackupOfOneDatabaseLeavesTheOther) {
    includeReports = true;
    testing_support::FaultPlan plan;
    // For this operation the path is the name of the database, not of a file, so KovraDB's backup
    // does not match and goes through.
    plan.fail({.operation = "backupDatabase",
               .path = "ReportDB",
               .number = platform::sql::kDmoBackupTerminated,
               .description = "BACKUP DATABASE is terminating abnormally."});
    testing_support::ScopedFaults faults(*machine_, plan, testing_support::ScopedFaults::Sql);
    BackupSqlDatabases(run());

    EXPECT_EQ(stepLines(), (std::vector<std::string>{kDirectLines[0], kDirectLines[1],
                                                     failureLine("BACKUP DATABASE is terminating abnormally.",
                                                                 platform::sql::kDmoBackupTerminated)}));
    EXPECT_EQ(errorCount(), 1);
    // Both requests reached the service, in this order, so the missing ReportDB file comes from
    // the injected failure and not from a skipped step.
    EXPECT_EQ(plan.paths("backupDatabase"), (std::vector<std::string>{"KovraDB", "ReportDB"}));
    expectBackupOf(target("KovraDBBackUp.sql"), "KovraDB");
    EXPECT_FALSE(fs::exists(target("ReportDBBackUp.sql")));

    run_.reset();
    program_.reset();
}

// --- An old file that cannot be deleted -----------------------------------------------------------------

void addSubscriber(const fs::path& database) {
    // Adds a table with one row, so that a dump taken afterwards differs from any taken before.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(
        db, "CREATE TABLE AddedAfterFirstBackup (x INTEGER); INSERT INTO AddedAfterFirstBackup VALUES (7);",
        nullptr, nullptr, &message);
    // The message stays null when the statement succeeds, and a null pointer must not be streamed.
    // Freeing null below does nothing.
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

TEST_F(SqlBackupTest, AnOldFileThatCannotBeDeletedGetsTheNewSetAppended) {
    BackupSqlDatabases(run());
    const fs::path firstState = temp_.dir() / "first.sqlite";
    // Keeps the first set's contents while the file holds that set alone, to be compared after the
    // second set is appended.
    sql::restoreBackupSet(target("KovraDBBackUp.sql"), 1, firstState);
    // Without a change between the runs both sets would restore alike, and the checks could not
    // tell which one was read.
    addSubscriber(database("KovraDB"));

    // Backup files cannot be deleted, forced or not.
    testing_support::FaultPlan plan;
    plan.fail({.operation = "deleteFile", .path = "*BackUp.sql*", .number = platform::kPermissionDenied});
    testing_support::ScopedFaults faults(*machine_, plan, testing_support::ScopedFaults::Files);
    BackupSqlDatabases(run());

    // The failed deletion is logged first because old files are removed before any backup starts.
    // It does not stop the run: the service then adds its set to the file that stayed.
    EXPECT_EQ(stepLines(), (std::vector<std::string>{failureLine("Permission denied", 70), kDirectLines[0],
                                                     "    User elected to skip backup of reportDB"}));
    EXPECT_EQ(errorCount(), 1);
    // Both sets restore: the first to the database as it was, the second as it is now.
    expectBackupOf(target("KovraDBBackUp.sql"), "KovraDB", 2);
    const fs::path first = temp_.dir() / "set1.sqlite";
    sql::restoreBackupSet(target("KovraDBBackUp.sql"), 1, first);
    EXPECT_EQ(integrityCheck(first), "ok");
    EXPECT_EQ(databaseDump(first), databaseDump(firstState));
    // Shows that the sets really differ, so the two comparisons above cannot both pass on the same
    // data.
    EXPECT_NE(databaseDump(first), databaseDump(database("KovraDB")));

    run_.reset();
    program_.reset();
}

} // namespace
} // namespace capture_test
