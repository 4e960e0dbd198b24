// The regedit tool run as a real process against a machine directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "tests/platform/registry/registry_test_support.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::RegValue;
using testing_support::readHostFile;
using testing_support::writeHostFile;

struct Outcome {
    int exitCode = -1;
    std::string errors; // what the tool wrote to stderr
};

// Runs regedit with `args` (already split, as the process facility hands them over) on `machine`.
Outcome runRegedit(const fs::path& machine, const std::vector<std::string>& args) {
    testing_support::TempDir scratch;
    fs::path errFile = scratch / "stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("RAVENHOLD_MACHINE", machine.c_str(), 1);
        int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        std::vector<char*> argv;
        std::string exe = REGEDIT_EXECUTABLE;
        argv.push_back(exe.data());
        std::vector<std::string> copies = args;
        for (auto& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome out;
    out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    out.errors = readHostFile(errFile);
    return out;
}

void buildSmallBranch(platform::Registry& r) {
    r.createKey("SOFTWARE\\Tarnwick\\Brayfield\\1.0");
    r.setValue("SOFTWARE\\Tarnwick\\Brayfield\\1.0", RegValue::string("Root Path", "C:\\Srv\\"));
    r.setValue("SOFTWARE\\Tarnwick", RegValue::dword("Installed", 1));
    r.createKey("SOFTWARE\\Other");
}

const std::string kSmallBranchExport =
    registry_test::asUtf16leCrLf("Windows Registry Editor Version 5.00\n\n"
                                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\n"
                                 "\"Installed\"=dword:00000001\n\n"
                                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\Brayfield]\n\n"
                                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\Brayfield\\1.0]\n"
                                 "\"Root Path\"=\"C:\\\\Srv\\\\\"\n\n");

class RegeditTool : public testing::Test {
protected:
    void SetUp() override {
        buildSmallBranch(*platform::makeHiveRegistry(machine_.config()));
        fs::create_directories(machine_.driveC() / "Backup");
    }
    testing_support::TempMachine machine_;
};

TEST_F(RegeditTool, ExportsTheBranchToAWindowsPath) {
    const std::vector<std::vector<std::string>> commands = {
        {"/e", "C:\\Backup\\KovraReg.reg", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick"},
        {"/E", "c:\\BACKUP\\KovraReg.reg", "hkey_local_machine\\software\\tarnwick\\"},
        {"-e", "C:/Backup/KovraReg.reg", "HKLM\\SOFTWARE\\Tarnwick"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        fs::remove(machine_.driveC() / "Backup" / "KovraReg.reg");
        auto out = runRegedit(machine_.dir(), args);
        EXPECT_EQ(out.exitCode, 0) << out.errors;
        EXPECT_EQ(readHostFile(machine_.driveC() / "Backup" / "KovraReg.reg"), kSmallBranchExport);
    }
}

TEST_F(RegeditTool, ExportOfAMissingBranchWritesNothingAndFailsQuietly) {
    auto out = runRegedit(machine_.dir(), {"/e", "C:\\Backup\\HalvexTSP.reg",
                                           "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex Systems, Inc.\\Halvex TSP"});
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.errors, "");
    EXPECT_FALSE(fs::exists(machine_.driveC() / "Backup" / "HalvexTSP.reg"));
}

// The export is written through the machine's file system: a read-only file stays as it is, also
// for root (who may write it on the host), and so does a file in a folder that is missing.
TEST_F(RegeditTool, ExportRefusesAReadOnlyFileAndAMissingFolder) {
    const fs::path readOnly = machine_.driveC() / "Backup" / "KovraReg.reg";
    writeHostFile(readOnly, "old export");
    fs::permissions(readOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Backup\\KovraReg.reg", "Path/File access error"},
        {"C:\\NoSuchFolder\\KovraReg.reg", "Path not found"},
    };
    for (const auto& [file, description] : cases) {
        SCOPED_TRACE(file);
        auto out = runRegedit(machine_.dir(), {"/e", file, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick"});
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_NE(out.errors.find(file), std::string::npos) << out.errors;
        EXPECT_NE(out.errors.find(description), std::string::npos) << out.errors;
    }
    EXPECT_EQ(readHostFile(readOnly), "old export");
    EXPECT_FALSE(fs::exists(machine_.driveC() / "NoSuchFolder"));
}

TEST_F(RegeditTool, RefusesOtherRootsAndBadCommandLines) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"/e", "C:\\Backup\\u.reg", "HKEY_CURRENT_USER\\Software"}, "HKEY_CURRENT_USER"},
        {{"/x", "C:\\Backup\\u.reg"}, "usage"},
        {{"/e"}, "usage"},
        {{}, "usage"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        auto out = runRegedit(machine_.dir(), args);
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_NE(out.errors.find(message), std::string::npos) << out.errors;
    }
    EXPECT_FALSE(fs::exists(machine_.driveC() / "Backup" / "u.reg"));
}

TEST_F(RegeditTool, ExportThenImportIntoAnotherMachineGivesTheSameBranch) {
    ASSERT_EQ(runRegedit(machine_.dir(),
                         {"/e", "C:\\Backup\\KovraReg.reg", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick"})
                  .exitCode,
              0);
    testing_support::TempMachine other;
    fs::create_directories(other.driveC() / "In");
    fs::copy_file(machine_.driveC() / "Backup" / "KovraReg.reg", other.driveC() / "In" / "KovraReg.reg");
    auto out = runRegedit(other.dir(), {"/S", "C:\\in\\kovrareg.reg"});
    EXPECT_EQ(out.exitCode, 0) << out.errors;
    auto mine = platform::makeHiveRegistry(machine_.config());
    auto theirs = platform::makeHiveRegistry(other.config());
    EXPECT_EQ(platform::exportRegBranch(*theirs, "SOFTWARE\\Tarnwick"),
              platform::exportRegBranch(*mine, "SOFTWARE\\Tarnwick"));
    EXPECT_FALSE(theirs->keyExists("SOFTWARE\\Other"));
}

TEST(RegeditToolImport, Regedit4FilesAreReadInTheMachinesCodePage) {
    testing_support::TempMachine machine("[system]\nansi_code_page = 1251\n");
    writeHostFile(machine.driveC() / "old.reg",
                  "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\\xCA\xEE\xE2\xF0\xE0]\r\n\"\xC8\xEC\xFF\"="
                  "\"\xC4\xE0\"\r\n");
    auto out = runRegedit(machine.dir(), {"-s", "C:\\old.reg"});
    EXPECT_EQ(out.exitCode, 0) << out.errors;
    auto hive = platform::makeHiveRegistry(machine.config());
    EXPECT_EQ(hive->subKeys("SOFTWARE"), std::vector<std::string>{"Ковра"});
    auto value = hive->value("SOFTWARE\\Ковра", "Имя");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->text(), "Да");
}

TEST_F(RegeditTool, MalformedImportReportsTheLineAndChangesNothing) {
    const fs::path hive = platform::hiveFile(machine_.config());
    const std::string before = readHostFile(hive);
    writeHostFile(machine_.driveC() / "bad.reg",
                  "Windows Registry Editor Version "
                  "5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n\"a\"=dword:xyz\r\n");
    auto out = runRegedit(machine_.dir(), {"/s", "C:\\bad.reg"});
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_NE(out.errors.find("line 4"), std::string::npos) << out.errors;
    EXPECT_EQ(readHostFile(hive), before);

    out = runRegedit(machine_.dir(), {"/s", "C:\\missing.reg"});
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_NE(out.errors.find("missing.reg"), std::string::npos) << out.errors;
}

TEST(RegeditToolMachine, MissingMachineDirectoryIsExitCode2) {
    testing_support::TempDir dir;
    auto out = runRegedit(dir / "no-such-machine", {"/e", "C:\\x.reg", "HKEY_LOCAL_MACHINE"});
    EXPECT_EQ(out.exitCode, 2);
    EXPECT_NE(out.errors.find("no-such-machine"), std::string::npos) << out.errors;
}

} // namespace
