// A whole backup run with the configuration capture and the database backups in their places of the
// step table: the lines in the run's order, the progress boxes, and a backup that restores.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/sql/backup_format.h"
#include "ravenhold/backup/backup_run.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/backup/step_table.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/startup/host_version.h"
#include "tests/ravenhold/backup/capture_fixture.h"

namespace capture_test {
namespace {

namespace fs = std::filesystem;
using namespace ravenhold;

class CaptureRun : public CaptureFixture {
protected:
    // Runs before each test body, so the host and databases are in place before wholeRun() starts
    // the program.
    void SetUp() override {
        layHost();
        layDatabases();
    }
};

TEST_F(CaptureRun, StepsRunInTheirPlacesAndTheBackupRestores) {
    // These choices must be set before wholeRun(), which copies them into the window through
    // startProgram().
    includeReports = true;
    twoHop = true;
    localPath = "C:\\Temp\\";
    fs::create_directories(onC("Temp"));
    wholeRun();

    EXPECT_EQ(program().log().LogErrorCount(), 0);
    const auto lines = stepLines();
    const std::vector<std::string> inOrder = {
        "    Backing up registry to: D:\\Backup\\KovraReg.REG",
        "    Backing up all TWD files",
        "    Copying EMS Database file out from: C:\\Kovra\\EMS\\database",
        "    Backing up KovraDB SQL table to: C:\\Temp\\",
        "    Backing up ReportDB SQL table to: C:\\Temp\\",
        "    ReportDBBackup.sql file moved to target directory, local copy removed.",
    };
    // Each search starts from the previous match, so the lines must appear in this order, though
    // others may stand between them. The assertion stops the test at the first missing line, as at
    // would then be the end.
    auto at = lines.begin();
    for (const auto& line : inOrder) {
        at = std::find(at, lines.end(), line);
        ASSERT_NE(at, lines.end()) << line;
    }
    for (ProgressBox box : {ProgressBox::Registry, ProgressBox::SwitchFiles, ProgressBox::Greetings,
                            ProgressBox::RoutingRules, ProgressBox::KovraDB, ProgressBox::ReportDB}) {
        EXPECT_EQ(window().progressBox(box).value(), 1) << static_cast<int>(box);
    }
    // The fixture makes no choice about messages, and this box has to stay at 0 while the six
    // above reach 1.
    EXPECT_EQ(window().progressBox(ProgressBox::Messages).value(), 0);

    for (const char* name : {"KovraDB", "ReportDB"}) {
        const fs::path file = target(std::string(name) + "Backup.sql");
        const auto sets = platform::sql::listBackupSets(file, true);
        // An assertion rather than an expectation, because sets[0] is read next.
        ASSERT_EQ(sets.size(), 1u) << name;
        EXPECT_TRUE(sets[0].checksumOk);
        const fs::path restored = temp_.dir() / (std::string(name) + "-restored.sqlite");
        platform::sql::restoreBackupSet(file, 1, restored);
        EXPECT_EQ(integrityCheck(restored), "ok");
        const auto rows = databaseDump(restored);
        // Without this check, two empty dumps would compare equal below and prove nothing.
        EXPECT_FALSE(rows.empty());
        EXPECT_EQ(rows, databaseDump(temp_.dir() / "sql" / (std::string(name) + ".sqlite")));
    }
    EXPECT_TRUE(fs::is_regular_file(target("KovraReg.reg")));
    EXPECT_TRUE(fs::is_regular_file(target("Stream Files/1/1001.vox")));
}

TEST_F(CaptureRun, SilentRunOfACompleteHostEndsCleanWithOnlyItsStartAndEndEvents) {
    // An empty optional never equals a value, so this also fails if the run returns without ending
    // the program.
    EXPECT_EQ(wholeRun(true), kExitRunClean);
    EXPECT_EQ(program().log().LogErrorCount(), 0);
    std::vector<std::uint32_t> events;
    for (const auto& e : machine_->eventLog().entries()) {
        events.push_back(e.event);
    }
    // The whole list is compared, so an additional event or a changed order fails too.
    EXPECT_EQ(events, (std::vector<std::uint32_t>{1, 2}));
    for (const char* name : {"KovraReg.reg", "HalvexTSP.reg", "Routing.rul", "DefaultConfig/Opening.wav",
                             "EMSDatabase/Events.mdb", "KovraDBBackUp.sql"}) {
        EXPECT_TRUE(fs::is_regular_file(target(name))) << name;
    }
    // includeReports keeps its default of false here, so no ReportDB backup may appear.
    EXPECT_FALSE(fs::exists(target("ReportDBBackUp.sql")));
}

} // namespace
} // namespace capture_test
