/*
 * Checks the main window's model without any widgets: the state its controls start in, their
 * captions, the way options travel to and from the settings key, and what leaving the program
 * saves and closes. UpdateRegistryInfo writes the controls to the registry and ReadRegistryInfo
 * fills them from it; the exit saves only after start-up was marked complete. A second start()
 * within a test stands for a new run of the program over the same registry, so values stored
 * earlier are still there. After it the tests call window() again instead of using the earlier
 * reference.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include "ravenhold/help/html_help.h"
#include "ravenhold/log/backup_log.h"
#include "tests/ravenhold/program_fixture.h"

namespace {

using namespace ravenhold;
using ravenhold_test::ProgramFixture;

class MainWindow : public ProgramFixture {
protected:
    // Only starts the program; saved options are not loaded, so each test sees the built-in state
    // until it calls ReadRegistryInfo itself.
    void SetUp() override { start(); }
};

TEST_F(MainWindow, ControlsStartInTheirInitialStates) {
    frmMain& w = window();
    EXPECT_EQ(w.txtTargetPath.text(), "");
    EXPECT_FALSE(w.txtTargetPath.readOnly());
    EXPECT_TRUE(w.cmdBrowse.enabled());
    EXPECT_EQ(w.chkBackupReportData.value(), 0);
    EXPECT_TRUE(w.chkBackupReportData.enabled());
    EXPECT_EQ(w.chkIncludeMessages.value(), 0);
    // Inbox is the one mailbox folder checked from the start, although its box stays disabled
    // until messages are included.
    EXPECT_EQ(w.chkGetInbox.value(), 1);
    for (const ui::CheckBox* box :
         {&w.chkGetInbox, &w.chkGetDeletedItems, &w.chkGetSentItems, &w.chkGetAllBox}) {
        EXPECT_FALSE(box->enabled()) << box->name();
    }
    EXPECT_TRUE(w.txtLocalBackupLocation.readOnly());
    EXPECT_FALSE(w.cmdBrowseForLocalLocation.enabled());
    EXPECT_FALSE(w.chkIncludeCertificates.enabled());
    // The progress boxes are numbered from 1 to 8, not from 0.
    for (int b = 1; b <= 8; ++b) {
        const ui::CheckBox& box = w.progressBox(static_cast<ProgressBox>(b));
        EXPECT_EQ(box.value(), 0);
        EXPECT_FALSE(box.enabled());
    }
    EXPECT_TRUE(w.cmdBackup.enabled());
    EXPECT_TRUE(w.cmdExit.enabled());

    // Every control once in the control order, names unique.
    std::set<std::string> names;
    // insert reports false for a name already in the set, so a repeated control is named in the
    // failure.
    for (const ui::Control* c : w.controls()) {
        EXPECT_TRUE(names.insert(c->name()).second) << c->name();
    }
    // The sum is 44. Duplicates would shrink the set, so the total also guards against a control
    // that was left out or listed twice.
    EXPECT_EQ(names.size(), 16u + 16u + 2u + 10u);
    EXPECT_TRUE(w.HelpSeparator.isSeparator);
    // The separator counts as an entry: Help, separator, About, update check.
    EXPECT_EQ(w.HelpMenu.entries.size(), 4u);
}

TEST_F(MainWindow, AutoInitCaptionsEveryControlFromItsMessage) {
    frmMain& w = window();
    w.frmMain_Auto_Init();
    EXPECT_EQ(w.caption(), "Kovra Disaster Recovery Backup");
    EXPECT_EQ(w.frameBackupLocation.caption(), "Backup Target Location");
    EXPECT_EQ(w.cmdBrowse.caption(), "Browse");
    EXPECT_EQ(w.cmdBrowseForLocalLocation.caption(), "Browse");
    EXPECT_EQ(w.chkGetAllBox.caption(), "Entire mailbox (includes schedules, journal etc.)");
    EXPECT_EQ(w.chkUseTwoHopSQLBackup.caption(), "Use 'two hop' method for backing up SQL data.");
    EXPECT_EQ(w.lblLocalPath.caption(), "Temporary local directory for SQL data:");
    EXPECT_EQ(w.chkIncludeCertificates.caption(),
              "Include security certificate used for Private Secure Messaging");
    EXPECT_EQ(w.cmdBackup.caption(), "Backup Now");
    EXPECT_EQ(w.cmdExit.caption(), "Exit");
    EXPECT_EQ(w.mnuFile.caption(), "File");
    EXPECT_EQ(w.Schedule.caption(), "Schedule Regular Backups");
    EXPECT_EQ(w.ViewLog.caption(), "View Backup Log");
    EXPECT_EQ(w.HelpMenu.caption(), "Help");
    EXPECT_EQ(w.About.caption(), "About");
    EXPECT_EQ(w.mnuCheckForUpdatedVersion.caption(), "Check for updated version");
    // The progress labels sit beside their boxes under their own indexes.
    EXPECT_EQ(w.progressLabel(ProgressBox::Registry).caption(), "Backing up registry information");
    // The label indexes do not follow the order of the boxes: from the second box to the eighth
    // they run 6, 5, 4, 3, 7, 2, 1. Going through progressLabel() avoids pairing a box with the
    // wrong text.
    EXPECT_EQ(w.lblCheckBoxLables[6].caption(), "Backing up switch configuration files");
    EXPECT_EQ(w.lblCheckBoxLables[5].caption(), "Backing up greetings and voice names");
    EXPECT_EQ(w.lblCheckBoxLables[4].caption(), "Backing up routing rules");
    EXPECT_EQ(w.lblCheckBoxLables[3].caption(), "Backing up KovraDB Table in SQL");
    EXPECT_EQ(w.lblCheckBoxLables[7].caption(), "Backing up ReportDB table in SQL");
    EXPECT_EQ(w.lblCheckBoxLables[2].caption(), "Backing up subscriber message data");
    EXPECT_EQ(w.lblCheckBoxLables[1].caption(), "Backup complete");
}

TEST_F(MainWindow, SettingsRoundTripUnderTheirValueNames) {
    // The folder must exist, because an interactive load clears a target path whose folder is
    // missing.
    std::filesystem::create_directories(onD("Backup"));
    frmMain& w = window();
    w.txtTargetPath.setText("D:\\Backup\\");
    w.txtLocalBackupLocation.setText("C:\\Temp\\");
    w.chkIncludeMessages.setValue(1);
    // Set against its starting value of 1, so reading back false proves that the stored 0 was used
    // and not the default.
    w.chkGetInbox.setValue(0);
    w.chkGetSentItems.setValue(1);
    w.chkGetAllBox.setValue(1);
    w.chkUseTwoHopSQLBackup.setValue(1);
    w.UpdateRegistryInfo();

    const std::string key = kSettingsKey;
    EXPECT_EQ(value(key, "BackupTargetPath")->text(), "D:\\Backup\\");
    EXPECT_EQ(value(key, "BackupSentItems")->dwordValue(), 1u);
    EXPECT_EQ(value(key, "BackupInbox")->dwordValue(), 0u);
    // Type 4 is REG_DWORD. This box was never touched, yet its value is written too.
    EXPECT_EQ(value(key, "IncludeCertificates")->type, 4u);

    // A new run with fresh controls, so the options checked below can only have come from the
    // registry.
    start();
    window().ReadRegistryInfo();
    const BackupOptions o = window().backupOptions();
    EXPECT_EQ(o.BackupTargetPath, "D:\\Backup\\");
    EXPECT_EQ(o.LocalBackupPath, "C:\\Temp\\");
    EXPECT_TRUE(o.IncludeMessages);
    EXPECT_FALSE(o.BackupInbox);
    EXPECT_TRUE(o.BackupSentItems);
    EXPECT_FALSE(o.BackupDeletedItems);
    EXPECT_TRUE(o.BackupEntireMailbox);
    EXPECT_TRUE(o.UseTwoHopMethod);
    EXPECT_FALSE(o.IncludeReportsData);
}

TEST_F(MainWindow, FirstSaveWithoutPathsStoresOnlyTheCheckBoxes) {
    window().txtTargetPath.setText("D"); // one character: never saved
    window().UpdateRegistryInfo();
    const std::string key = kSettingsKey;
    EXPECT_FALSE(value(key, "BackupTargetPath"));
    EXPECT_FALSE(value(key, "LocalBackupPath"));
    // Eight values for the eight option check boxes; with both paths stored there would be ten.
    EXPECT_EQ(machine_->registry().values(key).size(), 8u);
}

TEST_F(MainWindow, LoadingTakesOnlyOneAsChecked) {
    const std::string key = kSettingsKey;
    // Any number other than 1 has to load as unchecked, so 2 serves as the odd case.
    setDword(key, "IncludeMessages", 2);
    setDword(key, "IncludeReportsData", 1);
    // This folder is never created on drive D, which is what the two loads below treat
    // differently.
    setString(key, "BackupTargetPath", "D:\\Gone\\");
    window().ReadRegistryInfo();
    EXPECT_EQ(window().chkIncludeMessages.value(), 0);
    EXPECT_EQ(window().chkBackupReportData.value(), 1);
    EXPECT_EQ(window().chkGetInbox.value(), 0); // missing value: unchecked
    // Interactive start: a target whose folder is missing is cleared.
    EXPECT_EQ(window().txtTargetPath.text(), "");

    // The first load cleared only the text box and left the stored path alone, so this run finds
    // it again. Both flags are set after start(), on the program that does the loading.
    start();
    program_->SilentMode = true;
    program_->AppFolderReadOnly = true;
    // Now a valid 1, so only the read-only flag can be the reason the box ends up unchecked.
    setDword(key, "IncludeMessages", 1);
    window().ReadRegistryInfo();
    EXPECT_EQ(window().txtTargetPath.text(), "D:\\Gone\\"); // a silent run keeps it
    EXPECT_EQ(window().chkIncludeMessages.value(), 0);      // no messages from read-only media
}

TEST_F(MainWindow, ExitProgramSavesOnlyAfterTheOptionsWereLoaded) {
    window().chkBackupReportData.setValue(1);
    EXPECT_EQ(endsWith([&] { window().ExitProgram(); }), kExitRefused); // start-up never completed
    // Not even the key is created: an exit before the options were loaded must not overwrite saved
    // ones with the starting values.
    EXPECT_FALSE(machine_->registry().keyExists(kSettingsKey));

    start();
    window().ReadRegistryInfo();
    // Changed after the load, which would have reset it to 0 because no value is stored yet.
    window().chkBackupReportData.setValue(1);
    program_->markStartupComplete();
    // Goes through the button, so the click's path to ExitProgram is covered as well.
    EXPECT_EQ(endsWith([&] { window().cmdExit.click(); }), kExitRunClean);
    EXPECT_EQ(value(kSettingsKey, "IncludeReportsData")->dwordValue(), 1u);
}

TEST_F(MainWindow, ExitProgramClosesTheLogAndTheHelpWindow) {
    std::filesystem::create_directories(onD("Backup"));
    window().txtTargetPath.setText("D:\\Backup\\");
    BackupLog& log = program_->log();
    log.StartLog(log.GenerateNewLogFileName());
    // A help window that notes its closing.
    struct Viewer : HelpViewer {
        bool open = false;
        std::intptr_t showHelpFile(const std::string&, const std::string&) override {
            open = true;
            return 7;
        }
        bool isWindow(std::intptr_t window) const override { return open && window == 7; }
        void closeWindow(std::intptr_t) override { open = false; }
    } viewer;
    HtmlHelp& help = window().htmlHelp();
    help.setViewer(&viewer);
    // Skips the real wait that goes with closing the help.
    help.sleep = [](std::chrono::milliseconds) {};
    help.showCHMHelp("C:\\Program Files\\Tarnwick\\Ravenhold\\Pelx_ENU.chm");
    // Without an open help window the closing check below would pass for nothing.
    ASSERT_TRUE(viewer.open);
    // Only checks that the program ends, not with which code, since start-up was never marked
    // complete here.
    EXPECT_TRUE(endsWith([&] { window().mnuExit.click(); }));
    EXPECT_FALSE(log.isOpen());
    EXPECT_FALSE(viewer.open);
    // The viewer is a local object that the help only points to, so it is detached before it goes
    // out of scope.
    help.setViewer(nullptr);
}

} // namespace
