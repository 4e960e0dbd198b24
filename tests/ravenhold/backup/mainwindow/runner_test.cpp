// Without a window: the program runner (StartProgram, WaitForProgramExit) over the machine's
// processes, open-windows-path as the machine's notepad and explorer, and Ravenhold.exe started
// without a display or without a usable Qt platform.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/core/error.h"
#include "platform/machine.h"
#include "platform/system/json.h"
#include "ravenhold/common/external_program.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using ravenhold::StartProgram;
using ravenhold::WaitForProgramExit;
using Clock = std::chrono::steady_clock;

using testing_support::ScopedEnv;

// Reads a file holding one JSON value per line. A file that does not exist gives an empty vector,
// because the stream fails to open and the loop ends at once, so callers check the size before
// they index.
std::vector<platform::json::Value> readRecords(const fs::path& file) {
    std::vector<platform::json::Value> records;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // A line that does not parse is skipped, so it shows up only as a lower count.
        if (auto v = platform::json::parse(line)) {
            records.push_back(*v);
        }
    }
    return records;
}

// Sets up a machine whose configuration maps the names record, notepad and explorer to host tools,
// so that a command line is started as a real process and can be judged by the records it leaves.
class ProgramRunner : public ::testing::Test {
protected:
    ProgramRunner()
        : temp_("[programs]\nrecord = " RH_TOOLS_DIR "/record-program\nnotepad = " RH_TOOLS_DIR
                "/open-windows-path\nexplorer = " RH_TOOLS_DIR "/open-windows-path\n"),
          machine_(platform::Machine::open(temp_.dir(), temp_.driveC())) {}

    // The file is read afresh at each call, so call this only after the started programs have been
    // waited for.
    std::vector<platform::json::Value> records() const {
        return readRecords(temp_.dir() / "recorded-programs.jsonl");
    }

    // The order of these two members matters: machine_ is opened on the directories of temp_, so
    // temp_ must be built first and destroyed last.
    testing_support::TempMachine temp_;
    std::unique_ptr<platform::Machine> machine_;
};

TEST_F(ProgramRunner, AMissingProgramRaises53AndNothingIsWaitedFor) {
    try {
        StartProgram(machine_->processes(), "C:\\Tools\\nothing.exe /x", 1);
        // FAIL returns from the test and throws nothing, so the handler below sees only what
        // StartProgram raises.
        FAIL() << "started";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), 53);
        EXPECT_EQ(e.description(), "File not found");
    }
}

TEST_F(ProgramRunner, StartsWithTheWindowStyleAndWaitsUntilTheProgramEnds) {
    // Set before the first start; the 300 ms are the lower bound that each round measures below.
    ScopedEnv sleep("RECORD_SLEEP_MS", "300");
    for (int style : {1, 2, 3, 6}) {
        // The clock starts before the program does, so the measured time covers its whole sleep. A
        // wait that returned early would fall short of 300 ms.
        const auto began = Clock::now();
        const std::uint32_t pid = StartProgram(machine_->processes(), "record a b", style);
        EXPECT_GT(pid, 0u);
        EXPECT_TRUE(WaitForProgramExit(machine_->processes(), pid, -1));
        EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(300)) << style;
    }
    // Each program was waited for before the next one started, so the records stand in starting
    // order: r[0] has style 1 and r[3] has style 6. The size check also keeps the index into
    // styles within its four entries.
    const auto r = records();
    ASSERT_EQ(r.size(), 4u);
    const char* styles[] = {"1", "2", "3", "6"};
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].find("windowStyle")->text, styles[i]);
        EXPECT_EQ(r[i].find("commandLine")->text, "record a b");
    }
}

TEST_F(ProgramRunner, AWaitForAProcessThatIsGoneFailsAtOnce) {
    const std::uint32_t pid = StartProgram(machine_->processes(), "record", 1);
    EXPECT_TRUE(WaitForProgramExit(machine_->processes(), pid, -1));
    // Ended and reported: the process cannot be opened any more.
    const auto began = Clock::now();
    // The wait without a limit above has already used up this process, so the same id now gives
    // false, as does an id that this test never started. With -1 as the limit, a wait that blocked
    // here would hang instead of failing.
    EXPECT_FALSE(WaitForProgramExit(machine_->processes(), pid, -1));
    EXPECT_FALSE(WaitForProgramExit(machine_->processes(), 0x7FFFFFF0u, -1));
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(1));

    // A time-out that runs out is a normal end of the wait.
    ScopedEnv sleep("RECORD_SLEEP_MS", "2000");
    const std::uint32_t slow = StartProgram(machine_->processes(), "record", 1);
    // True comes back after about 50 ms although the program sleeps for 2000 ms, so true alone
    // does not prove that the program has ended.
    EXPECT_TRUE(WaitForProgramExit(machine_->processes(), slow, 50));
    // A wait that timed out leaves the process open to another wait. This one lets the program
    // finish before the fixture removes its directories.
    EXPECT_TRUE(WaitForProgramExit(machine_->processes(), slow, -1));
}

// notepad and explorer as the demo machine has them: open-windows-path, here with the recorder as
// the desktop's opener.
TEST_F(ProgramRunner, NotepadAndExplorerOpenTheHostPathOfTheirWindowsArgument) {
    // The names on disk differ in case from those in the command lines below: My Backups\logs must
    // be found as my backups/LOGS, and the opener must receive the spelling on disk.
    fs::create_directories(temp_.driveD() / "my backups" / "LOGS");
    testing_support::writeHostFile(temp_.driveD() / "my backups" / "LOGS" / "ravenhold_log.txt", "log");
    fs::create_directories(temp_.driveD() / "B" / "logs");
    const fs::path opened = temp_.dir() / "opened.jsonl";
    ScopedEnv opener("OPEN_WINDOWS_PATH_OPENER", RH_TOOLS_DIR "/record-program");
    // The opener's records go to a file of their own, apart from the one that records() reads.
    ScopedEnv recordFile("RECORD_FILE", opened.string());

    struct Case {
        const char* commandLine;
        fs::path host; // empty: nothing is opened
        int exitCode;
    };
    const Case cases[] = {
        // notepad takes the whole text as one name: blanks need no quotes.
        {"notepad D:\\My Backups\\logs\\Ravenhold_Log.TXT",
         temp_.driveD() / "my backups/LOGS/ravenhold_log.txt", 0},
        {"explorer D:\\B\\logs", temp_.driveD() / "B/logs", 0},
        {"explorer \"D:\\My Backups\"", temp_.driveD() / "my backups", 0},
        {"notepad Q:\\nowhere.txt", {}, 2},
    };
    // The file grows from case to case, so the expected count adds up: 1, 2, 3, and still 3 after
    // the path on Q:, which opens nothing.
    std::size_t expectedRecords = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        const std::uint32_t pid = StartProgram(machine_->processes(), c.commandLine, 1);
        ASSERT_TRUE(WaitForProgramExit(machine_->processes(), pid, -1));
        // The exit code can still be read after the wait has reported the end of the process.
        EXPECT_EQ(machine_->processes().exitCode(pid), c.exitCode);
        const auto r = readRecords(opened);
        if (!c.host.empty()) {
            ++expectedRecords;
            ASSERT_EQ(r.size(), expectedRecords);
            const platform::json::Value* argv = r.back().find("argv");
            ASSERT_NE(argv, nullptr);
            // Two items are the program and one path, which shows that a path with a blank arrived
            // as a single argument.
            ASSERT_EQ(argv->items.size(), 2u);
            EXPECT_EQ(fs::path(argv->items[1].text), c.host);
        }
        // For the case without a host path this is the check that counts: the tool ended with code
        // 2 and the opener was not started.
        EXPECT_EQ(r.size(), expectedRecords);
    }
}

// --- Ravenhold.exe --------------------------------------------------------------------------------

struct Outcome {
    int exitCode = -1;
    std::string errors;
};

// Runs a host program with exactly this environment; its exit code and standard error.
Outcome runWithEnvironment(const fs::path& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const fs::path& errorFile) {
    std::vector<std::string> arguments{program.string()};
    arguments.insert(arguments.end(), args.begin(), args.end());
    testing_support::ChildOptions options;
    // Without this the display variables of the test's own session could reach the program and
    // change which case is tested.
    options.inherit = false;
    options.errorsFile = errorFile;
    for (const auto& [k, v] : env) {
        options.environment.push_back(k + "=" + v);
    }
    Outcome outcome;
    outcome.exitCode = testing_support::runChild(arguments, options);
    outcome.errors = testing_support::readHostFile(errorFile);
    return outcome;
}

// Lays out an installed Ravenhold on a temporary C: drive, with its version values and a backup
// target in the registry, and starts it as a separate process.
class RavenholdWithoutDisplay : public ::testing::Test {
protected:
    RavenholdWithoutDisplay() : temp_("[host]\nstate = running\n") {
        program_ = temp_.driveC() / "Program Files" / "Tarnwick" / "Ravenhold" / "Ravenhold.exe";
        fs::create_directories(program_.parent_path());
        fs::copy_file(fs::path(RH_PROGRAM_DIR) / "Ravenhold.exe", program_);
        // This machine is local to the constructor, so it is closed before any test starts the
        // program on the same directory.
        auto machine = platform::Machine::open(temp_.dir(), program_.parent_path());
        platform::Registry& r = machine->registry();
        r.createKey("Software\\Tarnwick");
        r.setValue("Software\\Tarnwick", platform::RegValue::dword("Version Number", 0x00040000));
        r.setValue("Software\\Tarnwick", platform::RegValue::dword("Build Number", 0x00040123));
        const std::string settings = "Software\\Tarnwick\\DisasterRecovery\\Settings";
        r.createKey(settings);
        r.setValue(settings, platform::RegValue::string("BackupTargetPath", "D:\\Backup\\"));
        // Only the target folder itself is made here, so a logs folder found in it later comes
        // from the program.
        fs::create_directories(temp_.driveD() / "Backup");
    }
    // The map is taken by value because two entries are added to it, and the case tables stay
    // unchanged. Both entries replace any value given by the caller. PATH has to be set because
    // nothing is inherited.
    Outcome run(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
        env["RAVENHOLD_MACHINE"] = temp_.dir().string();
        env["PATH"] = "/usr/bin:/bin";
        return runWithEnvironment(program_, args, env, temp_.dir() / "stderr.txt");
    }
    testing_support::TempMachine temp_;
    fs::path program_;
};

// Each case stops the window in a different way, yet all must end with code 2 and name /Silent in
// the error text as the way to run without a window.
TEST_F(RavenholdWithoutDisplay, TheWindowSaysWhyItCannotOpenAndEndsWithCode2) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        const char* says;
    };
    const Case cases[] = {
        {"no display at all", {}, "there is no display"},
        {"a display that is not there",
         {{"DISPLAY", ":97"}, {"QT_QPA_PLATFORM", "xcb"}},
         "main window is not available"},
        {"a Qt platform that is not installed",
         {{"QT_QPA_PLATFORM", "nosuchplatform"}},
         "main window is not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run({}, c.env);
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_NE(o.errors.find(c.says), std::string::npos) << o.errors;
        EXPECT_NE(o.errors.find("/Silent"), std::string::npos) << o.errors;
    }
    // Nothing was saved: the options were never loaded into a window.
    EXPECT_FALSE(fs::exists(temp_.driveD() / "Backup" / "logs"));
}

// Uses the same platform name that ends the window with code 2 in the test above. Reaching 0 or 1
// here shows that the unattended run does not depend on it.
TEST_F(RavenholdWithoutDisplay, TheUnattendedRunNeedsNoDisplayAndNoQtPlatform) {
    const Outcome o = run({"/Silent"}, {{"QT_QPA_PLATFORM", "nosuchplatform"}});
    // The run went through to its end (this bare host gives the capture steps error lines: 1).
    EXPECT_TRUE(o.exitCode == 0 || o.exitCode == 1) << o.exitCode << " " << o.errors;
    EXPECT_EQ(o.errors.find("display"), std::string::npos) << o.errors;
    EXPECT_TRUE(fs::exists(temp_.driveD() / "Backup" / "logs"));
    // Together with the logs folder, this file shows that the run wrote to the target and did not
    // merely exit with an accepted code.
    EXPECT_TRUE(fs::exists(temp_.driveD() / "Backup" / "BackedUpVersionInfo.txt"));
}

} // namespace
