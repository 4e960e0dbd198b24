// Ravenhold.exe itself, run as a scheduler runs it: installed in a machine's program folder, no
// display, the machine named by RAVENHOLD_MACHINE.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "platform/registry/registry.h"
#include "platform/system/run_lock.h"
#include "ravenhold/backup/manifest.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exitCode = -1;
    std::string errors; // standard error
};

// A bare host has no registry branch to export, so its run names that part missing and the folder
// does not verify as whole. With the missing parts taken out and the manifest sealed again, it is a
// whole backup of what the run wrote.
void sealWithoutMissingParts(const fs::path& backup) {
    const fs::path file = backup / ravenhold::kManifestFile;
    ravenhold::Manifest manifest = ravenhold::ParseManifest(testing_support::readHostFile(file));
    ASSERT_FALSE(manifest.missingParts.empty());
    manifest.missingParts.clear();
    testing_support::writeHostFile(file, ravenhold::FormatManifest(manifest));
}

class Executable : public ::testing::Test {
protected:
    Executable() : temp_("[clock]\nfixed = 2008-12-03 15:45:07\n[host]\nstate = running\n") {
        programHost_ = temp_.driveC() / "Program Files" / "Tarnwick" / "Ravenhold";
        fs::create_directories(programHost_);
        fs::copy_file(fs::path(RH_PROGRAM_DIR) / "Ravenhold.exe", programHost_ / "Ravenhold.exe");
        fs::create_directories(temp_.driveD() / "Backup");
        // A running host server of a supported version, 4.0(4.291).
        hive().createKey("Software\\Tarnwick");
        hive().setValue("Software\\Tarnwick", platform::RegValue::dword("Version Number", 0x00040000));
        hive().setValue("Software\\Tarnwick", platform::RegValue::dword("Build Number", 0x00040123));
    }

    platform::Registry& hive() {
        if (!machine_) {
            machine_ = platform::Machine::open(temp_.dir(), programHost_);
        }
        return machine_->registry();
    }

    void saveTarget(const std::string& target) {
        hive().createKey("Software\\Tarnwick\\DisasterRecovery\\Settings");
        hive().setValue("Software\\Tarnwick\\DisasterRecovery\\Settings",
                        platform::RegValue::string("BackupTargetPath", target));
    }

    std::vector<platform::EventEntry> events() {
        machine_.reset();
        hive();
        return machine_->eventLog().entries();
    }

    // Starts the program with these arguments without waiting; `machineDir` defaults to the test's
    // machine. Its standard error goes to `errorsFile`.
    pid_t spawn(const std::vector<std::string>& arguments, std::string machineDir = "",
                const std::string& programFile = "Ravenhold.exe",
                const std::string& errorsName = "stderr.txt") {
        if (machineDir.empty()) {
            machineDir = temp_.dir().string();
        }
        std::vector<std::string> args{(programHost_ / programFile).string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return testing_support::startChild(args,
                                           testing_support::onMachine(machineDir, temp_.dir() / errorsName));
    }

    Outcome wait(pid_t pid, const std::string& errorsName = "stderr.txt") {
        Outcome outcome;
        outcome.exitCode = testing_support::waitChild(pid);
        outcome.errors = testing_support::readHostFile(temp_.dir() / errorsName);
        return outcome;
    }

    // Runs the program with these arguments and waits for its end.
    Outcome run(const std::vector<std::string>& arguments, std::string machineDir = "",
                const std::string& programFile = "Ravenhold.exe") {
        return wait(spawn(arguments, std::move(machineDir), programFile));
    }

    testing_support::TempMachine temp_;
    fs::path programHost_;
    std::unique_ptr<platform::Machine> machine_;
};

TEST_F(Executable, SilentRunOnABareHostFinishesWithOne) {
    // The host's files, registry branches and databases are missing here, so the capture steps
    // log their failures; the run still goes to its end.
    saveTarget("D:\\Backup\\");
    machine_.reset();
    const Outcome outcome = run({"/Silent"});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.errors;
    EXPECT_TRUE(fs::exists(temp_.driveD() / "Backup" / "BackedUpVersionInfo.txt"));
    EXPECT_TRUE(fs::exists(temp_.driveD() / "Backup" / "logs" / "Ravenhold_Log_081203_15_45_07.TXT"));
    const auto entries = events();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries.front().event, 1u);
    EXPECT_EQ(entries.back().event, 2u);
    for (std::size_t i = 1; i + 1 < entries.size(); ++i) {
        EXPECT_EQ(entries[i].event, 3u);
    }
    EXPECT_EQ(hive()
                  .value("SOFTWARE\\Tarnwick\\Mossvale\\Administration Tools\\Disaster Recovery Backup",
                         "LastTimeRun")
                  ->text(),
              "20081203154507");
}

// A machine without a [programs] section, the program folder installed as the build ships it: the
// registry editor beside the program exports both branches.
TEST_F(Executable, SilentRunExportsTheRegistryWithTheEditorShippedBesideIt) {
    for (const auto& entry : fs::directory_iterator(RH_PROGRAM_DIR)) {
        fs::copy(entry.path(), programHost_ / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
    saveTarget("D:\\Backup\\");
    hive().createKey("Software\\Halvex Systems, Inc.\\Halvex TSP");
    machine_.reset();
    const Outcome outcome = run({"/Silent"});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.errors; // the bare host's files are missing
    for (const char* file : {"KovraReg.reg", "HalvexTSP.reg"}) {
        const std::string exported = testing_support::readHostFile(temp_.driveD() / "Backup" / file);
        EXPECT_EQ(exported.substr(0, 2), "\xFF\xFE") << file; // the editor's UTF-16 export
    }
}

TEST_F(Executable, SilentRunWithAnErrorEndsWithOne) {
    saveTarget("D:\\Backup\\");
    machine_.reset();
    testing_support::writeHostFile(temp_.driveD() / "Backup" / "BackedUpVersionInfo.txt", "old");
    chmod((temp_.driveD() / "Backup" / "BackedUpVersionInfo.txt").c_str(), 0444);
    EXPECT_EQ(run({"-SILENT"}).exitCode, 1);
}

TEST_F(Executable, SilentRunWithoutATargetIsRefusedWithTwo) {
    const Outcome outcome = run({"/Silent"});
    EXPECT_EQ(outcome.exitCode, 2) << outcome.errors;
    const auto entries = events();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, platform::EventType::Error);
    EXPECT_FALSE(fs::exists(temp_.driveD() / "Backup" / "logs"));
}

// The program's file name names its logs and heads them.
TEST_F(Executable, LogIsNamedAfterTheProgramFile) {
    saveTarget("D:\\Backup\\");
    machine_.reset();
    fs::rename(programHost_ / "Ravenhold.exe", programHost_ / "Nightly.exe");
    run({"/Silent"}, "", "Nightly.exe");
    const fs::path log = temp_.driveD() / "Backup" / "logs" / "Nightly_Log_081203_15_45_07.TXT";
    ASSERT_TRUE(fs::exists(log));
    EXPECT_NE(testing_support::readHostFile(log).find("Running Nightly, version "), std::string::npos);
}

// A run that could not create its log wrote nothing an administrator can read: it is not a success.
TEST_F(Executable, SilentRunWithoutItsLogEndsWithOneAndSaysWhy) {
    saveTarget("D:\\Backup\\");
    machine_.reset();
    testing_support::writeHostFile(temp_.driveD() / "Backup" / "logs", "a file where the logs folder goes");
    const Outcome outcome = run({"/Silent"});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.errors;
    bool named = false;
    for (const auto& e : events()) {
        for (const std::string& text : e.strings) {
            named = named || (e.type == platform::EventType::Error &&
                              text.find("The backup log D:\\Backup\\logs\\Ravenhold_Log_081203_15_45_07.TXT "
                                        "could not be created") != std::string::npos);
        }
    }
    EXPECT_TRUE(named);
}

// A damaged hive is reported as what it is, with its file and line, before any check reads it.
TEST_F(Executable, DamagedHiveIsNamedAndNothingRuns) {
    saveTarget("D:\\Backup\\");
    machine_.reset();
    const fs::path hiveFile = temp_.dir() / "registry" / "HKEY_LOCAL_MACHINE.reg";
    std::string text = testing_support::readHostFile(hiveFile);
    const std::size_t at = text.find("\"Version Number\"=dword:");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, text.find('\n', at) - at, "\"Version Number\"=dword:zz");
    testing_support::writeHostFile(hiveFile, text);

    const Outcome outcome = run({"/Silent"});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.errors.find("HKEY_LOCAL_MACHINE.reg"), std::string::npos) << outcome.errors;
    EXPECT_EQ(testing_support::readHostFile(hiveFile), text); // never rewritten
    EXPECT_FALSE(fs::exists(temp_.driveD() / "Backup" / "logs"));
    const std::string eventLog = testing_support::readHostFile(temp_.dir() / "eventlog" / "Application.log");
    EXPECT_NE(eventLog.find("HKEY_LOCAL_MACHINE.reg"), std::string::npos) << eventLog;
    EXPECT_EQ(eventLog.find("less than"), std::string::npos) << eventLog;
}

// A target on the host server's own root: nothing live is touched, and the run is refused.
TEST_F(Executable, SilentRunIntoTheHostsRootIsRefusedAndTouchesNothing) {
    hive().createKey("Software\\Tarnwick\\Brayfield\\1.0");
    hive().setValue("Software\\Tarnwick\\Brayfield\\1.0",
                    platform::RegValue::string("Root Path", "C:\\Kovra\\"));
    saveTarget("c:\\KOVRA");
    machine_.reset();
    const fs::path greeting = temp_.driveC() / "Kovra" / "Stream Files" / "1" / "1001.vox";
    testing_support::writeHostFile(greeting, "live greeting");
    const Outcome outcome = run({"/Silent"});
    EXPECT_EQ(outcome.exitCode, 2) << outcome.errors;
    EXPECT_EQ(testing_support::readHostFile(greeting), "live greeting");
    EXPECT_FALSE(fs::exists(temp_.driveC() / "Kovra" / "logs"));
    EXPECT_FALSE(fs::exists(temp_.driveC() / "Kovra" / "BackedUpVersionInfo.txt"));
}

// --- One backup at a time -------------------------------------------------------------------------

bool eventSays(const std::vector<platform::EventEntry>& entries, const std::string& text) {
    for (const auto& e : entries) {
        for (const std::string& s : e.strings) {
            if (e.type == platform::EventType::Error && s.find(text) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(Executable, ARunWhileTheMachineIsLockedIsRefusedWithTwoAndSaysWho) {
    saveTarget("D:\\Backup\\");
    machine_.reset();
    platform::RunLockHolder holder;
    auto lock = platform::RunLock::tryTake(temp_.dir(), "12/3/2008 3:40:00 PM", holder);
    ASSERT_NE(lock, nullptr);

    const Outcome refused = run({"/Silent"});
    EXPECT_EQ(refused.exitCode, 2) << refused.errors;
    EXPECT_TRUE(eventSays(events(), "A backup is already running on this machine (process " +
                                        std::to_string(::getpid()) + ", started 12/3/2008 3:40:00 PM)"));
    EXPECT_FALSE(fs::exists(temp_.driveD() / "Backup" / "logs"));

    lock.reset();
    EXPECT_EQ(run({"/Silent"}).exitCode, 1); // the bare host's missing files, as always
    EXPECT_TRUE(fs::exists(temp_.driveD() / "Backup" / "logs" / "Ravenhold_Log_081203_15_45_07.TXT"));
}

// A silent run ends the process at once; it gives the lock up and clears its record first, whether
// it finished or was refused, so that a later refusal is never blamed on a run that has ended.
TEST_F(Executable, ASilentRunLeavesNoHolderRecord) {
    const Outcome refused = run({"/Silent"}); // no target saved
    EXPECT_EQ(refused.exitCode, 2) << refused.errors;
    EXPECT_EQ(platform::RunLock::recordedHolder(temp_.dir()).processId, 0);

    saveTarget("D:\\Backup\\");
    machine_.reset();
    EXPECT_EQ(run({"/Silent"}).exitCode, 1);
    EXPECT_EQ(platform::RunLock::recordedHolder(temp_.dir()).processId, 0);
}

// Verify and restore hold the run lock too: a restore alone, verifies beside each other only. The
// one refused does nothing, ends with 2 and names what holds the machine.
TEST_F(Executable, CommandsShareTheRunLockOnlyAmongVerifies) {
    saveTarget("D:\\Backup\\");
    machine_.reset();
    ASSERT_EQ(run({"/Silent"}).exitCode, 1);
    sealWithoutMissingParts(temp_.driveD() / "Backup");
    using platform::RunLockMode;
    struct Case {
        RunLockMode held;
        const char* heldBy;
        std::vector<std::string> arguments;
        int exitCode;
        bool refused;
    };
    const std::vector<Case> cases = {
        {RunLockMode::Exclusive, "backup", {"/Verify"}, 2, true},
        {RunLockMode::Exclusive, "restore", {"/Verify"}, 2, true},
        {RunLockMode::Shared, "verify", {"/Verify"}, 0, false},
        {RunLockMode::Exclusive, "backup", {"/Restore", "D:\\Backup", "/DryRun"}, 2, true},
        {RunLockMode::Shared, "verify", {"/Restore", "D:\\Backup", "/DryRun"}, 2, true},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.heldBy) + " holds, " + c.arguments[0] + " starts";
        platform::RunLockHolder unused;
        auto lock = platform::RunLock::tryTake(temp_.dir(), "12/3/2008 3:40:00 PM", unused, c.held, c.heldBy);
        ASSERT_NE(lock, nullptr) << name;
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << name << ": " << outcome.errors;
        const std::string says =
            "A " + std::string(c.heldBy) + " is already running on this machine (process " +
            std::to_string(::getpid()) + ", started 12/3/2008 3:40:00 PM). Nothing was done.";
        EXPECT_EQ(outcome.errors.find(says) != std::string::npos, c.refused)
            << name << ": " << outcome.errors;
    }
}

// Two real runs overlapping: the registry editor of the first takes its time.
TEST_F(Executable, ASecondRunStartedWhileTheFirstCopiesIsRefusedAndTheFirstFinishes) {
    saveTarget("D:\\Backup\\");
    machine_.reset();
    {
        std::ofstream ini(temp_.dir() / "machine.ini", std::ios::app);
        ini << "[programs]\nregedit=" << RH_TOOLS_DIR << "/record-program\n";
    }
    const testing_support::ScopedEnv slow("RECORD_SLEEP_MS", "1500");
    const fs::path records = temp_.dir() / "recorded-programs.jsonl";

    const pid_t first = spawn({"/Silent"}, "", "Ravenhold.exe", "first-stderr.txt");
    // The first run is in its registry export once the editor has said it started.
    for (int i = 0; i < 500 && !fs::exists(records); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(records));
    const Outcome second = run({"/Silent"});
    const Outcome firstOutcome = wait(first, "first-stderr.txt");

    EXPECT_EQ(second.exitCode, 2) << second.errors;
    EXPECT_TRUE(eventSays(events(), "A backup is already running on this machine (process " +
                                        std::to_string(first) + ", started "));
    EXPECT_EQ(firstOutcome.exitCode, 1) << firstOutcome.errors; // the bare host's missing files
    const std::string firstLog = testing_support::readHostFile(temp_.driveD() / "Backup" / "logs" /
                                                               "Ravenhold_Log_081203_15_45_07.TXT");
    EXPECT_NE(firstLog.find("Finished disaster reocovery backup"), std::string::npos);
    EXPECT_EQ(firstLog.find("File already exists"), std::string::npos) << firstLog;

    // Both over: the next run goes ahead.
    EXPECT_EQ(run({"/Silent"}).exitCode, 1);
}

TEST_F(Executable, InteractiveStartSaysTheWindowIsNotAvailable) {
    const Outcome outcome = run({});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.errors.find("not available"), std::string::npos) << outcome.errors;
}

TEST_F(Executable, MissingMachineDirectoryIsNamed) {
    const std::string missing = (temp_.dir() / "no-such-machine").string();
    const Outcome outcome = run({"/Silent"}, missing);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.errors.find(missing), std::string::npos) << outcome.errors;
}

// "/Verify" and "/Restore" are commands of their own: they never start a backup, whatever else the
// command line holds, and end with their own exit codes.
TEST_F(Executable, VerifyAndRestoreCommandsEndWithTheirOwnCodes) {
    const fs::path backup = temp_.driveD() / "Backup";
    const fs::path log = backup / "logs" / "Ravenhold_Log_081203_15_45_07.TXT";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        const char* error; // in standard error; empty: none expected
    };
    const std::vector<Case> before = {
        {"no folder and no saved target", {"/Verify"}, 2, "no folder given and no backup target saved"},
        {"a folder without manifest whose name holds a switch", {"/verify", "D:\\Backup\\SilentRun"}, 2, ""},
        {"restore without a folder", {"/Restore"}, 2, "name the backup folder"},
    };
    for (const Case& c : before) {
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name << ": " << outcome.errors;
        EXPECT_NE(outcome.errors.find(c.error), std::string::npos) << c.name << ": " << outcome.errors;
        EXPECT_FALSE(fs::exists(log)) << c.name;
    }

    saveTarget("D:\\Backup\\");
    machine_.reset();
    ASSERT_EQ(run({"/Silent"}).exitCode, 1);
    ASSERT_TRUE(fs::exists(backup / "BackupManifest.sha256"));
    EXPECT_EQ(run({"/Verify"}).exitCode, 1); // the bare host's registry is missing
    sealWithoutMissingParts(backup);
    EXPECT_EQ(run({"/Verify"}).exitCode, 0);
    EXPECT_EQ(run({"/Verify", "D:\\Backup"}).exitCode, 0);
    testing_support::writeHostFile(backup / "BackedUpVersionInfo.txt", "[VersionInfo]\r\n");
    EXPECT_EQ(run({"/Verify"}).exitCode, 1);
    // A running host server is never restored over.
    EXPECT_EQ(run({"/Restore", "D:\\Backup", "/Yes", "/SkipVerCheck"}).exitCode, 2);
}

} // namespace
