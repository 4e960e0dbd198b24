// Damaged inputs get a clear error, never a wrong conclusion: each case damages one file that a
// program reads, runs the program as an administrator or a scheduler would, and checks that the
// message names the file, the line and what is wrong there, that the exit code says the run was
// refused or failed, that the damaged file is left as it was for someone to mend, and that nothing
// else is blamed (no other refusal, no backup written).

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_machine.h"

namespace hardening {
namespace {

namespace fs = std::filesystem;
using testing_support::readHostFile;
using testing_support::writeHostFile;

// Both names are relative to the machine folder, the form in which readFile and writeFile of the
// temporary machine take them.
constexpr const char* kHive = "registry/HKEY_LOCAL_MACHINE.reg";
constexpr const char* kMachineIni = "machine.ini";

// A line of a text replaced by another; the number (from 1) of the line that was replaced.
int replaceLine(std::string& text, const std::string& startingWith, const std::string& replacement) {
    // The first match anywhere in the text is taken, so a case's lineStart has to occur first at
    // the beginning of the line it means. The closing bracket in the HiveKeyLine case does this:
    // without it, the text would also match the deeper key below Tarnwick.
    const std::size_t at = text.find(startingWith);
    if (at == std::string::npos) {
        // Real lines count from 1, so 0 is free to mean that nothing matched and the text is
        // unchanged.
        return 0;
    }
    // The search stops at either line-ending character, so the ending itself stays and the lines
    // after it keep their numbers. A last line without an ending is replaced up to the end of the
    // text.
    const std::size_t end = text.find_first_of("\r\n", at);
    text.replace(at, (end == std::string::npos ? text.size() : end) - at, replacement);
    int line = 1;
    // Only the text before the match is counted, and the replacement did not touch that. In the
    // task file, three newlines come before "Flags = 0", so the result is 4.
    for (std::size_t i = 0; i < at; ++i) {
        line += text[i] == '\n' ? 1 : 0;
    }
    return line;
}

// An exitCode of -1 means that the command did not exit normally, which no case expects.
struct Outcome {
    int exitCode = -1;
    std::string said; // standard error and the application event log
};

// One row of the table at the end of the file. The whole line that lineStart finds gives way to
// damaged, not just the matched part, so damaged must spell out the complete new line.
struct BadInputCase {
    const char* name;
    const char* file;      // the damaged file, relative to the machine folder
    const char* lineStart; // the line that is damaged ...
    const char* damaged;   // ... and what it becomes
    const char* program;   // "Ravenhold.exe" (run "/Silent") or "task-runner"
    int exitCode;
    std::vector<std::string> says;    // besides the file's name and "line N"
    std::vector<std::string> notSays; // conclusions that would be wrong
};

// Each case gets a fixture of its own, with a complete and valid machine in a temporary folder.
// The damage made by one case therefore cannot reach another, and the replaced line is the only
// thing that differs from a machine in order.
class BadInput : public ::testing::TestWithParam<BadInputCase> {
protected:
    BadInput()
        : temp_("[clock]\nfixed = 2008-12-03 15:45:07\n[host]\nstate = running\n[system]\nansi_code_page = "
                "1252\n") {
        programHost_ = temp_.driveC() / "Program Files" / "Tarnwick" / "Ravenhold";
        fs::create_directories(programHost_);
        fs::copy_file(fs::path(RH_PROGRAM_DIR) / "Ravenhold.exe", programHost_ / "Ravenhold.exe");
        fs::create_directories(temp_.driveD() / "Backup");
        // The machine is local to the constructor, so it is gone before the test edits the hive
        // file or starts the program. Nothing in this process holds the registry open while the
        // program under test reads it.
        auto machine = platform::Machine::open(temp_.dir(), programHost_);
        platform::Registry& hive = machine->registry();
        hive.createKey("Software\\Tarnwick");
        hive.setValue("Software\\Tarnwick", platform::RegValue::dword("Version Number", 0x00040000));
        // The HiveValue case damages the line that this value leaves in the hive file.
        hive.setValue("Software\\Tarnwick", platform::RegValue::dword("Build Number", 0x00040123));
        hive.createKey("Software\\Tarnwick\\DisasterRecovery\\Settings");
        hive.setValue("Software\\Tarnwick\\DisasterRecovery\\Settings",
                      platform::RegValue::string("BackupTargetPath", "D:\\Backup\\"));
        // The scheduled backup as the scheduler window makes it.
        temp_.writeFile(
            "tasks/Nightly backup.task",
            "[Task]\nApplicationName = C:\\Program Files\\Tarnwick\\Ravenhold\\Ravenhold.exe\n"
            "Parameters = /Silent\nFlags = 0\n\n[Trigger 1]\nType = daily\nBeginDay = 2008-12-01\n"
            "StartTime = 02:00\nDaysInterval = 1\n");
    }

    // Runs the real executable in a process of its own and waits for it, so the exit code and the
    // messages are the ones a caller outside would get. Every program name other than
    // "task-runner" starts the copied Ravenhold.exe.
    Outcome run(const std::string& program) {
        const fs::path errors = temp_.dir() / "stderr.txt";
        const fs::path exe = program == "task-runner" ? fs::path(RH_TOOLS_DIR) / "task-runner"
                                                      : programHost_ / "Ravenhold.exe";
        // The display variables are removed so that the program finds no desktop to open a window
        // on, and RAVENHOLD_MACHINE points it at the temporary machine. The quotes are needed
        // because the path contains "Program Files". A program that hangs is stopped after 120
        // seconds; timeout then exits with 124, which matches no case.
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY RAVENHOLD_MACHINE='" +
                                    temp_.dir().string() + "' timeout 120 '" + exe.string() + "'" +
                                    (program == "task-runner" ? "" : " /Silent") + " >/dev/null 2>'" +
                                    errors.string() + "'";
        const int status = std::system(command.c_str());
        Outcome out;
        // std::system returns a wait status, not an exit code, so the code has to be unpacked. A
        // failed call or a death by signal gives -1.
        out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // The two sources are joined because a message may be in either one; the checks do not
        // tell them apart.
        out.said = readHostFile(errors) + readHostFile(temp_.dir() / "eventlog" / "Application.log");
        return out;
    }

    testing_support::TempMachine temp_;
    fs::path programHost_;
};

// Damages one line, runs the program once and compares everything it said with the case. The
// checks after the run are EXPECTs, so one run reports all its mismatches together.
TEST_P(BadInput, IsNamedWithItsLineAndLeftAsItWas) {
    const BadInputCase& c = GetParam();
    std::string text = temp_.readFile(c.file);
    const int line = replaceLine(text, c.lineStart, c.damaged);
    // The test has to stop here if nothing was replaced: the program would then run on a healthy
    // machine and the later checks would mean nothing.
    ASSERT_GT(line, 0) << "no line starting with " << c.lineStart << " in " << c.file << ":\n" << text;
    temp_.writeFile(c.file, text);

    const Outcome out = run(c.program);
    EXPECT_EQ(out.exitCode, c.exitCode) << out.said;
    const std::string fileName = fs::path(c.file).filename().string();
    // The case is const, so the file name, which each message must contain, is added to a copy.
    std::vector<std::string> says = c.says;
    says.push_back(fileName);
    for (const std::string& fragment : says) {
        EXPECT_NE(out.said.find(fragment), std::string::npos) << "missing \"" << fragment << "\" in:\n"
                                                              << out.said;
    }
    // The line: "file:N" as compilers write it, or "line N".
    const std::string n = std::to_string(line);
    EXPECT_TRUE(out.said.find(fileName + ":" + n) != std::string::npos ||
                out.said.find("line " + n) != std::string::npos)
        << "line " << n << " is not named in:\n"
        << out.said;
    for (const std::string& fragment : c.notSays) {
        EXPECT_EQ(out.said.find(fragment), std::string::npos) << "\"" << fragment << "\" in:\n" << out.said;
    }
    // text still holds the damaged content as it was written before the run, so a repair, a
    // reformatting or a truncation by the program shows up as a difference.
    EXPECT_EQ(temp_.readFile(c.file), text) << "the damaged file was rewritten";
    EXPECT_FALSE(fs::exists(temp_.driveD() / "Backup" / "logs")) << "a backup ran on damaged input";
}

// Each row breaks one rule of its format. In HiveValue, for example, "4x0123" stands where
// hexadecimal digits belong, and "less than" is barred because a version comparison must not be
// made with a value that could not be read. An empty says list still requires the file name and
// the line number.
INSTANTIATE_TEST_SUITE_P(Files, BadInput,
                         ::testing::Values(BadInputCase{"HiveValue",
                                                        kHive,
                                                        "\"Build Number\"=dword:",
                                                        "\"Build Number\"=dword:4x0123",
                                                        "Ravenhold.exe",
                                                        2,
                                                        {},
                                                        {"less than", "not running"}},
                                           BadInputCase{"HiveHeader",
                                                        kHive,
                                                        "Windows Registry Editor",
                                                        "Windows Registry Editor Version 9.00",
                                                        "Ravenhold.exe",
                                                        2,
                                                        {"not a registry file"},
                                                        {"less than"}},
                                           BadInputCase{"HiveKeyLine",
                                                        kHive,
                                                        "[HKEY_LOCAL_MACHINE\\Software\\Tarnwick]",
                                                        "[HKEY_LOCAL_MACHINE\\Software\\Tarnwick",
                                                        "Ravenhold.exe",
                                                        2,
                                                        {},
                                                        {"less than"}},
                                           BadInputCase{"MachineIniSection",
                                                        kMachineIni,
                                                        "[system]",
                                                        "[system",
                                                        "Ravenhold.exe",
                                                        2,
                                                        {"unterminated section header"},
                                                        {}},
                                           BadInputCase{"MachineIniNumber",
                                                        kMachineIni,
                                                        "ansi_code_page",
                                                        "ansi_code_page = western",
                                                        "Ravenhold.exe",
                                                        2,
                                                        {"ansi_code_page is not a number", "western"},
                                                        {}},
                                           BadInputCase{"MachineIniClock",
                                                        kMachineIni,
                                                        "fixed",
                                                        "fixed = 3 December 2008",
                                                        "Ravenhold.exe",
                                                        2,
                                                        {"[clock] fixed must be"},
                                                        {}},
                                           BadInputCase{"TaskFile",
                                                        "tasks/Nightly backup.task",
                                                        "Flags",
                                                        "Flags = many",
                                                        "task-runner",
                                                        1,
                                                        {"Flags is not a number", "does not run"},
                                                        {}}),
                         [](const ::testing::TestParamInfo<BadInputCase>& p) {
                             // The case name becomes the last part of the test's name, so it must
                             // be unique in the table and consist of letters, digits and
                             // underscores.
                             return std::string(p.param.name);
                         });

} // namespace
} // namespace hardening
