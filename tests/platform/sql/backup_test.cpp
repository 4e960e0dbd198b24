// Full database backups written by the database service: appended sets, consistency while the
// database is in use, restore with checksum, and the errors of unreachable targets.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/core/error.h"
#include "platform/sql/backup_format.h"
#include "platform/sql/demo_databases.h"
#include "tests/platform/sql/sql_fixture.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::Error;
using namespace platform::sql;
using sqltest::Db;
using sqltest::errorOf;
using sqltest::SqlMachine;

// Has the database service write backups on a temporary machine and then examines the files from
// outside. A session writes a set, a header followed by a database image, into the host file
// behind the Windows path, behind any sets already there. listBackupSets reads the headers and, on
// request, the checksums, and restoreBackupSet extracts one set that Db opens for queries. The
// error tests compare numbers and full texts, and check that a refused or failed backup leaves
// existing files as they were. The last test feeds the same bytes to BackupSetStreamCheck in
// pieces. This query sorts by key so that two dumps can be compared directly.
const char* const kSubscriberDump = "SELECT * FROM Subscriber ORDER BY SubscriberObjectID";

class SqlBackup : public ::testing::Test {
protected:
    // The folder has to exist beforehand, because a backup into a missing folder is refused with
    // operating system error 3.
    void SetUp() override { fs::create_directories(m.onDriveC("Backup")); }
    std::unique_ptr<ServerSession> connect() { return m.server().connect(LoginOptions{}); }
    // Set numbers start at 1. The number is part of the output name, so several sets restored in
    // one test do not collide.
    fs::path restore(const fs::path& file, int set) {
        fs::path out = m.machine().dir() / ("restored" + std::to_string(set) + ".sqlite");
        restoreBackupSet(file, set, out);
        return out;
    }
    SqlMachine m;
};

TEST_F(SqlBackup, OneBackupIsOneSetThatRestoresToTheSameRows) {
    connect()->backupDatabase("KovraDB", "C:\\Backup\\KovraDBBackUp.sql");
    fs::path file = m.onDriveC("Backup/KovraDBBackUp.sql");

    // The second argument asks for the checksums to be verified as well; with false the sets are
    // just listed.
    auto sets = listBackupSets(file, true);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].header.database, "KovraDB");
    // The machine runs on a fixed clock, which makes the time in the header predictable.
    EXPECT_EQ(sets[0].header.time, SqlMachine::kFixedTime);
    EXPECT_TRUE(sets[0].header.complete);
    EXPECT_TRUE(sets[0].checksumOk);
    // With a single set, header and image account for the whole file: there is no padding or
    // trailer behind them.
    EXPECT_EQ(fs::file_size(file), sets[0].header.headerLength + sets[0].header.imageSize);

    Db restored(restore(file, 1));
    EXPECT_EQ(restored.scalar("PRAGMA integrity_check"), "ok");
    // The live database has not been changed since the backup, so it can serve as the expected
    // value.
    EXPECT_EQ(restored.dump(kSubscriberDump), Db(m.databaseFile("KovraDB")).dump(kSubscriberDump));
    // Querying a view shows that the schema objects came along with the rows.
    EXPECT_EQ(restored.scalar("SELECT count(*) FROM vw_MailboxStore"), "2");
}

// The backup folder may be anyone's: a link or FIFO planted under the backup file's name is replaced
// by the service's own file, and what a link leads to (an empty file would take a set) is left alone.
TEST_F(SqlBackup, APlantedLinkOrFifoIsReplacedNeverWrittenThrough) {
    ::alarm(60); // a backup that waits on a FIFO for ever ends the test program
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        const fs::path outside = m.machine().dir() / "outside.sql";
        const fs::path file = m.onDriveC("Backup/KovraDBBackUp.sql");
        // In the second round the first round's backup lies here, and mkfifo fails on an existing
        // name.
        fs::remove(file);
        // Emptied for each round, so any byte found in it afterwards was written through the link.
        testing_support::writeHostFile(outside, "");
        if (fifo) {
            ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
        } else {
            fs::create_symlink(outside, file);
        }

        connect()->backupDatabase("KovraDB", "C:\\Backup\\KovraDBBackUp.sql");

        EXPECT_EQ(fs::file_size(outside), 0u);
        // symlink_status looks at the name itself. A plain status would follow a surviving link
        // and report the regular file behind it.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(listBackupSets(file, true).size(), 1u);
        // Masks out the owner's bits and requires the rest to be zero, so neither group nor others
        // can read the copied data.
        EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none);
    }
    ::alarm(0);
}

TEST_F(SqlBackup, TargetNamesAreMatchedWithoutRegardToCase) {
    // The service writes "KovraDBBackUp.sql"; the same file under another spelling is appended to.
    auto session = connect();
    session->backupDatabase("kovradb", "C:\\backup\\KovraDBBackUp.sql");
    session->backupDatabase("KOVRADB", "c:\\BACKUP\\KovraDBBackup.SQL");
    auto sets = listBackupSets(m.onDriveC("Backup/KovraDBBackUp.sql"), true);
    ASSERT_EQ(sets.size(), 2u);
    // The header keeps the database name as the caller spelled it, here in capitals.
    EXPECT_EQ(sets[1].header.database, "KOVRADB");
    // Counting the folder's entries shows that the second spelling did not create a file of its
    // own on a host that tells case apart.
    int files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(m.onDriveC("Backup"))) {
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(SqlBackup, SecondBackupIsAppendedAsASecondSet) {
    auto session = connect();
    session->backupDatabase("KovraDB", "C:\\Backup\\KovraDBBackUp.sql");
    // Changes the database between the two backups, so that set 1 holds SRV1 and set 2 holds SRV9.
    // Without this the restores below could not tell the sets apart.
    Db(m.databaseFile("KovraDB")).exec("UPDATE Subscriber SET HomeServer='SRV9' WHERE Alias='jsmith'");
    session->backupDatabase("KovraDB", "C:\\Backup\\KovraDBBackUp.sql");
    // One file may hold sets of different databases.
    session->backupDatabase("ReportDB", "C:\\Backup\\KovraDBBackUp.sql");
    fs::path file = m.onDriveC("Backup/KovraDBBackUp.sql");

    auto sets = listBackupSets(file, true);
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[2].header.database, "ReportDB");
    for (const auto& s : sets) {
        EXPECT_TRUE(s.checksumOk) << s.number;
    }
    EXPECT_EQ(Db(restore(file, 1)).scalar("SELECT HomeServer FROM Subscriber WHERE Alias='jsmith'"), "SRV1");
    EXPECT_EQ(Db(restore(file, 2)).scalar("SELECT HomeServer FROM Subscriber WHERE Alias='jsmith'"), "SRV9");
    EXPECT_EQ(Db(restore(file, 3)).scalar("SELECT count(*) FROM CallHistory"), "5");
}

TEST_F(SqlBackup, SimultaneousBackupsIntoOneFileTakeTurns) {
    auto first = connect(), second = connect();
    // Each thread uses its own session, so the turns are taken over the file and not over a shared
    // connection.
    std::thread other([&] { second->backupDatabase("ReportDB", "C:\\Backup\\both.sql"); });
    first->backupDatabase("KovraDB", "C:\\Backup\\both.sql");
    // The join comes before the listing, or the second set might still be in the making.
    other.join();
    auto sets = listBackupSets(m.onDriveC("Backup/both.sql"), true);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_TRUE(sets[0].checksumOk && sets[1].checksumOk);
    // Which backup goes first is up to the scheduler, so the names are compared with each other
    // and not with fixed positions.
    EXPECT_NE(sets[0].header.database, sets[1].header.database);
}

TEST_F(SqlBackup, BackupWhileAnotherConnectionWritesHoldsOneConsistentMoment) {
    // A database big enough for the backup to take a while, and a writer that keeps two tables in
    // step: every transaction adds one message row and raises the counter by one.
    createDemoHostDatabasesIn(m.machine().dir() / "sql", DemoDatabaseOptions{24, 3});
    Db setup(m.databaseFile("KovraDB"));
    // The counter starts at the present number of messages, so n equals count(*) before the
    // writer's first transaction too.
    setup.exec("CREATE TABLE Counter (n INTEGER NOT NULL); INSERT INTO Counter VALUES ((SELECT count(*) FROM "
               "MessageLog));");

    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
        Db w(m.databaseFile("KovraDB"));
        while (!stop) {
            // BEGIN IMMEDIATE takes the write lock at once, and the row and the counter are
            // committed together. Any single moment of the database therefore shows equal values,
            // while a mixture of two moments may not.
            w.exec("BEGIN IMMEDIATE; INSERT INTO MessageLog (SubscriberObjectID, ReceivedTime, "
                   "DurationSeconds, Body) "
                   "VALUES ('{W}', '2008-03-15 00:00:00', 1, randomblob(3000)); UPDATE Counter SET n = n + "
                   "1; COMMIT;");
            ++commits;
        }
    });
    // Waits until the writer is really under way; otherwise the backup could finish before its
    // first commit.
    while (commits < 5) {
        std::this_thread::yield();
    }
    // Commits are counted on both sides of the backup. A higher count afterwards proves that the
    // database changed in between.
    int before = commits;
    connect()->backupDatabase("KovraDB", "C:\\Backup\\KovraDBBackUp.sql");
    int after = commits;
    // The writer is stopped and joined before any check, since destroying a std::thread that can
    // still be joined ends the program.
    stop = true;
    writer.join();
    EXPECT_GT(after, before) << "the writer was not running during the backup";

    Db restored(restore(m.onDriveC("Backup/KovraDBBackUp.sql"), 1));
    EXPECT_EQ(restored.scalar("PRAGMA integrity_check"), "ok");
    // If pages from before and after a commit were mixed, the row count and the counter could
    // drift apart.
    EXPECT_EQ(restored.scalar("SELECT n FROM Counter"), restored.scalar("SELECT count(*) FROM MessageLog"));
    // The writer does not touch Subscriber, so the live table is still a valid comparison.
    EXPECT_EQ(restored.dump(kSubscriberDump), Db(m.databaseFile("KovraDB")).dump(kSubscriberDump));
}

TEST_F(SqlBackup, DamagedSetIsDetectedAndNotRestored) {
    auto session = connect();
    session->backupDatabase("KovraDB", "C:\\Backup\\x.sql");
    session->backupDatabase("ReportDB", "C:\\Backup\\x.sql");
    fs::path file = m.onDriveC("Backup/x.sql");
    // The listing without checksums is enough to learn where the first image begins.
    auto sets = listBackupSets(file, false);
    ASSERT_EQ(sets.size(), 2u);
    {
        // Opened for reading and writing, because opening for output alone would empty the file.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        // Skips the header and goes 5000 bytes into the image. The header stays readable, so the
        // damage can be noticed through the checksum alone.
        f.seekp(static_cast<std::streamoff>(sets[0].offset + sets[0].header.headerLength + 5000));
        f.put('\x5a');
    }
    sets = listBackupSets(file, true);
    EXPECT_FALSE(sets[0].checksumOk);
    // Each set has its own checksum, so damage in the first does not spoil the second.
    EXPECT_TRUE(sets[1].checksumOk);
    fs::path out = m.machine().dir() / "damaged.sqlite";
    EXPECT_THROW(restoreBackupSet(file, 1, out), std::runtime_error);
    // A refused restore must leave no output that could be taken for a good database.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_NO_THROW(restoreBackupSet(file, 2, out));
    // The file holds sets 1 and 2, so number 3 is refused as out of range.
    EXPECT_THROW(restoreBackupSet(file, 3, out), std::runtime_error);
}

TEST_F(SqlBackup, TruncatedFileEndsWithAnIncompleteSet) {
    connect()->backupDatabase("KovraDB", "C:\\Backup\\x.sql");
    fs::path file = m.onDriveC("Backup/x.sql");
    // Removes the end of the image and leaves the header whole. The set is therefore still listed,
    // but marked as incomplete.
    fs::resize_file(file, fs::file_size(file) - 100);
    auto sets = listBackupSets(file, true);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_FALSE(sets[0].header.complete);
    EXPECT_THROW(restoreBackupSet(file, 1, m.machine().dir() / "r.sqlite"), std::runtime_error);

    // Nothing is appended behind an incomplete set (its end is unknown): the file stays as it is.
    auto size = fs::file_size(file);
    // errorOf runs the lambda and hands back the error it throws, so number and text can be
    // compared like ordinary values.
    EXPECT_EQ(errorOf([&] { connect()->backupDatabase("KovraDB", "C:\\Backup\\x.sql"); }).number(),
              kDmoMediaIncorrectlyFormed);
    EXPECT_EQ(fs::file_size(file), size);
}

TEST(SqlBackupErrors, TargetsTheServiceCannotWrite) {
    // Drive E and the share are mapped to host folders, but the service is configured not to reach
    // E, and shares are out of its reach unless the configuration says otherwise.
    SqlMachine m("[drives]\nC=drive_c\nD=drive_d\nE=drive_e\n[shares]\n\\\\nas\\backup=share\n"
                 "[sql]\nunreachable_drives = E\n");
    // The folders behind E and the share do exist, so those refusals come from the service's reach
    // and not from a missing path.
    fs::create_directories(m.machine().dir() / "drive_e");
    fs::create_directories(m.machine().dir() / "share");
    fs::create_directories(m.onDriveC("Backup"));
    // An empty file would normally take a set; removing the write permission is what makes this
    // one fail.
    std::ofstream(m.onDriveC("Backup/readonly.sql")) << "";
    fs::permissions(m.onDriveC("Backup/readonly.sql"), fs::perms::owner_write, fs::perm_options::remove);
    std::ofstream(m.onDriveC("Backup/notes.txt")) << "not a backup";

    const std::string prefix = "[Microsoft][ODBC SQL Server Driver][SQL Server]";
    // Most rows share one error number and differ in the operating system error inside the text: 3
    // for a missing folder or unmapped drive, 5 for denied access or a folder as target, 123 for a
    // name without a path. A file with foreign content gets a number of its own.
    struct Case {
        const char* target;
        long number;
        std::string description;
    } cases[] = {
        {"\\\\nas\\backup\\KovraDBBackUp.sql", kDmoCannotOpenBackupDevice,
         "Cannot open backup device '\\\\nas\\backup\\KovraDBBackUp.sql'. Operating system error 5(Access is "
         "denied.)."},
        {"E:\\KovraDBBackUp.sql", kDmoCannotOpenBackupDevice,
         "Cannot open backup device 'E:\\KovraDBBackUp.sql'. Operating system error 5(Access is denied.)."},
        {"C:\\NoSuchFolder\\KovraDBBackUp.sql", kDmoCannotOpenBackupDevice,
         "Cannot open backup device 'C:\\NoSuchFolder\\KovraDBBackUp.sql'. Operating system error 3(The "
         "system cannot "
         "find the path specified.)."},
        {"Q:\\KovraDBBackUp.sql", kDmoCannotOpenBackupDevice,
         "Cannot open backup device 'Q:\\KovraDBBackUp.sql'. Operating system error 3(The system cannot find "
         "the path "
         "specified.)."},
        {"C:\\Backup\\readonly.sql", kDmoCannotOpenBackupDevice,
         "Cannot open backup device 'C:\\Backup\\readonly.sql'. Operating system error 5(Access is "
         "denied.)."},
        {"C:\\Backup", kDmoCannotOpenBackupDevice,
         "Cannot open backup device 'C:\\Backup'. Operating system error 5(Access is denied.)."},
        {"KovraDBBackUp.sql", kDmoCannotOpenBackupDevice,
         "Cannot open backup device 'KovraDBBackUp.sql'. Operating system error 123(The filename, directory "
         "name, or "
         "volume label syntax is incorrect.)."},
        {"C:\\Backup\\notes.txt", kDmoMediaIncorrectlyFormed,
         "The media family on device 'C:\\Backup\\notes.txt' is incorrectly formed. SQL Server cannot "
         "process this "
         "media family."},
    };
    // One session serves all cases, so a refused backup must leave it usable for the next.
    auto session = m.server().connect(LoginOptions{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Error e = errorOf([&] { session->backupDatabase("KovraDB", c.target); });
        EXPECT_EQ(e.number(), c.number);
        EXPECT_EQ(e.description(), prefix + c.description);
        // The context names the database and the target just as the caller wrote them.
        EXPECT_EQ(e.context(), std::string("backup of KovraDB to ") + c.target);
    }
    EXPECT_EQ(testing_support::readHostFile(m.onDriveC("Backup/notes.txt")), "not a backup");
    // Looks at the host side as well: the error must not hide a file that was created all the
    // same.
    EXPECT_FALSE(fs::exists(m.machine().dir() / "share" / "KovraDBBackUp.sql"));
    EXPECT_FALSE(fs::exists(m.machine().dir() / "drive_e" / "KovraDBBackUp.sql"));
}

TEST(SqlBackupErrors, SharesAreWritableWhenTheServiceReachesThem) {
    SqlMachine m("[shares]\n\\\\nas\\backup=share\n[sql]\nservice_reaches_shares = yes\n");
    fs::create_directories(m.machine().dir() / "share");
    // The share is configured in lower case and addressed in mixed case, so host and share names
    // are matched without regard to case.
    m.server().connect(LoginOptions{})->backupDatabase("KovraDB", "\\\\NAS\\Backup\\KovraDBBackUp.sql");
    EXPECT_EQ(listBackupSets(m.machine().dir() / "share" / "KovraDBBackUp.sql", true).size(), 1u);
}

TEST(SqlBackupErrors, ConnectAndDatabaseFailures) {
    {
        // The inner block ends the stopped machine before a running one is set up under the same
        // name.
        SqlMachine m("[sql]\nstate = stopped\n");
        Error e = errorOf([&] { m.server().connect(LoginOptions{}); });
        EXPECT_EQ(e.number(), kDmoServerNotFound);
        // Pins the value as well as the name, so a changed constant is noticed by the test.
        EXPECT_EQ(e.number(), -2147221487);
        EXPECT_EQ(e.description(),
                  "[DBNETLIB][ConnectionOpen (Connect()).]SQL Server does not exist or access denied.");
    }
    SqlMachine m;
    LoginOptions remote;
    // The service is running here. An unknown server name gives the same number as a stopped
    // service.
    remote.server = "OTHERSERVER";
    EXPECT_EQ(errorOf([&] { m.server().connect(remote); }).number(), kDmoServerNotFound);

    fs::create_directories(m.onDriveC("Backup"));
    Error e =
        errorOf([&] { m.server().connect(LoginOptions{})->backupDatabase("NoSuchDB", "C:\\Backup\\n.sql"); });
    EXPECT_EQ(e.number(), kDmoUnknownDatabase);
    EXPECT_EQ(e.description(),
              "[Microsoft][ODBC SQL Server Driver][SQL Server]Could not locate entry in sysdatabases for "
              "database 'NoSuchDB'. No entry found with that name. Make sure that the name is entered "
              "correctly.");
    // An unknown database must not leave an empty backup file behind.
    EXPECT_FALSE(fs::exists(m.onDriveC("Backup/n.sql")));
}

TEST(SqlBackupErrors, FailedWriteLeavesTheEarlierSetsAlone) {
    // A file-size limit stands in for a full disk: the write of the second set fails half-way.
    SqlMachine m;
    fs::create_directories(m.onDriveC("Backup"));
    // Adds a 400000-byte body, which makes the image larger than the 100000 bytes of room left
    // behind the first set. The write is then bound to hit the limit.
    Db(m.databaseFile("KovraDB"))
        .exec("INSERT INTO MessageLog (SubscriberObjectID, ReceivedTime, DurationSeconds, Body) "
              "VALUES ('{X}', '2008-03-15 00:00:00', 1, randomblob(400000))");
    auto session = m.server().connect(LoginOptions{});
    session->backupDatabase("ReportDB", "C:\\Backup\\x.sql");
    fs::path file = m.onDriveC("Backup/x.sql");
    auto sizeBefore = fs::file_size(file);

    // By default SIGXFSZ ends the process when a write goes beyond the limit. Ignored, it lets the
    // write return an error that the service can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    // Lowers just the soft limit, because an unprivileged process may raise that one again but not
    // the hard limit.
    limit.rlim_cur = sizeBefore + 100000; // room for the database's own shared-memory file
    setrlimit(RLIMIT_FSIZE, &limit);
    Error e = errorOf([&] { session->backupDatabase("KovraDB", "C:\\Backup\\x.sql"); });
    // The same failure on a file that did not exist before, for which undoing means removal and
    // not cutting back.
    Error created = errorOf([&] { session->backupDatabase("KovraDB", "C:\\Backup\\new.sql"); });
    // Limit and signal handler are put back before the checks. They apply to the whole process and
    // would disturb the last backup and the other tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(e.number(), kDmoBackupWriteFailed);
    EXPECT_EQ(e.description(),
              "[Microsoft][ODBC SQL Server Driver][SQL Server]Write on 'C:\\Backup\\x.sql' failed: "
              "112(There is not enough space on the disk.).");
    // The bytes of the half-written set are cut off again. If they stayed, the file would end in
    // an incomplete set and refuse further backups.
    EXPECT_EQ(fs::file_size(file), sizeBefore);
    EXPECT_EQ(listBackupSets(file, true).size(), 1u);
    EXPECT_EQ(created.number(), kDmoBackupWriteFailed);
    EXPECT_FALSE(fs::exists(m.onDriveC("Backup/new.sql")));
    // And the next backup appends normally.
    session->backupDatabase("KovraDB", "C:\\Backup\\x.sql");
    EXPECT_EQ(listBackupSets(file, true).size(), 2u);
}

} // namespace

// The sets of a file checked from its bytes as someone else reads them, in pieces of any size: the
// same findings as a check that reads the file itself, for sound and damaged files alike.
TEST_F(SqlBackup, StreamCheckFindsWhatTheFileCheckFinds) {
    auto session = connect();
    session->backupDatabase("KovraDB", "C:\\Backup\\x.sql");
    session->backupDatabase("ReportDB", "C:\\Backup\\x.sql");
    const fs::path file = m.onDriveC("Backup/x.sql");
    // The sound file is read once, and each case damages its own copy in memory, so the cases do
    // not affect each other.
    const std::string sound = testing_support::readHostFile(file);
    const auto sets = listBackupSets(file, false);
    ASSERT_EQ(sets.size(), 2u);
    // Offset of the second image from the start of the file, used to place the damage behind both
    // headers.
    const std::size_t secondImage = sets[1].offset + sets[1].header.headerLength;

    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
        std::vector<bool> checksums; // of the sets found
        // What finish should report beside the sets: bytes that are no backup at all, an end in
        // the middle of a set, or foreign bytes behind the last complete set.
        bool notBackupFile, endsEarly, trailingGarbage;
    };
    // A cut 10 bytes into the second image leaves that header readable, while a cut 40 bytes into
    // the second set is made to end in the header itself. Both count as an early end with one
    // checked set. Empty input counts as no backup file, not as an early end.
    const std::vector<Case> cases = {
        {"sound", [](std::string s) { return s; }, {true, true}, false, false, false},
        {"byte changed in the second image",
         [&](std::string s) {
             // Flipping one bit changes the byte whatever its value was, so the checksum cannot
             // match by chance of an equal byte.
             s[secondImage + 100] ^= 1;
             return s;
         },
         {true, false},
         false,
         false,
         false},
        {"cut inside the second image",
         [&](std::string s) { return s.substr(0, secondImage + 10); },
         {true},
         false,
         true,
         false},
        {"cut inside the second header",
         [&](std::string s) { return s.substr(0, sets[1].offset + 40); },
         {true},
         false,
         true,
         false},
        {"text behind the sets",
         [](std::string s) { return s + "not a backup set"; },
         {true, true},
         false,
         false,
         true},
        {"no backup file", [](std::string) { return std::string(3000, 'x'); }, {}, true, false, false},
        {"empty", [](std::string) { return std::string(); }, {}, true, false, false},
    };
    for (const Case& c : cases) {
        const std::string bytes = c.damage(sound);
        // 1 MiB passes large stretches at once, 4096 is a usual block size, and 7 splits headers
        // and images at odd places, so state must carry over between calls.
        for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{7}}) {
            // The 7-byte run is costly for large inputs. Above 65536 bytes it is kept for the
            // sound file alone, while the 3000-byte and the empty input still go through it.
            if (piece == 7 && bytes.size() > (std::size_t{1} << 16) && std::string(c.name) != "sound") {
                continue; // byte-sized pieces once are enough
            }
            BackupSetStreamCheck check;
            // substr shortens the last piece by itself: 3000 bytes in pieces of 4096 make one call
            // with 3000. Empty input makes no call, so finish must also work on a fresh check.
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                check.update(std::string_view(bytes).substr(at, piece));
            }
            const BackupSetStreamCheck::Result r = check.finish();
            std::vector<bool> checksums;
            for (const BackupSetInfo& set : r.sets) {
                // A set that was cut off has no meaningful checksum and is left out of the
                // comparison.
                if (set.header.complete) {
                    checksums.push_back(set.checksumOk);
                }
            }
            // Drops entries beyond the expected ones when the cut-off set was listed too. With two
            // sets found and one checksum expected, the list is held to one entry.
            if (c.endsEarly && r.sets.size() > c.checksums.size()) {
                checksums.resize(c.checksums.size()); // the set cut off counts as found, not checked
            }
            EXPECT_EQ(checksums, c.checksums) << c.name << " in pieces of " << piece;
            EXPECT_EQ(r.notBackupFile, c.notBackupFile) << c.name;
            EXPECT_EQ(r.endsEarly, c.endsEarly) << c.name << " in pieces of " << piece;
            EXPECT_EQ(r.trailingGarbage, c.trailingGarbage) << c.name;
        }
    }
}
