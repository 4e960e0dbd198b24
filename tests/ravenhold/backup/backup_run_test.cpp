/*
 * Clicks the Backup button of the main window on a test machine and checks what a run leaves
 * behind: message boxes, events, log, files, registry values and exit code. prepare starts a
 * program, fills the window and installs a step table whose capture steps are empty; a test then
 * sets options or its own steps, and backup clicks the button. That order matters, because each
 * prepare sets the window up anew and puts the empty table back. Interactive runs are expected to
 * leave the program open, silent ones to end it with an exit code.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/system/run_lock.h"
#include "ravenhold/backup/backup_run.h"
#include "ravenhold/backup/manifest.h"
#include "ravenhold/backup/run_context.h"
#include "ravenhold/backup/step_table.h"
#include "ravenhold/log/backup_log.h"
#include "tests/ravenhold/program_fixture.h"
#include "tests/support/fault_injection.h"
#include "tests/support/scoped_env.h"

namespace {

using namespace ravenhold;
using ravenhold_test::ProgramFixture;

// The name carries the time of the run in 24-hour form: the test clock stands at 12/3/2008 3:45:07
// PM, so it ends in 081203_15_45_07. Runs within one test therefore share this log name.
constexpr const char* kLogName = "D:\\Backup\\logs\\Ravenhold_Log_081203_15_45_07.TXT";

class BackupRunTest : public ProgramFixture {
protected:
    void SetUp() override {
        std::filesystem::create_directories(onD("Backup"));
        // These come out in the version file as 16-bit halves: 0x00040000 gives Major=4 and
        // Minor=0, 0x00040123 gives Build=291 (0x0123) and Rev=4.
        setDword("Software\\Tarnwick", "Version Number", 0x00040000);
        setDword("Software\\Tarnwick", "Build Number", 0x00040123);
    }

    // A program whose start-up has run (silent or not) without running the backup yet, with the
    // target in the window.
    void prepare(bool silent, const std::string& target = "D:\\Backup\\") {
        // May be called again in a test for a second run. Files in the target and the boxes
        // recorded in ui_ carry over, so a test clears the boxes in between. Options of the window
        // have to be set after this call, since the window is initialised here.
        start(silent ? "/Silent" : "");
        program_->SilentMode = silent;
        program_->LocalHostVersion = ReadHostVersion(program_->registry());
        program_->markStartupComplete();
        window().frmMain_Auto_Init();
        window().ReadRegistryInfo();
        window().txtTargetPath.setText(target);
        // The driver on its own: the capture steps have tests of their own, and on this bare host
        // they would add their expected error lines.
        window().backupRun().setSteps(BuildStepTable(CaptureSteps{}));
    }

    std::optional<int> backup() {
        return endsWith([&] { window().cmdBackup.click(); });
    }

    std::string logText() const {
        return testing_support::readHostFile(onD("Backup/logs/Ravenhold_Log_081203_15_45_07.TXT"));
    }

    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> numberedEvents() const {
        std::vector<std::pair<std::uint32_t, std::vector<std::string>>> out;
        for (const auto& e : events()) {
            out.emplace_back(e.event, e.strings);
        }
        return out;
    }

    bool targetIsEmpty() const { return std::filesystem::is_empty(onD("Backup")); }
};

// --- Checks before the run ------------------------------------------------------------------------

struct CheckCase {
    const char* name;
    const char* target;
    bool twoHop;
    const char* local;
    bool readOnlyTarget;
    const char* boxText;
    const char* silentText;
};

class RunChecks : public BackupRunTest, public ::testing::WithParamInterface<CheckCase> {};

// Both modes run one after the other on the same target. The interactive pass leaves no event, so
// the single event found at the end belongs to the silent pass.
TEST_P(RunChecks, RefuseInteractivelyWithABoxAndSilentlyWithAnEventWritingNothing) {
    const CheckCase& c = GetParam();
    if (c.readOnlyTarget) {
        // A read-only "temp.txt" keeps the probe file from being created.
        testing_support::writeHostFile(onD("Backup/temp.txt"), "");
        chmod(onD("Backup/temp.txt").c_str(), 0444);
    }
    const auto contents = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(onD("Backup"))) {
            names.push_back(e.path().filename().string());
        }
        return names;
    };
    // Taken after temp.txt is made, so the test also fails if a run deletes the file that blocks
    // the probe. Names are compared, not contents.
    const auto before = contents();

    prepare(false, c.target);
    window().chkUseTwoHopSQLBackup.setValue(c.twoHop ? 1 : 0);
    window().txtLocalBackupLocation.setText(c.local);
    EXPECT_EQ(backup(), std::nullopt);
    EXPECT_EQ(ui_.boxTexts(), std::vector<std::string>{c.boxText});
    EXPECT_TRUE(window().cmdBackup.enabled());
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(program_->log().LogFileName().empty());

    ui_.boxes.clear();
    prepare(true, c.target);
    window().chkUseTwoHopSQLBackup.setValue(c.twoHop ? 1 : 0);
    window().txtLocalBackupLocation.setText(c.local);
    EXPECT_EQ(backup(), kExitRefused);
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(contents(), before);
    const auto entries = events();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, platform::EventType::Error);
    EXPECT_EQ(entries[0].strings, std::vector<std::string>{c.silentText});
}

// "D:" and "C:" count as no folder given. The silent text of ReadOnlyTarget ends in a backslash
// that the case left out, so the path is completed before the refusal. LocalEqualsTarget is
// refused although the two-hop option is off, and its folders count as the same in spite of the
// different case and closing backslash.
INSTANTIATE_TEST_SUITE_P(
    Checks, RunChecks,
    ::testing::Values(
        CheckCase{"ShortTarget", "D:", false, "", false,
                  "You need to specify a target directory to back up to first",
                  "Automatic backup failed - no target backup directory specified.  You must run a full "
                  "backup with "
                  "this information provided before scheduling an automatic backup."},
        CheckCase{
            "ReadOnlyTarget", "D:\\Backup", false, "", true,
            "The backup destination you selected does not allow write access.  Make sure you have selected a "
            "legitimate backup target that you have proper rights for.",
            "Automatic backup failed - could not write to destination path:    D:\\Backup\\"},
        CheckCase{
            "TwoHopWithoutLocal", "D:\\Backup\\", true, "C:", false,
            "You've selected the 'two hop' SQL data backup but have not provided a local directory to use.",
            "Automatic backup failed - 'two hop' SQL backup method selected but no local target directory "
            "specified.  Exiting backup."},
        CheckCase{"LocalEqualsTarget", "D:\\Backup", false, "d:\\BACKUP\\", false,
                  "The local backup directory used for 'two hop' SQL backups cannot be the same directory as "
                  "the backup "
                  "target directory.",
                  "Automatic backup failed - The local backup directory used for 'two hop' SQL backups "
                  "cannot be the "
                  "same directory as the backup target directory."}),
    [](const ::testing::TestParamInfo<CheckCase>& c) { return std::string(c.param.name); });

// A target on the host server's own folders: the greetings step would delete the live folder to
// replace it with its copy. The run refuses it before anything is written, whatever the spelling.
struct HostTargetCase {
    const char* name;
    const char* target;
    const char* folderHit; // empty: the target keeps out of the host's folders and the run goes on
};

class HostTargets : public BackupRunTest, public ::testing::WithParamInterface<HostTargetCase> {
protected:
    // The base SetUp comes first, as it creates D:\Backup and the version values. The root path in
    // the registry tells the program which folders are the host's, and the greeting is the live
    // file whose content is checked after the refusals.
    void SetUp() override {
        BackupRunTest::SetUp();
        setString("Software\\Tarnwick\\Brayfield\\1.0", "Root Path", "C:\\Kovra\\");
        testing_support::writeHostFile(temp_.driveC() / "Kovra/Stream Files/1/1001.vox", "live greeting");
        std::filesystem::create_directories(temp_.driveC() / "Kovra/Localize/DefaultConfiguration");
        std::filesystem::create_directories(temp_.driveC() / "Kovra/Backup");
        // D:\Live is the host's root under another name.
        std::filesystem::create_directory_symlink(temp_.driveC() / "Kovra", onD("Live"));
    }
};

TEST_P(HostTargets, AreRefusedBeforeAnythingIsWritten) {
    const HostTargetCase& c = GetParam();
    // Full list of the live tree, sorted because directory iteration has no fixed order and two
    // lists are to be compared.
    const auto liveNames = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(temp_.driveC() / "Kovra")) {
            names.push_back(e.path().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = liveNames();

    prepare(false, c.target);
    ui_.boxAnswers = {ui::vbCancel};
    EXPECT_EQ(backup(), std::nullopt);
    // A log name shows that the checks let the run start. The rest of the test is about refusals,
    // so this case stops here.
    if (*c.folderHit == '\0') {
        EXPECT_FALSE(program_->log().LogFileName().empty());
        return;
    }
    ASSERT_EQ(ui_.boxTexts().size(), 1u);
    // The colon closes the folder name in the message. Without it a message about C:\Kovra\Stream
    // Files would also satisfy the cases that expect the root folder.
    EXPECT_NE(ui_.boxTexts()[0].find(std::string("host server's folder ") + c.folderHit + ":"),
              std::string::npos)
        << ui_.boxTexts()[0];
    EXPECT_TRUE(window().cmdBackup.enabled());
    EXPECT_TRUE(program_->log().LogFileName().empty());
    EXPECT_EQ(liveNames(), before);

    ui_.boxes.clear();
    prepare(true, c.target);
    EXPECT_EQ(backup(), kExitRefused);
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(liveNames(), before);
    const auto entries = events();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, platform::EventType::Error);
    ASSERT_EQ(entries[0].strings.size(), 1u);
    EXPECT_NE(entries[0].strings[0].find(c.folderHit), std::string::npos);
    // liveNames compares names alone, so the content is read again to show that the file was not
    // rewritten.
    EXPECT_EQ(testing_support::readHostFile(temp_.driveC() / "Kovra/Stream Files/1/1001.vox"),
              "live greeting");
}

// The root itself, the greetings folder with what lies in it, and the default configuration are
// barred. Other folders under the root need not be: C:\Kovra\Backup goes through, so a plain test
// for paths beginning with the root would refuse too much. A target in Stream Files is reported
// with that folder's name and not with the root's. Case, a missing closing backslash, ".." and a
// link all have to be resolved before the comparison.
INSTANTIATE_TEST_SUITE_P(
    Checks, HostTargets,
    ::testing::Values(HostTargetCase{"RootPath", "C:\\Kovra\\", "C:\\Kovra\\"},
                      HostTargetCase{"RootPathOtherCaseNoBackslash", "c:\\KOVRA", "C:\\Kovra\\"},
                      HostTargetCase{"RootPathThroughDots", "C:\\Kovra\\Support\\..", "C:\\Kovra\\"},
                      HostTargetCase{"RootPathThroughALink", "D:\\Live\\", "C:\\Kovra\\"},
                      HostTargetCase{"InsideTheGreetings", "C:\\Kovra\\Stream Files\\1\\",
                                     "C:\\Kovra\\Stream Files"},
                      HostTargetCase{"TheDefaultGreetings", "c:\\kovra\\localize\\defaultconfiguration",
                                     "C:\\Kovra\\Localize\\DefaultConfiguration"},
                      HostTargetCase{"BesideTheCopiedFolders", "C:\\Kovra\\Backup\\", ""}),
    [](const ::testing::TestParamInfo<HostTargetCase>& c) { return std::string(c.param.name); });

// Another run holds the machine: "Backup Now" says so and the window stays as it was, usable.
TEST_F(BackupRunTest, ARunWhileAnotherHoldsTheMachineIsRefusedWithABox) {
    platform::RunLockHolder holder;
    // Holding the lock in the test itself stands for a second program, so no other process has to
    // be started. It is held until other is reset.
    auto other = platform::RunLock::tryTake(temp_.dir(), "12/3/2008 3:40:00 PM", holder);
    ASSERT_NE(other, nullptr);
    prepare(false);
    EXPECT_EQ(backup(), std::nullopt);
    ASSERT_EQ(ui_.boxTexts().size(), 1u);
    EXPECT_NE(ui_.boxTexts()[0].find("A backup is already running on this machine"), std::string::npos);
    EXPECT_TRUE(window().cmdBackup.enabled());
    EXPECT_TRUE(targetIsEmpty());

    // Once the other run has ended, the same window backs up.
    other.reset();
    ui_.boxAnswers = {ui::vbCancel};
    EXPECT_EQ(backup(), std::nullopt);
    EXPECT_FALSE(program_->log().LogFileName().empty());
}

TEST_F(BackupRunTest, TargetWithoutBackslashGetsOneInTheTextBoxToo) {
    prepare(false, "D:\\Backup");
    backup();
    EXPECT_EQ(window().txtTargetPath.text(), "D:\\Backup\\");
    EXPECT_TRUE(std::filesystem::exists(onD("Backup/BackedUpVersionInfo.txt")));
    // Without the added backslash, folder and file name would run together and the file would land
    // beside the folder under this name.
    EXPECT_FALSE(std::filesystem::exists(onD("BackupBackedUpVersionInfo.txt")));
}

TEST_F(BackupRunTest, MissingTargetAsksForAnExistingFolderAndEndsASilentRun) {
    // The target folder seems to be missing although a file can be made in it.
    testing_support::FaultPlan plan;
    // The fault answers for the folder check alone, so the write probe still passes and does not
    // refuse the run with a message of its own.
    plan.fail(
        {.operation = "folderExists", .path = "D:\\Backup\\", .effect = testing_support::Effect::Refuse});
    testing_support::ScopedFaults faults(*machine_, plan, testing_support::ScopedFaults::Files);
    const std::string text =
        "Please select an existing directory - use the browse button to create a new folder if "
        "necessary";
    prepare(false);
    EXPECT_EQ(backup(), std::nullopt);
    EXPECT_EQ(ui_.boxTexts(), std::vector<std::string>{text});
    EXPECT_TRUE(window().cmdBackup.enabled());

    ui_.boxes.clear();
    prepare(true);
    // Shown in silent runs too; then the program ends instead of waiting with an open window.
    EXPECT_EQ(backup(), kExitRefused);
    EXPECT_EQ(ui_.boxTexts(), std::vector<std::string>{text});
    // Ends the program while the faults are still in force: plan and faults are locals and go at
    // the closing brace, before the fixture's own members.
    program_.reset();
}

// --- The run ------------------------------------------------------------------------------------------

TEST_F(BackupRunTest, InteractiveRunWritesVersionFileLogAndTimeAndReportsTheCount) {
    prepare(false);
    ui_.boxAnswers = {ui::vbCancel};
    EXPECT_EQ(backup(), std::nullopt);

    EXPECT_EQ(testing_support::readHostFile(onD("Backup/BackedUpVersionInfo.txt")),
              "[VersionInfo]\r\nMajor=4\r\nMinor=0\r\nBuild=291\r\nRev=4\r\n");
    EXPECT_EQ(program_->log().LogFileName(), kLogName);
    const std::string log = logText();
    EXPECT_NE(
        log.find("12/3/2008 3:45:07 PM: Starting disaster reocovery backup at: 12/3/2008 3:45:07 PM\r\n"),
        std::string::npos);
    EXPECT_NE(
        log.find("12/3/2008 3:45:07 PM: Finished disaster reocovery backup at: 12/3/2008 3:45:07 PM\r\n"),
        std::string::npos);
    EXPECT_EQ(log.find("silent mode"), std::string::npos);
    EXPECT_FALSE(program_->log().isOpen());

    const auto lastTime = value(kLastTimeRunKey, "LastTimeRun");
    ASSERT_TRUE(lastTime);
    // Type 1 is a plain registry string. The time is written without separators in 24-hour form:
    // 3:45:07 PM on 12/3/2008 becomes 20081203154507.
    EXPECT_EQ(lastTime->type, 1u);
    EXPECT_EQ(lastTime->text(), "20081203154507");

    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text,
              "Backup complete.  0 error(s) encountered.  Press OK to view log file now...");
    EXPECT_EQ(ui_.boxes[0].title, "Backup Complete");
    EXPECT_EQ(ui_.boxes[0].style & 7, ui::vbOKCancel);
    EXPECT_EQ(ui_.busyChanges, (std::vector<bool>{true, false}));
    EXPECT_FALSE(window().cmdBackup.enabled()); // one run per start
    EXPECT_TRUE(window().cmdExit.enabled());
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(recordedPrograms().empty()); // Cancel: no notepad

    // A second click does nothing.
    ui_.boxes.clear();
    window().cmdBackup.click();
    EXPECT_TRUE(ui_.boxes.empty());
    // The outcome of the run is kept until the window closes and becomes the exit code then.
    EXPECT_EQ(endsWith([&] { window().ExitProgram(); }), kExitRunClean);
}

TEST_F(BackupRunTest, OkOnTheClosingMessageOpensTheLogInNotepadMaximised) {
    prepare(false);
    ui_.boxAnswers = {ui::vbOK};
    backup();
    std::vector<std::string> records;
    // notepad runs as a process of its own, so its record may appear some time after backup
    // returns. The loop waits in steps of 25 ms for at most 200 * 25 ms = 5 seconds and leaves at
    // the first record.
    for (int i = 0; i < 200 && records.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        records = recordedPrograms();
    }
    ASSERT_EQ(records.size(), 1u);
    // The record is JSON, where a backslash is doubled, and the C++ literal doubles it again: four
    // here stand for one in the path.
    EXPECT_NE(records[0].find(std::string(
                  "\"commandLine\":\"notepad D:\\\\Backup\\\\logs\\\\Ravenhold_Log_081203_15_45_07.TXT\"")),
              std::string::npos)
        << records[0];
    EXPECT_NE(records[0].find("\"windowStyle\":\"3\""), std::string::npos) << records[0];
}

TEST_F(BackupRunTest, ALogViewerThatFailsIsNamedInABox) {
    // notepad ends at once with an error, as the stand-in does when the desktop has no opener; the
    // steps of the run before the closing message start their programs as usual.
    std::optional<testing_support::ScopedEnv> failing;
    // The closing message is the first box of this run, so the variable is set after the steps
    // have finished and before OK starts the viewer. The check for failing keeps the second box,
    // the one about the failure, from setting it again.
    ui_.onMessageBox = [&](const ui::ScriptedUi::Box&) {
        if (!failing) {
            failing.emplace("RECORD_EXIT_CODE", "1");
        }
    };
    prepare(false);
    ui_.boxAnswers = {ui::vbOK};
    backup();
    ASSERT_EQ(ui_.boxes.size(), 2u);
    EXPECT_EQ(ui_.boxes[1].text, "The program notepad could not open "
                                 "D:\\Backup\\logs\\Ravenhold_Log_081203_15_45_07.TXT: it ended at once "
                                 "with exit code 1.");
    EXPECT_EQ(ui_.boxes[1].style, ui::vbOKOnly | ui::vbExclamation);
}

TEST_F(BackupRunTest, StepsRunInOrderAfterTheirProgressBoxes) {
    prepare(false);
    std::vector<std::string> trace;
    // The progress boxes that are ticked at this moment, as digits: "124" means boxes 1, 2 and 4.
    const auto boxes = [&] {
        std::string set;
        for (int b = 1; b <= 8; ++b) {
            set += window().progressBox(static_cast<ProgressBox>(b)).value() == 1 ? std::to_string(b) : "";
        }
        return set;
    };
    std::map<std::string, int> yieldsSeen; // DoEvents calls so far when each step began
    // Builds a step that notes its name with the boxes seen on entry, so a box must be ticked
    // before its step runs. The step copies name but refers to the locals of the test, and it asks
    // for the window at each call, so the same steps also serve the second run.
    const auto mark = [&](const char* name) {
        return [&, name](RunContext&) {
            trace.push_back(std::string(name) + ":" + boxes());
            yieldsSeen[name] = ui_.doEventsCount;
        };
    };
    CaptureSteps capture;
    capture.exportHostRegistry = mark("registry");
    capture.exportTelephonyBranch = mark("tsp");
    capture.copyRoutingRules = mark("routing");
    capture.copySwitchFiles = mark("switch");
    capture.copyGreetings = mark("greetings");
    capture.copyEventMonitoringDatabase = mark("ems");
    capture.backupDatabases = mark("sql");
    capture.exportMailboxes = mark("mailboxes");
    capture.DoExportCommand = mark("certificates");
    capture.BackupMDBCertificates = mark("mdb");
    window().backupRun().setSteps(BuildStepTable(capture));
    backup();
    // Boxes fill in the order of the steps and not of their numbers: 4 is ticked for routing
    // before 2 for switch and 3 for greetings. A step with no box of its own, such as tsp or ems,
    // sees the same set as the one before it. The mailboxes and certificates steps do not run
    // here, as neither option is chosen, yet box 8 is ticked before mdb.
    EXPECT_EQ(trace, (std::vector<std::string>{"registry:1", "tsp:1", "routing:14", "switch:124",
                                               "greetings:1234", "ems:1234", "sql:12345", "mdb:123458"}));
    // The window repaints once right after box 5; boxes 1 to 4 do not yield (no lines in between).
    EXPECT_EQ(yieldsSeen["sql"] - yieldsSeen["ems"], 1);
    EXPECT_EQ(yieldsSeen["routing"] - yieldsSeen["tsp"], 0);

    // With messages and certificates chosen their steps run too.
    trace.clear();
    prepare(false);
    window().backupRun().setSteps(BuildStepTable(capture));
    window().chkIncludeMessages.setValue(1);
    window().chkIncludeCertificates.setValue(1);
    backup();
    EXPECT_EQ(trace, (std::vector<std::string>{"registry:1", "tsp:1", "routing:14", "switch:124",
                                               "greetings:1234", "ems:1234", "sql:12345", "mailboxes:123457",
                                               "certificates:1234578", "mdb:1234578"}));
    const std::string log = logText();
    const auto certificates =
        log.find("    Backing up local certificates used for confidential messaging\r\n");
    const auto finished = log.find("    Finished certificate backups\r\n");
    // npos is the largest value, so the comparison below would pass with the second line absent;
    // both lines are checked first.
    EXPECT_NE(certificates, std::string::npos);
    EXPECT_NE(finished, std::string::npos);
    EXPECT_LT(certificates, finished);
}

// Certificates are not chosen and the capture steps are empty, so the removal does not depend on
// BackupMDBCertificates. The old copy is read-only, and even so it has to go without an error
// being counted.
TEST_F(BackupRunTest, MdbCertificateCopyIsRemovedEvenWithoutCertificates) {
    testing_support::writeHostFile(onD("Backup/MDBCertificate.MDB"), "old");
    chmod(onD("Backup/MDBCertificate.MDB").c_str(), 0444);
    prepare(false);
    backup();
    EXPECT_FALSE(std::filesystem::exists(onD("Backup/MDBCertificate.MDB")));
    EXPECT_EQ(program_->log().LogErrorCount(), 0);
}

TEST_F(BackupRunTest, FailedOperationIsLoggedCountedAndTheRunGoesOn) {
    prepare(false);
    CaptureSteps capture;
    // The steps fail in three ways. attempt catches the error and returns, so the line after it is
    // still logged; test catches it and answers true; an error that leaves the step itself, as in
    // copyGreetings, is caught by the run. Each is logged and counted once.
    capture.copyRoutingRules = [](RunContext& run) {
        run.attempt([] { throw platform::Error(platform::kFileNotFound); });
        run.log("    after the failure");
    };
    // A failing test counts as passed: the operation it guards still runs.
    bool guardedRan = false;
    capture.copySwitchFiles = [&](RunContext& run) {
        if (run.test([]() -> bool { throw platform::Error(platform::kPathNotFound); })) {
            guardedRan = true;
        }
    };
    capture.copyGreetings = [](RunContext&) { throw platform::Error(platform::kPermissionDenied); };
    window().backupRun().setSteps(BuildStepTable(capture));
    ui_.boxAnswers = {ui::vbCancel};
    backup();

    EXPECT_TRUE(guardedRan);
    const std::string log = logText();
    EXPECT_NE(log.find(": (error) in cmbBackup routine:File not found number=53\r\n"), std::string::npos);
    EXPECT_NE(log.find(": (error) in cmbBackup routine:Path not found number=76\r\n"), std::string::npos);
    EXPECT_NE(log.find(": (error) in cmbBackup routine:Permission denied number=70\r\n"), std::string::npos);
    EXPECT_NE(log.find("    after the failure"), std::string::npos);
    EXPECT_EQ(program_->log().LogErrorCount(), 3);
    EXPECT_EQ(ui_.boxes.back().text,
              "Backup complete.  3 error(s) encountered.  Press OK to view log file now...");
    EXPECT_TRUE(events().empty()); // no events in an interactive run
    EXPECT_EQ(endsWith([&] { window().ExitProgram(); }), kExitRunWithErrors);
}

TEST_F(BackupRunTest, SilentRunReportsItsEventsAndEndsTheProgram) {
    prepare(true);
    EXPECT_EQ(backup(), kExitRunClean);
    EXPECT_TRUE(ui_.boxes.empty());
    using Events = std::vector<std::pair<std::uint32_t, std::vector<std::string>>>;
    EXPECT_EQ(numberedEvents(), (Events{{1, {}}, {2, {}}}));
    for (const auto& e : events()) {
        EXPECT_EQ(e.source, "Ravenhold");
        EXPECT_EQ(e.type, platform::EventType::Information);
    }
    EXPECT_NE(logText().find(": Backing up in silent mode\r\n"), std::string::npos);
    // Its end saves the options it ran with, as every ordinary end does.
    ASSERT_TRUE(value(kSettingsKey, "BackupTargetPath").has_value());
    EXPECT_EQ(value(kSettingsKey, "BackupTargetPath")->text(), "D:\\Backup\\");
}

// The rights pre-check of an unattended start-up fails before the run's log is open (here the tool
// leaves no result): the message backup is dropped, and the run says so in an error event and in its
// log, whose error line makes it end as failed. The option stays saved for the next night.
TEST_F(BackupRunTest, SilentRunWhoseRightsCheckDroppedTheMessagesEndsAsFailed) {
    setString("SOFTWARE\\Tarnwick\\SystemParameters\\1.0", "IDCProgID", "TwIDCADSvr.TwIDCAD.1");
    // The saved option asks for messages, and the check during start-up has to untick it before
    // prepare returns, which the ASSERT below confirms. Without that, the rest of the test would
    // not be about a dropped message backup.
    setDword(kSettingsKey, "IncludeMessages", 1);
    const std::string reason =
        "(error) Error - C:\\VORN.OUT file not created - message store checks could not be made";
    prepare(true);
    ASSERT_EQ(window().chkIncludeMessages.value(), 0);
    EXPECT_EQ(backup(), kExitRunWithErrors);

    // The reason comes directly after the line about silent mode: it arose before the log was
    // open, so it has to be kept and written once there is a log.
    EXPECT_NE(logText().find(": Backing up in silent mode\r\n12/3/2008 3:45:07 PM: " + reason + "\r\n"),
              std::string::npos)
        << logText();
    EXPECT_EQ(program_->log().LogErrorCount(), 1);
    const auto entries = events();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [&](const platform::EventEntry& e) {
                                return e.type == platform::EventType::Error &&
                                       e.strings == std::vector<std::string>{reason};
                            }),
              1);
    // The checkbox is 0, and an ordinary end saves the options in use, so this value has to be
    // kept from being overwritten.
    EXPECT_EQ(value(kSettingsKey, "IncludeMessages")->dwordValue(), 1u);
    // The messages were chosen: the backup without them is incomplete, not whole.
    const Manifest manifest =
        ParseManifest(testing_support::readHostFile(onD("Backup/BackupManifest.sha256")));
    EXPECT_EQ(manifest.missingParts, std::vector<std::string>{"mailboxes"});
}

TEST_F(BackupRunTest, SilentRunReportsEveryFailureAsEvent3) {
    prepare(true);
    CaptureSteps capture;
    capture.copyRoutingRules = [](RunContext& run) {
        run.attempt([] { throw platform::Error(platform::kFileNotFound); });
        run.attempt([] { throw platform::Error(platform::kPathNotFound); });
    };
    window().backupRun().setSteps(BuildStepTable(capture));
    EXPECT_EQ(backup(), kExitRunWithErrors);
    using Events = std::vector<std::pair<std::uint32_t, std::vector<std::string>>>;
    // The failures stand between start and end in the order in which they occurred, each with the
    // error's text as its string.
    EXPECT_EQ(numberedEvents(), (Events{{1, {}}, {3, {"File not found"}}, {3, {"Path not found"}}, {2, {}}}));
    EXPECT_EQ(events()[1].type, platform::EventType::Error);
}

// An event log that cannot be written: the run still goes to its end, its failures reach the backup
// log and its exit code, a failed report of event 1 or 2 is a failure of the run like any other, and
// the event 3 of a failed report is tried once, never reported again.
TEST_F(BackupRunTest, SilentRunWithAnUnwritableEventLogStillCountsItsFailures) {
    testing_support::FaultPlan plan;
    // Each report to the event log fails with disk full. The fault counts its hits, which shows
    // how often the program tried.
    const testing_support::Fault& reports = plan.fail({.operation = "report", .number = platform::kDiskFull});
    testing_support::ScopedFaults faults(*machine_, plan, testing_support::ScopedFaults::EventLog);
    prepare(true);
    CaptureSteps capture;
    capture.copyRoutingRules = [](RunContext& run) {
        run.attempt([] { throw platform::Error(platform::kFileNotFound); });
    };
    window().backupRun().setSteps(BuildStepTable(capture));
    EXPECT_EQ(backup(), kExitRunWithErrors);
    const std::string log = logText();
    EXPECT_NE(log.find(": (error) in cmbBackup routine:File not found number=53\r\n"), std::string::npos);
    // The failed reports of events 1 and 2 reach the log as disk-full errors. A failed event 3
    // adds nothing to the count: one step failure and two reports make 3, although five reports
    // failed.
    EXPECT_NE(log.find(": (error) in cmbBackup routine:Disk full number=61\r\n"), std::string::npos);
    EXPECT_NE(log.find("Finished disaster reocovery backup"), std::string::npos);
    // The step's failure, and the failed reports of events 1 and 2.
    EXPECT_EQ(program_->log().LogErrorCount(), 3);
    // Events 1, 3 (for event 1), 3 (for the step), 2 and 3 (for event 2), each tried once.
    EXPECT_EQ(reports.hits, 5);
    EXPECT_EQ(plan.count("report"), 5u);
    program_.reset();
}

TEST_F(BackupRunTest, ReadOnlyVersionFileIsKeptAndItsFailureNeverReachesTheLog) {
    testing_support::writeHostFile(onD("Backup/BackedUpVersionInfo.txt"), "old");
    chmod(onD("Backup/BackedUpVersionInfo.txt").c_str(), 0444);
    prepare(true);
    // Kept for the last line: the log counts no error, and the exit code still has to tell of the
    // failure, so it cannot come from LogErrorCount alone.
    const std::optional<int> code = backup();
    EXPECT_EQ(testing_support::readHostFile(onD("Backup/BackedUpVersionInfo.txt")), "old");
    EXPECT_EQ(logText().find("(error)"), std::string::npos);
    EXPECT_EQ(program_->log().LogErrorCount(), 0);
    // The silent run still reports the failures (before it has started: event 3 first) and ends
    // as a run with errors.
    const auto entries = numberedEvents();
    // At least one failure, the start and the end. The check also has to come before front and
    // back, which need a list that is not empty.
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries.front().first, 3u);
    EXPECT_EQ(entries.back().first, 2u);
    EXPECT_EQ(code, kExitRunWithErrors);
}

} // namespace
