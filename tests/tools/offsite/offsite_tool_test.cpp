// ravenhold-offsite, the off-site repository by hand: create it, list a computer's snapshots, restore
// one, remove stale locks; wrong use and a machine without the setting.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/paths.h"
#include "platform/offsite/offsite_store.h"
#include "platform/process/processes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempMachine;

const fs::path kTool = fs::path(RH_PROGRAM_DIR) / "ravenhold-offsite";

struct Outcome {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

class OffsiteToolTest : public ::testing::Test {
protected:
    explicit OffsiteToolTest(const std::string& ini =
                                 "[system]\ncomputer_name=KOVRA1\n[offsite]\nrepository=repo\n"
                                 "password_file=offsite.secret\ncache_dir=restic-cache\n")
        : machine_(ini), config_(machine_.config()), paths_(config_, machine_.driveC()),
          processes_(platform::makePosixProcesses(paths_)),
          env_("RAVENHOLD_MACHINE", machine_.dir().string()) {
        machine_.writeFile("offsite.secret", "tool test password\n");
        fs::permissions(machine_.dir() / "offsite.secret", fs::perms::owner_read | fs::perms::owner_write);
    }

    Outcome tool(const std::vector<std::string>& args) {
        platform::HostCommand command;
        command.program = kTool.string();
        command.arguments = args;
        command.workingDirectory = machine_.dir();
        auto process = processes_->startHost(command);
        Outcome outcome;
        std::string line;
        while (process->nextLine(line, 60000) == platform::HostProcess::Output::Line) {
            outcome.output += line + "\n";
        }
        outcome.exitCode = process->wait(60000).value_or(-1);
        outcome.errors = process->errorOutput();
        return outcome;
    }

    TempMachine machine_;
    platform::MachineConfig config_;
    platform::Paths paths_;
    std::unique_ptr<platform::Processes> processes_;
    testing_support::ScopedEnv env_;
};

TEST_F(OffsiteToolTest, CreatesListsAndRestores) {
    Outcome created = tool({"init"});
    EXPECT_EQ(created.exitCode, 0) << created.errors;
    EXPECT_EQ(tool({"snapshots"}).output, "Snapshots of KOVRA1: 0\n");

    machine_.writeFile("drive_d/KovraBackup/KovraReg.reg", "registry export");
    auto store = platform::makeResticStore(*processes_, *platform::OffsiteSettings::fromConfig(config_));
    platform::OffsiteBackupRequest request;
    request.folder = machine_.driveD() / "KovraBackup";
    request.host = "KOVRA1";
    request.tags = {"version=4.0(4.291)", "errors=2", "log=Ravenhold_Log_081203_15_45_07.TXT"};
    const std::string id = store->backup(request, {}).snapshotId;

    const Outcome listed = tool({"snapshots"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_NE(listed.output.find("Snapshots of KOVRA1: 1\n" + id + "  "), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("version 4.0(4.291)  errors 2  Ravenhold_Log_081203_15_45_07.TXT"),
              std::string::npos)
        << listed.output;
    EXPECT_EQ(tool({"snapshots", "OTHER"}).output, "Snapshots of OTHER: 0\n");

    for (const std::string& which : {id, std::string("latest")}) {
        SCOPED_TRACE(which);
        const Outcome restored = tool({"restore", which, "restored-" + which});
        EXPECT_EQ(restored.exitCode, 0) << restored.errors;
        EXPECT_EQ(machine_.readFile("restored-" + which + "/KovraReg.reg"), "registry export");
    }
    // A snapshot of another computer is not the latest of this one.
    EXPECT_EQ(tool({"restore", "latest", "none", "OTHER"}).exitCode, 1);

    const Outcome again = tool({"init"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.errors.find("ravenhold-offsite: restic: "), std::string::npos) << again.errors;

    const Outcome unlocked = tool({"unlock"});
    EXPECT_EQ(unlocked.exitCode, 0) << unlocked.errors;
    EXPECT_EQ(unlocked.output, "Stale locks of the off-site repository were removed; 0 locks are left.\n");
}

TEST_F(OffsiteToolTest, WrongUseIsRefused) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{},
                                                                                      {"list"},
                                                                                      {"init", "x"},
                                                                                      {"restore", "latest"},
                                                                                      {"snapshots", "A", "B"},
                                                                                      {"unlock", "all"}}) {
        const Outcome outcome = tool(args);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_NE(outcome.errors.find("usage: ravenhold-offsite"), std::string::npos);
        EXPECT_NE(outcome.errors.find("ravenhold-offsite unlock    (removes stale locks only"),
                  std::string::npos);
    }
}

class OffsiteToolWithoutSettingTest : public OffsiteToolTest {
protected:
    OffsiteToolWithoutSettingTest() : OffsiteToolTest("") {}
};

TEST_F(OffsiteToolWithoutSettingTest, SaysSo) {
    const Outcome outcome = tool({"snapshots"});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.errors.find("names no [offsite] repository"), std::string::npos) << outcome.errors;
}

} // namespace
