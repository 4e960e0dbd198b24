/*
 * Runs the main window's Form_Load on a simulated machine and checks what it leaves behind: exit
 * code, boxes, event-log entries, files and registry keys. A test first prepares registry values
 * and host files, then calls start with the command line, and then Form_Load, which either returns
 * or ends the program. Faults injected into the file or process layer show which failures the
 * start-up survives and how silent mode differs from an interactive start.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "ravenhold/backup/backup_run.h"
#include "tests/ravenhold/program_fixture.h"
#include "tests/support/fault_injection.h"

namespace {

using namespace ravenhold;
using ravenhold_test::ProgramFixture;

// Looks at the owner's write bit instead of trying to open the file, so the answer does not depend
// on the user running the tests. A file that cannot be examined counts as not writable.
bool ownerWritable(const std::filesystem::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

class StartUpTest : public ProgramFixture {};

TEST_F(StartUpTest, InteractiveStartPreparesTheProcessAndLeavesTheWindowToTheUser) {
    // Notes the priority class the program asks for, leaving the test's own priority alone.
    testing_support::FaultPlan plan;
    // Skip keeps the call from reaching the real process, while the plan still records it for the
    // check further down.
    plan.fail({.operation = "setPriorityClass", .effect = testing_support::Effect::Skip});
    testing_support::ScopedFaults faults(*machine_, plan, testing_support::ScopedFaults::Processes);
    // Decoded as 4.0(4.291): the upper halves give 4 and 4, and the lower half of the build,
    // hexadecimal 0123, is 291.
    setDword("Software\\Tarnwick", "Version Number", 0x00040000);
    setDword("Software\\Tarnwick", "Build Number", 0x00040123);
    // An empty personal certificate store: the certificate option stays off without a word.
    std::filesystem::create_directories(temp_.dir() / "certificates" / "My");
    // Set by the hook below, which stands in for the real launch. The hook goes in between start
    // and Form_Load, so a launch during the load is noticed.
    bool versionScript = false;
    start("");
    program_->launchVersionScript = [&] { versionScript = true; };

    // nullopt means that Form_Load returned and the program is still running, as an interactive
    // start must.
    EXPECT_EQ(endsWith([&] { window().Form_Load(); }), std::nullopt);
    EXPECT_FALSE(program_->SilentMode);
    EXPECT_FALSE(program_->AppFolderReadOnly);
    EXPECT_TRUE(std::filesystem::is_directory(programHost_ / "TempFolder"));
    EXPECT_EQ(machine_->paths().currentDrive(), 'C');
    EXPECT_EQ(machine_->paths().currentDirectory(), ravenhold_test::kProgramFolder);
    EXPECT_EQ(plan.calls("setPriorityClass"),
              (std::vector<testing_support::Call>{{"setPriorityClass", "", std::to_string(0x4000)}}));
    EXPECT_EQ(program_->LocalHostVersion.Text, "4.0(4.291)");
    EXPECT_EQ(window().cmdBackup.caption(), "Backup Now");
    EXPECT_TRUE(window().optionsLoaded());
    EXPECT_TRUE(program_->startupComplete());
    EXPECT_TRUE(versionScript);
    // No box but the database-check notice of every interactive start (after the remote-session
    // caution when the test runs over SSH).
    ASSERT_FALSE(ui_.boxes.empty());
    // The last box is the one compared, since the remote-session caution, when there is one, comes
    // before it.
    EXPECT_EQ(ui_.boxes.back().text,
              "NOTE: Before doing a backup, be sure you run Tallyscope 3.0.20 or later on "
              "the system and take care of any reported errors.");
    EXPECT_LE(ui_.boxes.size(), 2u);
    EXPECT_TRUE(events().empty());
    // The program belongs to the fixture and would outlive plan and faults, which are locals of
    // this test, so it is destroyed first.
    program_.reset();
}

// Two files start out read-only, one in the program folder and one a level below. The second must
// keep its mark, which shows that the clearing does not descend into subfolders.
TEST_F(StartUpTest, ClearsReadOnlyFilesDirectlyInTheProgramFolderOnly) {
    setDword("Software\\Tarnwick", "Version Number", 0x00040000);
    testing_support::writeHostFile(programHost_ / "Ravenhold_DEU.dll", "x");
    testing_support::writeHostFile(programHost_ / "sub" / "inner.txt", "x");
    chmod((programHost_ / "Ravenhold_DEU.dll").c_str(), 0444);
    chmod((programHost_ / "sub" / "inner.txt").c_str(), 0444);
    start("");
    window().Form_Load();
    EXPECT_TRUE(ownerWritable(programHost_ / "Ravenhold_DEU.dll"));
    EXPECT_FALSE(ownerWritable(programHost_ / "sub" / "inner.txt"));
}

// A program folder that cannot be listed makes step 14 fail.
class FailingStep : public StartUpTest {
protected:
    void SetUp() override {
        // The failure is limited to listing folders whose path contains "Ravenhold"; other file
        // operations work as usual.
        plan_.fail({.operation = "listFolder", .path = "*Ravenhold*", .number = platform::kDeviceIOError});
        faults_.emplace(*machine_, plan_, testing_support::ScopedFaults::Files);
        setDword("Software\\Tarnwick", "Version Number", 0x00040000);
        std::filesystem::create_directories(onD("Backup"));
        // A target is saved so that a refusal cannot come from a missing one, which ends a silent
        // start with the same exit code.
        setString(kSettingsKey, "BackupTargetPath", "D:\\Backup\\");
    }
    void TearDown() override {
        // The program goes before the faults it has been running with, and the faults before the
        // plan they were built on.
        program_.reset();
        faults_.reset();
    }
    testing_support::FaultPlan plan_;
    // Optional because it can be built only in SetUp, once the plan has its rule.
    std::optional<testing_support::ScopedFaults> faults_;
};

// With a user present the failed step does not stop the load: the options are still read, the
// saved target is shown and the backup button is usable. Nothing is logged.
TEST_F(FailingStep, InteractiveStartUpGoesOn) {
    start("");
    EXPECT_EQ(endsWith([&] { window().Form_Load(); }), std::nullopt);
    EXPECT_TRUE(window().optionsLoaded());
    EXPECT_EQ(window().txtTargetPath.text(), "D:\\Backup\\");
    EXPECT_TRUE(program_->startupComplete());
    EXPECT_TRUE(window().cmdBackup.enabled());
    EXPECT_TRUE(events().empty());
}

TEST_F(FailingStep, SilentStartUpIsAbandonedWithOneEventAndNoBackup) {
    start("/Silent");
    EXPECT_EQ(endsWith([&] { window().Form_Load(); }), kExitRefused);
    const auto entries = events();
    // Stops the test here if the count is wrong, since the lines below read the first entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, platform::EventType::Error);
    EXPECT_EQ(entries[0].source, "Ravenhold");
    // The entry carries the description and the number of the injected error, so the log tells
    // what went wrong.
    EXPECT_EQ(entries[0].strings,
              std::vector<std::string>{
                  "Disaster Recovery Backup Error in form load routine: Device I/O error number=57"});
    EXPECT_FALSE(window().optionsLoaded());
    // Neither the version file in the target nor the last-run key exists, so the start-up ended
    // before a backup began.
    EXPECT_FALSE(std::filesystem::exists(onD("Backup/BackedUpVersionInfo.txt")));
    EXPECT_FALSE(machine_->registry().keyExists(kLastTimeRunKey));
}

TEST_F(StartUpTest, AProgramFileThatCannotBeChangedIsSkippedAndStartUpGoesOn) {
    // A program file whose read-only mark cannot be cleared (another user's file, say).
    testing_support::FaultPlan plan;
    // Matches a_locked.dll and z_locked.dll but not b.dll, whose mark can be cleared.
    plan.fail({.operation = "setAttributes", .path = "*locked.dll*", .number = platform::kPermissionDenied});
    testing_support::ScopedFaults faults(*machine_, plan, testing_support::ScopedFaults::Files);
    setDword("Software\\Tarnwick", "Version Number", 0x00040000);
    setDword("Software\\Tarnwick", "Build Number", 0x00040123);
    // With two locked files, whichever is met first, the other is reported only if the walk goes
    // on after a failure.
    for (const char* name : {"a_locked.dll", "b.dll", "z_locked.dll"}) {
        testing_support::writeHostFile(programHost_ / name, "x");
        chmod((programHost_ / name).c_str(), 0444);
    }
    std::filesystem::create_directories(onD("Backup"));
    setString(kSettingsKey, "BackupTargetPath", "D:\\Backup\\");

    start("/Silent");
    // The run took place: the start-up was not abandoned at the locked files.
    EXPECT_NE(endsWith([&] { window().Form_Load(); }), kExitRefused);
    EXPECT_TRUE(ownerWritable(programHost_ / "b.dll"));
    EXPECT_FALSE(ownerWritable(programHost_ / "a_locked.dll"));
    // Written to the target by the backup, so its presence shows that the run went ahead.
    EXPECT_TRUE(std::filesystem::exists(onD("Backup/BackedUpVersionInfo.txt")));
    int warnings = 0;
    // Other types of entry may be logged by the run and are passed over. Both locked files must
    // share a single warning instead of getting one each.
    for (const auto& e : events()) {
        if (e.type == platform::EventType::Warning) {
            ++warnings;
            ASSERT_EQ(e.strings.size(), 1u);
            EXPECT_NE(e.strings[0].find("a_locked.dll, z_locked.dll"), std::string::npos) << e.strings[0];
            EXPECT_NE(e.strings[0].find("Permission denied"), std::string::npos) << e.strings[0];
        }
    }
    EXPECT_EQ(warnings, 1);
    program_.reset();
}

// One damaged line makes the whole hive unreadable: the start-up says so, naming the file and the
// line, instead of concluding anything from the values it could not read.
TEST_F(StartUpTest, DamagedHiveIsReportedAsSuchAndEndsTheProgram) {
    setDword("Software\\Tarnwick", "Version Number", 0x00040000);
    const std::filesystem::path hiveFile = temp_.dir() / "registry" / "HKEY_LOCAL_MACHINE.reg";
    std::string text = testing_support::readHostFile(hiveFile);
    // Finds the version value in the hive's text form. The 14 characters replaced below are
    // "dword:" and its eight digits, and "zz" is not a hexadecimal number.
    const std::size_t at = text.find("dword:00040000");
    // Must hold before the replacement, as replacing at npos would throw.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 14, "dword:zz");
    testing_support::writeHostFile(hiveFile, text);

    for (const char* arguments : {"", "/Silent"}) {
        SCOPED_TRACE(arguments);
        // Boxes are counted afresh for each mode. The event log is not cleared between the rounds,
        // which is why the last entry is the one examined.
        ui_.boxes.clear();
        start(arguments);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(endsWith([&] { window().Form_Load(); }), kExitRefused);
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("HKEY_LOCAL_MACHINE.reg"), std::string::npos) << errors;
        EXPECT_FALSE(window().optionsLoaded());
        const auto entries = events();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().type, platform::EventType::Error);
        EXPECT_NE(entries.back().strings.at(0).find("HKEY_LOCAL_MACHINE.reg"), std::string::npos);
        for (const auto& box : ui_.boxes) {
            EXPECT_EQ(box.text.find("less than"), std::string::npos) << box.text;
        }
        // Interactively a box says it too; a silent start shows none.
        EXPECT_EQ(ui_.boxes.size(), *arguments ? 0u : 1u);
        if (!ui_.boxes.empty()) {
            EXPECT_NE(ui_.boxes[0].text.find("HKEY_LOCAL_MACHINE.reg"), std::string::npos)
                << ui_.boxes[0].text;
        }
    }
    // Neither start may write the hive back: a rewrite would lose whatever could not be read from
    // the damaged file.
    EXPECT_EQ(testing_support::readHostFile(hiveFile), text);
}

// The second argument is a folder path without any switch, yet it turns silent mode on because its
// text contains the word. The flag is still readable after the program has ended.
TEST_F(StartUpTest, SilentModeComesFromTheCommandLine) {
    for (const char* arguments : {"/silent", "C:\\Jobs\\NightlySilentBackup"}) {
        start(arguments);
        // No target saved: the run refuses at its first check and ends the program.
        EXPECT_EQ(endsWith([&] { window().Form_Load(); }), kExitRefused) << arguments;
        EXPECT_TRUE(program_->SilentMode) << arguments;
    }
}

} // namespace
