#pragma once
// Starting Windows command lines and waiting for them. Never through a shell: the command line is
// parsed as Windows does (a quoted program path; an unquoted path with blanks tried at each blank
// from left to right as CreateProcess does; arguments split for the child by the Microsoft C
// runtime rules), the program resolved (see resolveProgram: a bare name through the machine's
// [programs] table, the Windows search and the stand-ins shipped beside the program; any other as
// a Windows path) and started with posix_spawn.
//
// The child learns its Windows command line exactly as written and its Windows current directory
// through the environment variables RAVENHOLD_COMMAND_LINE and RAVENHOLD_CURRENT_DIRECTORY (read
// by CommandLine::current() and Paths), its window style through RAVENHOLD_WINDOW_STYLE, and its
// machine through RAVENHOLD_MACHINE (this machine's directory); whatever values this process was
// given for them are not handed on. The child's host working directory is its current directory
// mapped to the host. It inherits the rest of the environment and the standard streams only, no
// other descriptor (as a Windows program started without handle inheritance).
//
// Children are reaped: none stays a zombie. One watcher thread per process holds a pidfd of every
// child started here and reaps each as soon as it ends, whether anybody waits for it or not (no
// SIGCHLD handler, and never waitpid(-1): children started by other code are left to it). The end
// of a child is kept until a wait has reported it, as Windows keeps a process object while a handle
// is open; after that the process is gone. A wait for a process that is gone (or was never started
// here) fails at once, as OpenProcess does for a process that has ended.
//
// Threads: the calls of one Processes come from one thread at a time; the reaping runs on the watcher
// thread. The Paths given to makePosixProcesses must outlive it; other arguments are used only during the
// call.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class Paths;
struct MachineConfig;

// ShowWindow styles as Windows numbers them.
enum WindowStyle : int {
    kHide = 0,
    kNormalFocus = 1,
    kMinimizedFocus = 2,
    kMaximizedFocus = 3,
    kNormalNoFocus = 4,
    kMinimizedNoFocus = 6,
};

enum class WaitResult {
    Ended,    // the process has ended (WAIT_OBJECT_0)
    TimedOut, // the time-out ran out first (WAIT_TIMEOUT)
    Failed,   // the process could not be opened or waited for (WAIT_FAILED)
};

// Priority classes with their Windows values.
enum PriorityClass : std::uint32_t {
    kIdlePriority = 0x40,
    kBelowNormalPriority = 0x4000,
    kNormalPriority = 0x20,
    kAboveNormalPriority = 0x8000,
    kHighPriority = 0x80,
    kRealtimePriority = 0x100,
};

// A program of the host itself (not a Windows command line), for outside tools that the programs drive
// and whose output they read. Started with no shell: the arguments reach it as they are.
struct HostCommand {
    std::string program;                        // a host path, or a name searched on the host's PATH
    std::vector<std::string> arguments;         // after the program name
    std::filesystem::path workingDirectory;     // a host folder; empty: this process's own
    std::vector<std::string> withheldVariables; // environment variables not handed on (names)
};

// A running host program whose standard output and standard error come through pipes. It runs in a
// process group of its own, so that ending it also ends the programs it started. Its standard input
// is empty (/dev/null). Used from one thread at a time.
class HostProcess {
public:
    // Ends the process group when the program still runs (as kill) and waits for it.
    virtual ~HostProcess() = default;

    virtual std::uint32_t pid() const = 0;

    enum class Output {
        Line,  // `line` holds the next line of standard output, without its line end
        Quiet, // nothing at all came on either stream for `timeoutMs`
        Ended, // both streams are closed; standard output has no further line
    };
    // Waits at most `timeoutMs` for the next line of standard output; standard error is collected
    // meanwhile (see errorOutput), and any output on it counts as a sign of life too: Quiet only
    // after `timeoutMs` of silence on both. A last line without a line end is given at the end.
    // Raises 7 "Out of memory" for a line longer than 64 MiB.
    virtual Output nextLine(std::string& line, std::int32_t timeoutMs) = 0;
    // The end of standard error so far (its last 16 KiB at most).
    virtual std::string errorOutput() const = 0;
    // Asks the process group to stop as Ctrl-C does (SIGINT), so that the program can clean up,
    // then kills what is left of the group (SIGKILL) after `graceMs`, or as soon as the program
    // has ended (at once for 0). Harmless once the program has been waited for.
    virtual void kill(std::int32_t graceMs) = 0;
    // Waits for the end of the program (-1: for ever) and gives its exit code as
    // Processes::exitCode does; nullopt when it has not ended in time.
    virtual std::optional<int> wait(std::int32_t timeoutMs) = 0;
};

class Processes {
public:
    virtual ~Processes() = default;

    // Shell/CreateProcess: starts the command line and returns the process id. `currentDirectory`
    // (a Windows path) defaults to the caller's current directory. Raises 53 "File not found" when
    // the program does not exist, 5 "Invalid procedure call or argument" for an empty command line,
    // 76 "Path not found" when the current directory is not an existing folder, and the error of
    // the host failure otherwise (70 for a file that may not be executed).
    // The window style is handed to the child (RAVENHOLD_WINDOW_STYLE); on Linux it has no other
    // effect. A program that is a batch file (".bat" or ".cmd") runs through the machine's command
    // interpreter, the bare name "cmd" (usually a [programs] entry), with the command line
    // "cmd /c " + commandLine; 53 when the machine has no interpreter.
    virtual std::uint32_t start(std::string_view commandLine, int windowStyle,
                                std::optional<std::string> currentDirectory = std::nullopt) = 0;

    // Waits for a process started here; `timeoutMs` -1 (any negative value) waits for ever, 0 only
    // looks. Ended once for each process: its first wait that sees the end answers Ended, every
    // later wait Failed at once (the process is gone), as does a wait for a pid not started here.
    virtual WaitResult wait(std::uint32_t pid, std::int32_t timeoutMs) = 0;

    // The exit code of a process started here that has ended (waited for or not); nullopt while it
    // runs, for a pid not started here, and for a child that some other code reaped. A process
    // killed by a signal gives 128 + the signal number, as a POSIX shell reports it.
    virtual std::optional<int> exitCode(std::uint32_t pid) const = 0;

    // SetPriorityClass of this process: the Windows classes mapped to nice values (idle 19, below
    // normal 10, normal 0, above normal -5, high -10, realtime -20). Raising the priority without
    // the right answers false.
    virtual bool setPriorityClass(std::uint32_t priorityClass) = 0;

    // Starts a host program with its output piped (see HostCommand, HostProcess). Raises 53 "File
    // not found" when the program cannot be found, 76 "Path not found" when the working directory
    // is not a folder, and the error of the host failure otherwise.
    virtual std::unique_ptr<HostProcess> startHost(const HostCommand& command) = 0;
};

std::unique_ptr<Processes> makePosixProcesses(const Paths& paths);

// Forwards every call to other processes; tests derive from it to inject faults in one call.
class ProcessesWrapper : public Processes {
public:
    explicit ProcessesWrapper(Processes& target) : target_(target) {}
    std::uint32_t start(std::string_view commandLine, int windowStyle,
                        std::optional<std::string> currentDirectory = std::nullopt) override {
        return target_.start(commandLine, windowStyle, std::move(currentDirectory));
    }
    WaitResult wait(std::uint32_t pid, std::int32_t timeoutMs) override {
        return target_.wait(pid, timeoutMs);
    }
    std::optional<int> exitCode(std::uint32_t pid) const override { return target_.exitCode(pid); }
    bool setPriorityClass(std::uint32_t priorityClass) override {
        return target_.setPriorityClass(priorityClass);
    }
    std::unique_ptr<HostProcess> startHost(const HostCommand& command) override {
        return target_.startHost(command);
    }

protected:
    Processes& target_;
};

// The host executable that a command line starts, found as CreateProcess finds it: each candidate
// of CommandLine::programCandidates in turn; a bare name (no "\", "/" or ":") first through the
// machine's [programs] table (with or without ".exe"; a value holding "/" is a host path, relative
// ones taken against the machine directory, any other value a command searched on the host PATH),
// then in the program folder and the current directory, and last as the project's stand-in that
// ships beside the running program (Paths::programFolderHost): regedit is "regedit", notepad and
// explorer (and the shell's browser) are "open-windows-path", regsvr32 is "record-regsvr32". Any other name
// is a Windows path. A name that is not an existing file is tried once more with ".exe" appended when it has
// no extension. Raises 53 "File not found" when no candidate names an existing file, 5 for an empty command
// line.
std::filesystem::path resolveProgram(const Paths& paths, std::string_view commandLine);

// --- The Windows command line --------------------------------------------------------------
namespace CommandLine {
// Splits a command line into arguments by the Microsoft C runtime rules (argv[0] included): the
// program name ends at the first blank or tab outside double quotes, its quotes are dropped and
// backslashes are plain characters; in the arguments 2n backslashes before a quote give n and the
// quote opens or closes a quoted part, 2n+1 give n and a literal quote, other backslashes are
// literal, and "" inside a quoted part is a literal quote. A blank command line gives no argument.
std::vector<std::string> split(std::string_view commandLine);
// The program names CreateProcess tries for a command line, in order: the text inside the leading
// double quotes alone; for an unquoted line, the text up to each blank (or tab) from left to right
// and finally the whole line without trailing blanks ("C:\Program Files\x.exe a" tries
// "C:\Program", "C:\Program Files\x.exe", "C:\Program Files\x.exe a").
std::vector<std::string> programCandidates(std::string_view commandLine);
// Quotes one argument so that split() gives it back.
std::string quote(std::string_view argument);
// This process's Windows command line: RAVENHOLD_COMMAND_LINE when set, else rebuilt from argv by
// quoting (argv[0] as the program's Windows name when it can be named).
std::string current(int argc, char** argv);
// The arguments after the program name, as one text (VB's Command$): everything after argv[0]
// and the blanks that follow it.
std::string arguments(std::string_view commandLine);
} // namespace CommandLine

} // namespace platform
