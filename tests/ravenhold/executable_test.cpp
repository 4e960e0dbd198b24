// Ravenhold.exe itself, run as a scheduler runs it: installed in a machine's program folder, no
// display, the machine named by RAVENHOLD_MACHINE.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_machine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exitCode = -1;
    std::string errors; // standard error
};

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

    // Runs the program with these arguments; `machineDir` defaults to the test's machine.
    Outcome run(const std::vector<std::string>& arguments, std::string machineDir = "") {
        if (machineDir.empty()) {
            machineDir = temp_.dir().string();
        }
        const fs::path errorsFile = temp_.dir() / "stderr.txt";
        std::vector<std::string> args{(programHost_ / "Ravenhold.exe").string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);

        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
                entry.rfind("RAVENHOLD_", 0) != 0) {
                env.push_back(entry);
            }
        }
        env.push_back("RAVENHOLD_MACHINE=" + machineDir);
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        Outcome outcome;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        outcome.errors = testing_support::readHostFile(errorsFile);
        return outcome;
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

} // namespace
