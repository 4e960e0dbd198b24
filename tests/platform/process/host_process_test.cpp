// Host programs with piped output: lines and the end of the output, standard error kept beside it,
// silence, stopping a program together with the programs it started, what it is handed.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/process/processes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::HostProcess;
using Output = platform::HostProcess::Output;

// Tests start small shell scripts through script() and read them with allLines() or nextLine().
class HostProcessTest : public ::testing::Test {
protected:
    HostProcessTest()
        : config_(machine_.config()), paths_(config_, machine_.driveC()),
          processes_(platform::makePosixProcesses(paths_)) {}

    // A small script of the POSIX shell (the tests' own stand-in for a host tool).
    std::unique_ptr<HostProcess> script(const std::string& text, fs::path workingDirectory = {},
                                        std::vector<std::string> withheld = {}) {
        platform::HostCommand command;
        // A bare name is looked up on the host PATH.
        command.program = "sh";
        command.arguments = {"-c", text};
        command.workingDirectory = std::move(workingDirectory);
        command.withheldVariables = std::move(withheld);
        return processes_->startHost(command);
    }

    // Every line of standard output until its end.
    static std::vector<std::string> allLines(HostProcess& process) {
        std::vector<std::string> lines;
        std::string line;
        Output r;
        // The result outlives the loop, so 10 s of silence, which ends the loop with Quiet, fails
        // the check below instead of passing for the end of the output.
        while ((r = process.nextLine(line, 10000)) == Output::Line) {
            lines.push_back(line);
        }
        EXPECT_EQ(r, Output::Ended);
        return lines;
    }

    // Declaration order is construction order: the configuration comes from the machine, the paths
    // from the configuration and the processes from the paths. Destruction runs backwards, so the
    // temporary machine goes last.
    testing_support::TempMachine machine_;
    platform::MachineConfig config_;
    platform::Paths paths_;
    std::unique_ptr<platform::Processes> processes_;
};

TEST_F(HostProcessTest, ReadsOutputLinesAndKeepsErrorOutputApart) {
    struct Case {
        const char* name;
        const char* script;
        std::vector<std::string> lines;
        const char* errors;
        int exitCode;
    };
    // In the first row both CR LF and a plain LF end a line and are removed, an empty line is
    // still delivered, and "last" arrives although nothing ends it. The 300000 bytes of the last
    // row exceed the default capacity of a Linux pipe, so that line cannot arrive in one piece.
    const Case cases[] = {
        {"lines and a last line without its end",
         "printf 'a\\r\\nb\\n\\nlast'",
         {"a", "b", "", "last"},
         "",
         0},
        {"standard error beside the lines",
         "echo one; echo oops >&2; echo two; exit 3",
         {"one", "two"},
         "oops\n",
         3},
        {"no output at all", "exit 0", {}, "", 0},
        {"a long line in many pieces",
         "head -c 300000 /dev/zero | tr '\\0' x; echo",
         {std::string(300000, 'x')},
         "",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto process = script(c.script);
        // Reading comes before waiting, because a child with more output than the pipe holds stays
        // blocked in its write until somebody reads.
        EXPECT_EQ(allLines(*process), c.lines);
        EXPECT_EQ(process->wait(10000), c.exitCode);
        EXPECT_EQ(process->errorOutput(), c.errors);
    }
}

TEST_F(HostProcessTest, ErrorOutputKeepsItsEnd) {
    auto process = script("head -c 100000 /dev/zero | tr '\\0' e >&2; echo END >&2");
    // The script prints nothing on standard output, so this only waits for that output to end.
    allLines(*process);
    const std::string errors = process->errorOutput();
    // Of the 100004 bytes written at most 16384 are kept. The four checked below were written
    // last, so what is dropped is the beginning.
    EXPECT_LE(errors.size(), 16u * 1024u);
    EXPECT_EQ(errors.substr(errors.size() - 4), "END\n");
}

TEST_F(HostProcessTest, SilenceIsReportedAndAnySignOfLifeStartsItAnew) {
    // Standard error every 0.2 s for a second: never 0.6 s of silence, so no Quiet before the line.
    auto lively = script("for i in 1 2 3 4 5; do echo . >&2; sleep 0.2; done; echo done");
    std::string line;
    // The script needs about a second to reach its line, longer than the 600 ms allowed. The line
    // can arrive only if output on standard error restarts the count.
    EXPECT_EQ(lively->nextLine(line, 600), Output::Line);
    EXPECT_EQ(line, "done");

    auto silent = script("sleep 30");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(silent->nextLine(line, 300), Output::Quiet);
    // The wide limit only shows that the answer did not wait for the 30 s sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    silent->kill(0);
    // A grace of 0 leads straight to SIGKILL, reported as 128 + 9 = 137.
    EXPECT_EQ(silent->wait(10000), 128 + SIGKILL);
}

TEST_F(HostProcessTest, KillEndsTheProgramsItStartedToo) {
    // The grandchild holds the pipe open: while it lives, the output does not end.
    auto process = script("sleep 60 & echo started; wait");
    std::string line;
    // The shell prints this after it has launched the sleep, so the grandchild exists when the
    // kill comes.
    ASSERT_EQ(process->nextLine(line, 10000), Output::Line);
    process->kill(2000);
    // A surviving sleep would keep the pipe open for up to 60 s, and this call would answer Quiet
    // after 10.
    EXPECT_EQ(process->nextLine(line, 10000), Output::Ended);
    EXPECT_TRUE(process->wait(10000).has_value());
}

TEST_F(HostProcessTest, CleanUpGetsItsGraceBeforeTheKill) {
    auto process = script("trap 'echo cleaned; exit 7' INT; echo ready; while :; do sleep 0.1; done");
    std::string line;
    // The trap is set before "ready" is printed, so the interrupt cannot arrive ahead of its
    // handler.
    ASSERT_EQ(process->nextLine(line, 10000), Output::Line);
    // The stop begins with SIGINT. The shell runs its trap once the current 0.1 s sleep is over,
    // well within the 5 s of grace.
    process->kill(5000);
    EXPECT_EQ(allLines(*process), std::vector<std::string>{"cleaned"});
    // The script's own code 7, not 137, shows that it left by itself.
    EXPECT_EQ(process->wait(10000), 7);
    process->kill(0); // harmless once ended
}

TEST_F(HostProcessTest, RunsInItsFolderWithoutTheWithheldVariables) {
    testing_support::ScopedEnv kept("HOST_PROCESS_KEPT", "kept");
    testing_support::ScopedEnv withheld("HOST_PROCESS_SECRET", "secret");
    // The form with "-unset" prints that word only for a variable that does not exist, so an empty
    // one would show. The closing cat returns only at the end of standard input, so the script can
    // finish only if its input ends.
    auto process = script("pwd; echo \"${HOST_PROCESS_KEPT-unset} ${HOST_PROCESS_SECRET-unset}\"; cat",
                          machine_.driveC(), {"HOST_PROCESS_SECRET"});
    // The expected folder is canonical because the temporary directory may be reached through a
    // symbolic link.
    EXPECT_EQ(allLines(*process),
              (std::vector<std::string>{fs::canonical(machine_.driveC()).string(), "kept unset"}));
}

// Each failure must be raised by startHost itself. The row with the missing folder uses a program
// that exists, so its number can come only from the folder.
TEST_F(HostProcessTest, StartFailures) {
    struct Case {
        const char* name;
        std::string program;
        fs::path workingDirectory;
        long number;
    };
    const Case cases[] = {
        {"bare name not on PATH", "no-such-host-program", {}, platform::kFileNotFound},
        {"missing host path", "/nonexistent/program", {}, platform::kFileNotFound},
        {"missing working directory", "true", machine_.dir() / "missing", platform::kPathNotFound},
        {"empty program", "", {}, platform::kInvalidProcedureCall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::HostCommand command;
        command.program = c.program;
        command.workingDirectory = c.workingDirectory;
        try {
            processes_->startHost(command);
            ADD_FAILURE() << "started";
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number(), c.number) << e.detail();
        }
    }
}

} // namespace
