// Starting Windows command lines: program resolution, what the child is told, waits, exit codes,
// reaping and the priority class.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/process/processes.h"
#include "platform/system/json.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::WaitResult;
using testing_support::TempMachine;

// Path, fixed at build time, of the program most tests start. Each run leaves one JSON line in the
// file that RECORD_FILE names, telling what the program was given.
const fs::path kRecorder = RH_RECORD_PROGRAM;

using testing_support::ScopedEnv;

// Gives 0 when nothing is raised, so a comparison with an expected error number fails in that case
// too. Exceptions of other types pass through to the test.
long errorNumberOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::Error& e) {
        return e.number();
    }
    return 0;
}

// Tests start the recorder under various Windows names and compare its records with what start was
// asked to do.
class ProcessesTest : public ::testing::Test {
protected:
    // The [programs] entries cover the kinds of value a name can have: a host path that exists,
    // one that does not, and a bare host command. The entry cmd leads to the recorder as well, so
    // a batch file run leaves a record. RECORD_FILE is set in this process, and the children
    // inherit it.
    ProcessesTest()
        : machine_("[programs]\nrecorder=" + kRecorder.string() + "\nmissing=/nonexistent/record\n" +
                   "hostcmd=true\ncmd=" + kRecorder.string() + "\n[system]\ncomputer_name=HOST1\n"),
          config_(machine_.config()), paths_(config_, machine_.driveC() / "Program Files" / "Ravenhold"),
          processes_(platform::makePosixProcesses(paths_)), recordFile_(machine_.dir() / "records.jsonl"),
          env_("RECORD_FILE", recordFile_.string()) {
        fs::create_directories(machine_.driveC() / "Program Files" / "Ravenhold");
        fs::create_directories(machine_.driveC() / "Work");
    }

    // Places a copy of the recorder at a path under drive C.
    fs::path install(const fs::path& relative) {
        fs::path target = machine_.driveC() / relative;
        fs::create_directories(target.parent_path());
        // The copy keeps the permission bits, so it can be executed like the original.
        fs::copy_file(kRecorder, target, fs::copy_options::overwrite_existing);
        return target;
    }

    std::vector<platform::json::Value> records() const {
        std::vector<platform::json::Value> out;
        // When no program has run there is no file, the stream fails at once and the list stays
        // empty. The failure tests rely on this to show that nothing was started.
        std::ifstream in(recordFile_);
        std::string line;
        while (std::getline(in, line)) {
            auto v = platform::json::parse(line);
            EXPECT_TRUE(v.has_value()) << line;
            if (v) {
                out.push_back(std::move(*v));
            }
        }
        return out;
    }

    // Starts a command line, waits for it and returns its one record.
    platform::json::Value run(const std::string& line, int style,
                              std::optional<std::string> dir = std::nullopt) {
        auto pid = processes_->start(line, style, std::move(dir));
        // The record is read only after the end of the program, when its line is complete.
        EXPECT_EQ(processes_->wait(pid, 10000), WaitResult::Ended);
        auto all = records();
        // Records pile up in one file for the whole test, so run() fits a test that starts a
        // single program; a second call would find two records.
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? platform::json::Value{} : all.back();
    }

    static std::string text(const platform::json::Value& record, const char* member) {
        const auto* v = record.find(member);
        // A visible marker tells an absent member from an empty text, and keeps the default value
        // that run() returns on failure from being dereferenced.
        return v != nullptr ? v->text : "<missing>";
    }

    // Each member is built from those above it, so the order matters. env_ comes last because it
    // needs recordFile_, and it is therefore the first to be undone, while the machine's folder
    // outlives everything else.
    TempMachine machine_;
    platform::MachineConfig config_;
    platform::Paths paths_;
    std::unique_ptr<platform::Processes> processes_;
    fs::path recordFile_;
    ScopedEnv env_;
};

TEST_F(ProcessesTest, ChildSeesItsCommandLineDirectoryAndWindowStyle) {
    install("Program Files/Rec Tool/rec.exe");
    // What this process was told by its own parent is not handed on.
    ScopedEnv ownLine("RAVENHOLD_COMMAND_LINE", "stale.exe /x");
    ScopedEnv ownDir("RAVENHOLD_CURRENT_DIRECTORY", "D:\\");
    ScopedEnv ownMachine("RAVENHOLD_MACHINE", "/nonexistent/machine");
    // A descriptor open without close-on-exec, as a log file opened through stdio is.
    int leaky = ::open(machine_.dir().c_str(), O_RDONLY | O_DIRECTORY);
    // Descriptors 0 to 2 are the standard ones. A number from 3 up is a real extra descriptor, and
    // the check also catches a failed open.
    ASSERT_GE(leaky, 3);
    const std::string line = R"("C:\Program Files\Rec Tool\rec.exe" /i:Input.txt "a b" c\"d)";
    // The folder is given with a small drive letter, a trailing backslash and "work" for the
    // folder "Work". The child is told C:\work, with the letter raised and the backslash gone but
    // the caller's spelling kept, while its host directory is the real Work.
    auto r = run(line, 6, R"(c:\work\)");
    ::close(leaky);
    EXPECT_TRUE(r.find("inheritedFds")->items.empty());
    // The child gets the line character for character, quotes and the escaped quote included; only
    // argv shows it split.
    EXPECT_EQ(text(r, "commandLine"), line);
    EXPECT_EQ(text(r, "currentDirectory"), R"(C:\work)"); // as given, in its full form
    EXPECT_EQ(text(r, "windowStyle"), "6");
    EXPECT_EQ(fs::path(text(r, "hostDirectory")), fs::canonical(machine_.driveC() / "Work"));
    // The machine's directory replaces the stale value set above.
    EXPECT_EQ(fs::path(text(r, "machine")), config_.directory);
    std::vector<std::string> argv;
    for (const auto& a : r.find("argv")->items) {
        argv.push_back(a.text);
    }
    // The first word is the Windows name from the line without its quotes, not the host path of
    // the file that runs.
    EXPECT_EQ(argv, (std::vector<std::string>{R"(C:\Program Files\Rec Tool\rec.exe)", "/i:Input.txt", "a b",
                                              "c\"d"}));
}

// A batch file runs through the machine's command interpreter, which gets "cmd /c" and the line.
TEST_F(ProcessesTest, BatchFileRunsThroughTheCommandInterpreter) {
    // The file is test.bat while the line says TEST.BAT, so the script is found without regard to
    // letter case.
    const fs::path script = machine_.driveC() / "Program Files" / "Ravenhold" / "test.bat";
    testing_support::writeHostFile(script, "@echo off\r\n");
    const std::string line = R"("C:\Program Files\Ravenhold\TEST.BAT" 1.1.16 "a b")";
    auto r = run(line, platform::kMinimizedFocus);
    // Compares the identity of the files, so two spellings of one path count as equal.
    EXPECT_TRUE(fs::equivalent(fs::path(text(r, "executable")), kRecorder)) << text(r, "executable");
    // The line is appended unchanged, with no second layer of quotes. Split again it gives cmd, /c
    // and then the script with its two arguments.
    EXPECT_EQ(text(r, "commandLine"), "cmd /c " + line);
    EXPECT_EQ(text(r, "windowStyle"), "2");
    std::vector<std::string> argv;
    for (const auto& a : r.find("argv")->items) {
        argv.push_back(a.text);
    }
    EXPECT_EQ(argv, (std::vector<std::string>{"cmd", "/c", R"(C:\Program Files\Ravenhold\TEST.BAT)", "1.1.16",
                                              "a b"}));

    // A machine without an interpreter cannot run it; a missing script is not found either.
    TempMachine bare("");
    const platform::MachineConfig bareConfig = bare.config();
    const platform::Paths barePaths(bareConfig, bare.driveC());
    testing_support::writeHostFile(bare.driveC() / "x.cmd", "rem\r\n");
    auto bareProcesses = platform::makePosixProcesses(barePaths);
    // Here the script exists and the interpreter does not. The next check has it the other way
    // round, and both end in the same number.
    EXPECT_EQ(errorNumberOf([&] { bareProcesses->start(R"(C:\x.cmd)", 1); }), platform::kFileNotFound);
    EXPECT_EQ(errorNumberOf([&] { processes_->start(R"("C:\Program Files\Ravenhold\none.bat" x)", 1); }),
              platform::kFileNotFound);
}

TEST_F(ProcessesTest, RightsToolIsStartedAsTheBackupProgramStartsIt) {
    install("vorn.exe"); // the Windows name differs in letter case only
    auto r = run(R"(C:\VORN.EXE /i:MailstoreInput.txt)", 6, "C:\\");
    EXPECT_EQ(text(r, "commandLine"), R"(C:\VORN.EXE /i:MailstoreInput.txt)");
    // A drive's root keeps its backslash, unlike the C:\work of a deeper folder, because C: alone
    // would not name the root.
    EXPECT_EQ(text(r, "currentDirectory"), "C:\\");
    EXPECT_EQ(fs::path(text(r, "hostDirectory")), fs::canonical(machine_.driveC()));
}

TEST_F(ProcessesTest, DefaultDirectoryIsTheCallersCurrentDirectory) {
    // processes_ was made before these two calls, yet the child must get the new folder, so the
    // current directory has to be looked up at each start.
    paths_.changeDrive('C');
    paths_.changeDirectory(R"(C:\Work)");
    auto r = run("recorder x", 1);
    EXPECT_EQ(text(r, "currentDirectory"), R"(C:\Work)");
    EXPECT_EQ(text(r, "windowStyle"), "1");
}

TEST_F(ProcessesTest, MissingDirectoryIsPathNotFound) {
    // The program itself can be resolved, so the error comes from the folder alone.
    EXPECT_EQ(errorNumberOf([&] { processes_->start("recorder", 1, R"(C:\NoSuchFolder)"); }),
              platform::kPathNotFound);
    EXPECT_TRUE(records().empty());
}

TEST_F(ProcessesTest, ProgramResolution) {
    fs::path rec = install("Tools/rec.exe");
    fs::path plain = install("Tools/plain");
    fs::path spaced = install("Program Files/x.exe");
    fs::path own = install("Program Files/Ravenhold/helper.exe");
    struct Case {
        const char* line;
        fs::path expected;
    };
    // The fixture's paths still have their initial current directory here; it is changed only
    // after the table, for the last check.
    const Case cases[] = {
        {R"(C:\Tools\rec.exe)", rec},
        {R"(c:\TOOLS\REC.EXE arg)", rec}, // names matched without regard to case
        {R"(C:\Tools\rec a)", rec},       // ".exe" appended
        {R"(C:\Tools\plain)", plain},     // an existing file without extension is itself
        {R"("C:\Tools\rec")", rec},
        {R"(C:\Program Files\x.exe a b)", spaced}, // unquoted, tried at each blank
        {"recorder /x", kRecorder},                // [programs], host path
        {"RECORDER.EXE", kRecorder},               // with ".exe", any case
        {"helper /x", own},                        // the program's own folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Both sides are normalized, since the resolver may spell the same file differently from
        // install().
        EXPECT_EQ(fs::weakly_canonical(platform::resolveProgram(paths_, c.line)),
                  fs::weakly_canonical(c.expected))
            << c.line;
    }
    // A [programs] value without "/" is a command on the host PATH.
    auto hostTrue = platform::resolveProgram(paths_, "hostcmd");
    // The host PATH decides which folder the command comes from, so only its file name is
    // compared.
    EXPECT_EQ(hostTrue.filename(), "true");
    // The current directory is searched for a bare name.
    paths_.changeDrive('C');
    paths_.changeDirectory(R"(C:\Tools)");
    // The bare name needs two steps to match: the current directory C:\Tools is searched, and
    // ".exe" is appended.
    EXPECT_EQ(fs::weakly_canonical(platform::resolveProgram(paths_, "rec")), fs::weakly_canonical(rec));
}

TEST_F(ProcessesTest, LeftmostExistingCandidateWinsForAnUnquotedPath) {
    fs::path spaced = install("Program Files/x.exe");
    fs::path shadow = install("Program.exe");
    // The first candidate is C:\Program, which with ".exe" appended is the file Program.exe. It
    // wins before the cut after x.exe is tried, and the rest of the line would become its
    // arguments.
    EXPECT_EQ(platform::resolveProgram(paths_, R"(C:\Program Files\x.exe a)"), shadow);
    // Quotes leave a single candidate, so the shadowing file is not considered.
    EXPECT_EQ(platform::resolveProgram(paths_, R"("C:\Program Files\x.exe" a)"), spaced);
}

// The system's bare names come to the stand-ins that ship beside the program without any [programs]
// entry, also when the program folder has no Windows name; [programs] still overrides them, and a
// name whose stand-in is not there is not found.
TEST(ProgramResolutionStandIns, BareNamesFindTheStandInsBesideTheProgram) {
    // Plays the program's folder. It is a temporary directory of its own, apart from the machines
    // made below.
    testing_support::TempDir programFolder;
    // Three files serve four names, as notepad and explorer share open-windows-path. Nothing is
    // run here, so copies of any program would do.
    for (const char* file : {"regedit", "open-windows-path", "record-regsvr32"}) {
        fs::copy_file(kRecorder, programFolder / file);
    }
    const std::string override = "[programs]\nnotepad=" + kRecorder.string() + "\n";
    const std::string unmapped = "[drives]\nZ=\n"; // no drive covers the program folder
    struct Case {
        std::string machineIni;
        const char* line;
        fs::path expected;
    };
    const Case cases[] = {
        {"", R"(regedit /e "D:\Backup\KovraReg.reg" "HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwick")",
         programFolder / "regedit"},
        {"", R"(notepad D:\Backup\logs\Ravenhold_Log_081203_15_45_07.TXT)",
         programFolder / "open-windows-path"},
        {"", R"(EXPLORER.EXE D:\Backup\logs)", programFolder / "open-windows-path"},
        {"", R"(regsvr32 "C:\Program Files\Tarnwick\Ravenhold\PelxDOMSvr.DLL" /s)",
         programFolder / "record-regsvr32"},
        {unmapped, R"(regedit /s C:\KovraReg.reg)", programFolder / "regedit"},
        {unmapped, "Notepad.exe x.txt", programFolder / "open-windows-path"},
        {override, "notepad x.txt", kRecorder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machineIni + c.line);
        // Every row needs a machine of its own because the ini text differs.
        TempMachine machine(c.machineIni);
        const auto config = machine.config();
        const platform::Paths paths(config, programFolder.path());
        // Compared without normalizing: the resolver must return the path just as it is formed
        // from the program folder or written in [programs].
        EXPECT_EQ(platform::resolveProgram(paths, c.line), c.expected);
    }

    fs::remove(programFolder / "open-windows-path");
    TempMachine machine;
    const auto config = machine.config();
    const platform::Paths paths(config, programFolder.path());
    EXPECT_EQ(errorNumberOf([&] { platform::resolveProgram(paths, "notepad x.txt"); }),
              platform::kFileNotFound);
}

TEST_F(ProcessesTest, ProgramThatCannotBeStartedRaises) {
    // The rows fail in different places: an absent file with and without quotes, an unknown bare
    // name, a [programs] entry whose host path does not exist, a drive that cannot supply the
    // file, and an empty quoted name. All must give the same number.
    const char* lines[] = {
        R"(C:\Tools\none.exe)", R"("C:\Program Files\none.exe" /a)",
        "nosuchprogram",        "missing /x",
        R"(Q:\x.exe)",          R"("")",
    };
    for (const char* line : lines) {
        EXPECT_EQ(errorNumberOf([&] { processes_->start(line, 1); }), platform::kFileNotFound) << line;
    }
    // A line of blanks has no candidate at all, which counts as a wrong call and not as a missing
    // file.
    EXPECT_EQ(errorNumberOf([&] { processes_->start("  ", 1); }), platform::kInvalidProcedureCall);
    fs::path data = install("Tools/data.exe");
    // All three execute bits are removed because root may execute a file as long as one of them is
    // set. The file still exists, so the answer must be permission denied and not file not found.
    fs::permissions(data, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    EXPECT_EQ(errorNumberOf([&] { processes_->start(R"(C:\Tools\data.exe)", 1); }),
              platform::kPermissionDenied);
    // The file lies in the fixture's record path, so one program started by mistake would show
    // here.
    EXPECT_TRUE(records().empty());
}

// A failure names what was started (or the missing current directory); the description, which log
// lines show, stays the platform's own.
TEST_F(ProcessesTest, AFailedStartNamesItsCommandLine) {
    // The context is only the beginning of the expected text. In the last row it ends with an
    // opening parenthesis, after which details follow that the test leaves open.
    struct Case {
        const char* commandLine;
        std::optional<std::string> directory;
        long number;
        const char* context;
    };
    const Case cases[] = {
        {R"("C:\Program Files\none.exe" /a)", std::nullopt, platform::kFileNotFound,
         R"(start "C:\Program Files\none.exe" /a)"},
        {"nosuchprogram", std::nullopt, platform::kFileNotFound, "start nosuchprogram"},
        {"recorder", std::string(R"(C:\NoSuchFolder)"), platform::kPathNotFound,
         R"(current directory C:\NoSuchFolder ()"},
    };
    for (const Case& c : cases) {
        try {
            processes_->start(c.commandLine, 1, c.directory);
            ADD_FAILURE() << c.commandLine;
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number(), c.number) << c.commandLine;
            EXPECT_EQ(e.description(), platform::standardDescription(c.number)) << c.commandLine;
            // A search from the right that may start only at position 0 tests for a prefix without
            // scanning the rest.
            EXPECT_EQ(e.context().rfind(c.context, 0), 0u) << e.context();
            // what() carries the context although the description does not, so a caller who prints
            // what() still sees which command line failed.
            EXPECT_NE(std::string(e.what()).find(c.context), std::string::npos) << e.what();
        }
    }
}

TEST_F(ProcessesTest, WaitTimesOutWhileTheProgramRunsThenEnds) {
    // Keeps the recorder running for 1.5 s, so both short waits below must find it alive.
    ScopedEnv sleep("RECORD_SLEEP_MS", "1500");
    auto pid = processes_->start("recorder", 1);
    // A limit of 0 only looks and returns at once.
    EXPECT_EQ(processes_->wait(pid, 0), WaitResult::TimedOut);
    EXPECT_EQ(processes_->wait(pid, 100), WaitResult::TimedOut);
    // No value is the answer for a program still running, which keeps it apart from an exit code
    // of 0.
    EXPECT_FALSE(processes_->exitCode(pid).has_value());
    // A negative limit waits without end. The waits that timed out did not use up the process, so
    // this one can still report its end.
    EXPECT_EQ(processes_->wait(pid, -1), WaitResult::Ended);
    EXPECT_EQ(processes_->exitCode(pid), 0);
}

TEST_F(ProcessesTest, ExitCodesAreKept) {
    // The ends of the range matter most: 255 is the largest exit status an ordinary POSIX wait
    // delivers, and it must not come back as -1.
    for (int code : {0, 3, 255}) {
        // Set before the start, because a child receives its environment when it is started and
        // later changes here do not reach it.
        ScopedEnv exit("RECORD_EXIT_CODE", std::to_string(code));
        auto pid = processes_->start("recorder", 1);
        EXPECT_EQ(processes_->wait(pid, 10000), WaitResult::Ended);
        EXPECT_EQ(processes_->exitCode(pid), code);
    }
}

TEST_F(ProcessesTest, KilledProgramEndsWithTheSignalCode) {
    // A minute is far longer than the test needs, so the signal surely meets a running program.
    ScopedEnv sleep("RECORD_SLEEP_MS", "60000");
    auto pid = processes_->start("recorder", 1);
    // The number start returns is the host's process id, so it can be used with system calls
    // directly.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    EXPECT_EQ(processes_->wait(pid, 10000), WaitResult::Ended);
    // Follows the shells' convention of 128 plus the signal number, here 128 + 9 = 137.
    EXPECT_EQ(processes_->exitCode(pid), 128 + SIGKILL);
}

TEST_F(ProcessesTest, WaitForAProcessThatIsGoneFailsAtOnce) {
    auto pid = processes_->start("recorder", 1);
    // This first answer of Ended uses up the process for wait, though not for exitCode.
    ASSERT_EQ(processes_->wait(pid, 10000), WaitResult::Ended);
    // A second wait: the process is gone. A time-out answer would mean the wait looked for it.
    EXPECT_EQ(processes_->wait(pid, 5000), WaitResult::Failed);
    EXPECT_EQ(processes_->exitCode(pid), 0); // the code stays known
    // Processes not started here.
    EXPECT_EQ(processes_->wait(static_cast<std::uint32_t>(::getpid()), 5000), WaitResult::Failed);
    EXPECT_EQ(processes_->wait(1, 5000), WaitResult::Failed);
    EXPECT_EQ(processes_->wait(0, 5000), WaitResult::Failed);
    EXPECT_FALSE(processes_->exitCode(1).has_value());
}

TEST_F(ProcessesTest, ProgramThatEndedBeforeTheWaitIsSeenEnded) {
    auto pid = processes_->start("recorder", 1);
    // Time for the recorder to end before anybody waits for it. It may already have been reaped by
    // then, so its end must be remembered: wait must answer Ended, not Failed as for a process
    // that was waited for before.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(processes_->wait(pid, 0), WaitResult::Ended);
}

// The state letter of a process from /proc, or 0 when it does not exist or is not our child.
char childState(std::uint32_t pid) {
    const std::string stat = testing_support::readHostFile("/proc/" + std::to_string(pid) + "/stat");
    // The program's name stands in parentheses and may itself contain blanks or a closing
    // parenthesis, so the last one marks its end.
    auto close = stat.rfind(')');
    // In "123 (name) S 45" the state letter is two places after the parenthesis and the parent's
    // id begins four places after it. A shorter text, or an empty one, holds no parent id to read.
    if (close == std::string::npos || close + 4 >= stat.size()) {
        return 0;
    }
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    // The parent is compared because the system may give a reaped child's id to an unrelated
    // process.
    return ppid == ::getpid() ? state : 0;
}

TEST_F(ProcessesTest, ProgramsNeverWaitedForLeaveNoZombies) {
    std::vector<std::uint32_t> pids;
    // Started without waiting, so many of them can run and end at the same time.
    for (int i = 0; i < 40; ++i) {
        pids.push_back(processes_->start("recorder", 1));
    }
    // No further call into the facility: the watcher must reap them by itself.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::uint32_t> left;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left.clear();
        for (auto pid : pids) {
            // A running child counts as left just like a zombie. The loop therefore ends early
            // only when all of them have both ended and been reaped.
            if (childState(pid) != 0) {
                left.push_back(pid);
            }
        }
    } while (!left.empty() && std::chrono::steady_clock::now() < deadline);
    // The message is built only when the check fails, so left.front() is not reached with an empty
    // list.
    EXPECT_TRUE(left.empty()) << left.size() << " children not reaped, first in state "
                              << childState(left.front());
    // Each program must also have written its line, so an empty list above cannot come from
    // children that never ran. It shows as well that lines written at nearly the same time stay
    // whole.
    EXPECT_EQ(records().size(), pids.size());
}

TEST(ProcessPriority, UnknownClassIsRefused) {
    TempMachine machine;
    auto config = machine.config();
    platform::Paths paths(config, machine.driveC());
    // An unknown class is answered with false and not with an error raised.
    EXPECT_FALSE(platform::makePosixProcesses(paths)->setPriorityClass(0x12345));
}

// Lowering works for anybody; raising again needs a right an ordinary user lacks. Run in a fresh
// process, under an unprivileged user when the tests run as root.
TEST(ProcessPriorityDeathTest, LoweringWorksRaisingWithoutTheRightAnswersFalse) {
    // In this style the test binary is executed again for the death test instead of being
    // continued after a fork. The change of user and the lowered priority, which an ordinary user
    // cannot undo, stay in that process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code names the step that failed: 10 for the change of user, 11 for the lowering, 12
    // for a wrong nice value, 13 for a raise that succeeded. Only 0 passes.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && ::setuid(65534) != 0) {
                // The user changes before the machine is made, so its folder belongs to the user
                // who works in it. If root were kept, the raise at the end would be allowed and
                // the test would prove nothing.
                std::_Exit(10);
            }
            TempMachine machine;
            auto config = machine.config();
            platform::Paths paths(config, machine.driveC());
            auto processes = platform::makePosixProcesses(paths);
            if (!processes->setPriorityClass(platform::kBelowNormalPriority)) {
                std::_Exit(11);
            }
            errno = 0;
            if (::getpriority(PRIO_PROCESS, 0) != 10) {
                // Checks the system's own view, not just the answer: the class below normal must
                // appear as nice value 10.
                std::_Exit(12);
            }
            if (processes->setPriorityClass(platform::kNormalPriority)) {
                // Normal priority means a lower nice value than the 10 now in force, which the
                // system refuses without the right; the refusal must come back as false.
                std::_Exit(13);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
