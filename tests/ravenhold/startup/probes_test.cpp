/*
 * Checks the small questions the start-up asks about its surroundings: whether folders can be
 * created and written, whether this is the primary failover node, who and where the user is, and
 * whether the host database lists certain mail stores. The folder, registry and workstation probes
 * run against the fixture's simulated machine. The database probe gets a fake SQL server and a
 * scripted UI, which record the queries sent and the boxes shown.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>

#include "platform/core/error.h"
#include "ravenhold/startup/probes.h"
#include "ravenhold/startup/ws_info.h"
#include "ravenhold/ui/scripted_ui.h"
#include "tests/ravenhold/program_fixture.h"
#include "tests/support/fake_sql_server.h"
#include "tests/support/fault_injection.h"

namespace {

using namespace ravenhold;
using ravenhold_test::ProgramFixture;

class Probes : public ProgramFixture {
protected:
    platform::FileSystem& files() { return machine_->files(); }
};

TEST_F(Probes, EnsureTempFolderCreatesItOrReportsReadOnlyMedia) {
    // The result is true for the failure: it reports that the folder is missing and could not be
    // created. False means the folder is there.
    EXPECT_FALSE(EnsureTempFolder(files(), ravenhold_test::kProgramFolder));
    EXPECT_TRUE(std::filesystem::is_directory(programHost_ / "TempFolder"));

    // Refuses to create any folder, as read-only media do.
    testing_support::FaultPlan plan;
    plan.fail({.operation = "createFolder", .number = platform::kPermissionDenied});
    testing_support::FaultyFileSystem readOnly(files(), plan);
    // Present already: fine even on read-only media.
    EXPECT_FALSE(EnsureTempFolder(readOnly, ravenhold_test::kProgramFolder));
    // Only the folder's absence differs from the call before, so the changed answer comes from the
    // refused creation.
    std::filesystem::remove(programHost_ / "TempFolder");
    EXPECT_TRUE(EnsureTempFolder(readOnly, ravenhold_test::kProgramFolder));
}

// The probe writes a file named temp.txt into the folder and deletes it again, so a success must
// leave no such file, not even one that was there before.
TEST_F(Probes, CanWriteToFolderLeavesNothingBehind) {
    std::filesystem::create_directories(onD("Backup"));
    EXPECT_TRUE(CanWriteToFolder(files(), "D:\\Backup\\"));
    EXPECT_FALSE(std::filesystem::exists(onD("Backup/temp.txt")));

    // An existing writable temp.txt is overwritten and deleted.
    testing_support::writeHostFile(onD("Backup/temp.txt"), "old");
    EXPECT_TRUE(CanWriteToFolder(files(), "D:\\Backup\\"));
    EXPECT_FALSE(std::filesystem::exists(onD("Backup/temp.txt")));

    // A read-only one cannot be replaced.
    testing_support::writeHostFile(onD("Backup/temp.txt"), "old");
    chmod(onD("Backup/temp.txt").c_str(), 0444);
    EXPECT_FALSE(CanWriteToFolder(files(), "D:\\Backup\\"));

    // A missing folder and a missing drive both answer false, without raising an error.
    EXPECT_FALSE(CanWriteToFolder(files(), "D:\\Missing\\"));
    EXPECT_FALSE(CanWriteToFolder(files(), "Q:\\"));
}

// Checked in three states: value absent, 2 and 1. Only 1 counts, so a test for any nonzero value
// would be wrong.
TEST_F(Probes, PrimaryFailoverNodeOnlyWhenPrimaryIsOne) {
    start();
    RegistryAPI& reg = program_->registry();
    EXPECT_FALSE(IsPrimaryFailoverNode(reg));
    setDword("SOFTWARE\\Tarnwick\\TwCsNodeMgr\\1.0", "Primary", 2);
    EXPECT_FALSE(IsPrimaryFailoverNode(reg));
    setDword("SOFTWARE\\Tarnwick\\TwCsNodeMgr\\1.0", "Primary", 1);
    EXPECT_TRUE(IsPrimaryFailoverNode(reg));
}

TEST_F(Probes, WorkstationInformationComesFromTheMachine) {
    WSInfo info(machine_->workstation());
    const platform::WorkstationInfo expected = machine_->workstation().info();
    EXPECT_EQ(info.Domain(), expected.langroup);
    EXPECT_EQ(info.UserName(), expected.userName);
    EXPECT_EQ(info.ComputerName(), expected.computerName);
    EXPECT_EQ(info.PlatformId(), 500);
}

using testing_support::FakeSqlServer;

TEST(Exchange2007Probe, AsksTheHostDatabaseOnlyFromVersion5) {
    FakeSqlServer sql;
    ui::ScriptedUi ui;
    // Any attempt to connect would fail and show boxes. The empty lists below prove that version 4
    // is answered without contacting the server, however high its build number.
    sql.unreachable = true;
    EXPECT_FALSE(
        bExchange2007MailstorePresent(DecodeHostVersion(0x00040000, 0x00099999), sql, ui, "Ravenhold"));
    EXPECT_TRUE(sql.seen.empty());
    EXPECT_TRUE(ui.boxes.empty());
}

TEST(Exchange2007Probe, AnswersWhetherTheViewHasRows) {
    const HostVersion v5 = DecodeHostVersion(0x00050000, 0);
    // Three rows as well as one, so that the answer depends on there being any rows and not on an
    // exact count.
    for (int rows : {0, 1, 3}) {
        FakeSqlServer sql;
        ui::ScriptedUi ui;
        sql.rows = rows;
        EXPECT_EQ(bExchange2007MailstorePresent(v5, sql, ui, "Ravenhold"), rows > 0);
        // The fake server notes the connection string first and then the query, so both their
        // texts and their order are fixed here.
        EXPECT_EQ(sql.seen,
                  (std::vector<std::string>{"Driver={SQL Server};server=;database=KovraDb",
                                            "SELECT Alias, MailstoreType FROM vw_MailboxStore WHERE "
                                            "MailstoreType=2"}));
        EXPECT_TRUE(ui.boxes.empty());
    }
}

// A failure is answered with true, as if a mail store were present, so a caller cannot take true
// as proof that rows were found.
TEST(Exchange2007Probe, DatabaseFailuresShowBoxesAndAnswerTrue) {
    const HostVersion v5 = DecodeHostVersion(0x00050000, 0);
    FakeSqlServer sql;
    ui::ScriptedUi ui;
    sql.unreachable = true;
    EXPECT_TRUE(bExchange2007MailstorePresent(v5, sql, ui, "Ravenhold"));
    // The failed connection gives the first box. The probe then goes on with an object that was
    // never opened, which gives the second.
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].text, "Error in bExchange2007MailstorePresent:[Microsoft][ODBC SQL Server "
                                "Driver][DBNETLIB]SQL Server does not exist or access denied.");
    EXPECT_EQ(ui.boxes[1].text,
              "Error in bExchange2007MailstorePresent:Operation is not allowed when the object "
              "is closed.");

    FakeSqlServer counting;
    ui::ScriptedUi ui2;
    // Here the connection succeeds and only the reading of the result fails, so a single box
    // appears.
    counting.readFails = true;
    EXPECT_TRUE(bExchange2007MailstorePresent(v5, counting, ui2, "Ravenhold"));
    EXPECT_EQ(ui2.boxTexts(),
              std::vector<std::string>{"Error in bExchange2007MailstorePresent:count failed"});
}

} // namespace
