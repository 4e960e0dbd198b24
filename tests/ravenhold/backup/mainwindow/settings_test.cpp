// The saved options through the real window and the machine's hive: what the user sets comes back
// at the next start, under the value names and types the unattended run reads.

#include <QTest>

#include <tuple>

#include "ravenhold/backup/mainwindow/frm_main.h"
#include "tests/ravenhold/backup/mainwindow/window_fixture.h"
#include "tests/support/fault_injection.h"

namespace {

using namespace ravenhold;
using window_test::WindowFixture;
namespace fs = std::filesystem;

class SavedOptions : public WindowFixture {
protected:
    void TearDown() override { EXPECT_TRUE(robot_.unexpected.empty()) << robot_.unexpected.front(); }
    // The stored options as the hive holds them now (start-up registers other things elsewhere).
    std::vector<std::tuple<std::string, std::uint32_t, std::vector<std::uint8_t>>> stored() {
        std::vector<std::tuple<std::string, std::uint32_t, std::vector<std::uint8_t>>> values;
        if (machine_->registry().keyExists(kSettingsKey)) {
            for (const platform::RegValue& v : machine_->registry().values(kSettingsKey)) {
                values.emplace_back(v.name, v.type, v.data);
            }
        }
        return values;
    }
};

TEST_F(SavedOptions, EveryOptionRoundTripsThroughTheHive) {
    fs::create_directories(onD("Backup"));
    fs::create_directories(temp_.driveC() / "Temp");
    start();
    load();
    type("txtTargetPath", "D:\\Backup\\");
    click("chkBackupReportData");
    robot_.answerBox(QMessageBox::Ok); // the warning of the message option
    click("chkIncludeMessages");
    click("chkGetInbox");
    click("chkGetSentItems");
    click("chkGetDeletedItems");
    click("chkUseTwoHopSQLBackup");
    robot_.chooseFolder("C:\\Temp");
    click("cmdBrowseForLocalLocation");
    click("cmdExit");
    ASSERT_EQ(ended(), kExitRunClean);

    // Under their names, numbers as REG_DWORD (4) and paths as REG_SZ (1).
    const std::pair<const char*, std::uint32_t> numbers[] = {
        {"IncludeMessages", 1},     {"BackupInbox", 0},         {"BackupSentItems", 1},
        {"BackupDeletedItems", 1},  {"BackupEntireMailbox", 0}, {"IncludeReportsData", 1},
        {"IncludeCertificates", 0}, {"UseTwoHopMethod", 1},
    };
    for (const auto& [name, expected] : numbers) {
        const auto v = value(kSettingsKey, name);
        ASSERT_TRUE(v) << name;
        EXPECT_EQ(static_cast<int>(v->type), 4) << name;
        EXPECT_EQ(v->dwordValue(), expected) << name;
    }
    EXPECT_EQ(static_cast<int>(value(kSettingsKey, "BackupTargetPath")->type), 1);
    EXPECT_EQ(value(kSettingsKey, "BackupTargetPath")->text(), "D:\\Backup\\");
    EXPECT_EQ(value(kSettingsKey, "LocalBackupPath")->text(), "C:\\Temp\\");

    // The next start shows them all; the message option's warning comes with its load.
    robot_.answerBox(QMessageBox::Ok);
    start();
    load();
    EXPECT_TRUE(robot_.done());
    EXPECT_EQ(widget<QLineEdit>("txtTargetPath")->text(), "D:\\Backup\\");
    EXPECT_EQ(widget<QLineEdit>("txtLocalBackupLocation")->text(), "C:\\Temp\\");
    const std::pair<const char*, bool> checks[] = {
        {"chkBackupReportData", true},   {"chkIncludeMessages", true},      {"chkGetInbox", false},
        {"chkGetDeletedItems", true},    {"chkGetSentItems", true},         {"chkGetAllBox", false},
        {"chkUseTwoHopSQLBackup", true}, {"chkIncludeCertificates", false},
    };
    for (const auto& [name, checked] : checks) {
        EXPECT_EQ(box(name)->isChecked(), checked) << name;
    }
    // The loaded values ran the click handling: the mailbox boxes and the local browser are usable.
    EXPECT_TRUE(box("chkGetSentItems")->isEnabled());
    EXPECT_TRUE(widget<QPushButton>("cmdBrowseForLocalLocation")->isEnabled());
}

TEST_F(SavedOptions, OnlyTheNumberOneChecksABox) {
    setDword(kSettingsKey, "IncludeMessages", 2);
    setDword(kSettingsKey, "BackupEntireMailbox", 1);
    setDword(kSettingsKey, "IncludeReportsData", 0xFFFFFFFF);
    setDword(kSettingsKey, "UseTwoHopMethod", 1);
    start();
    load();
    EXPECT_TRUE(robot_.boxes.empty());
    EXPECT_FALSE(box("chkIncludeMessages")->isChecked());
    EXPECT_FALSE(box("chkBackupReportData")->isChecked());
    EXPECT_FALSE(box("chkGetInbox")->isChecked()); // missing value
    EXPECT_TRUE(box("chkGetAllBox")->isChecked());
    EXPECT_FALSE(box("chkGetAllBox")->isEnabled()); // the message option is off
    EXPECT_TRUE(widget<QPushButton>("cmdBrowseForLocalLocation")->isEnabled());
}

TEST_F(SavedOptions, AOneCharacterTargetIsNeverSaved) {
    fs::create_directories(onD("Backup"));
    setString(kSettingsKey, "BackupTargetPath", "D:\\Backup\\");
    start();
    load();
    ASSERT_EQ(widget<QLineEdit>("txtTargetPath")->text(), "D:\\Backup\\");
    type("txtTargetPath", "D");
    click("cmdExit");
    EXPECT_EQ(value(kSettingsKey, "BackupTargetPath")->text(), "D:\\Backup\\");
    start();
    load();
    EXPECT_EQ(widget<QLineEdit>("txtTargetPath")->text(), "D:\\Backup\\");

    // Two characters are saved (and, naming no folder, cleared again at the next interactive start).
    type("txtTargetPath", "D:");
    click("cmdExit");
    EXPECT_EQ(value(kSettingsKey, "BackupTargetPath")->text(), "D:");
}

TEST_F(SavedOptions, AnEndBeforeTheOptionsAreLoadedLeavesTheStoredValues) {
    fs::create_directories(onD("Backup"));
    setString(kSettingsKey, "BackupTargetPath", "D:\\Backup\\");
    setDword(kSettingsKey, "IncludeReportsData", 1);
    const auto before = stored();
    ASSERT_EQ(before.size(), 2u);

    // Ended while the window still holds its initial states (as a refusal at start-up ends it).
    start();
    click("chkUseTwoHopSQLBackup");
    try {
        model().ExitProgram();
    } catch (const ProgramEnded& end) {
        ended_ = end.exitCode;
    }
    EXPECT_EQ(ended(), kExitRefused);
    EXPECT_EQ(stored(), before);

    // An unattended start-up abandoned before the load: the program folder cannot be listed, so a
    // silent start-up ends at that step, before the options are loaded.
    {
        testing_support::FaultPlan plan;
        plan.fail({.operation = "listFolder", .path = "*Ravenhold*", .number = platform::kDeviceIOError});
        testing_support::ScopedFaults faults(*machine_, plan, testing_support::ScopedFaults::Files);
        start("/Silent");
        load();
        EXPECT_EQ(ended(), kExitRefused);
        EXPECT_FALSE(model().optionsLoaded());
    }
    EXPECT_EQ(stored(), before);
}

} // namespace
