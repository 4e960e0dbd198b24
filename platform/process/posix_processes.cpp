// Processes over posix_spawn: the program resolved as CreateProcess would, the Windows command
// line and current directory handed to the child through its environment, never a shell.

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/process/child_watcher.h"
#include "platform/process/host_process.h"
#include "platform/process/processes.h"
#include "platform/process/spawn_setup.h"

extern char** environ;

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHandedVariables[] = {"RAVENHOLD_COMMAND_LINE=", "RAVENHOLD_CURRENT_DIRECTORY=",
                                            "RAVENHOLD_WINDOW_STYLE=", "RAVENHOLD_MACHINE="};

bool isHandedVariable(const char* entry) {
    for (const char* prefix : kHandedVariables) {
        if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

using detail::SpawnSetup;

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

std::optional<int> niceOf(std::uint32_t priorityClass) {
    switch (priorityClass) {
    case kIdlePriority:
        return 19;
    case kBelowNormalPriority:
        return 10;
    case kNormalPriority:
        return 0;
    case kAboveNormalPriority:
        return -5;
    case kHighPriority:
        return -10;
    case kRealtimePriority:
        return -20;
    default:
        return std::nullopt;
    }
}

bool isBatchFile(const fs::path& program) {
    const std::string extension = program.extension().string();
    return equalsNoCase(extension, ".bat") || equalsNoCase(extension, ".cmd");
}

class PosixProcesses : public Processes {
public:
    explicit PosixProcesses(const Paths& paths) : paths_(paths) {}

    std::uint32_t start(std::string_view commandLine, int windowStyle,
                        std::optional<std::string> currentDirectory) override {
        // A failure names what was started, so that standard error and a failed test say which
        // program it was (the description, which log lines show, stays as it is).
        return namingFailures(
            [&] { return "start " + std::string(commandLine); },
            [&] { return startProgram(commandLine, windowStyle, std::move(currentDirectory)); });
    }

private:
    std::uint32_t startProgram(std::string_view commandLine, int windowStyle,
                               std::optional<std::string> currentDirectory) {
        if (commandLine.find_first_not_of(" \t") == std::string_view::npos) {
            raise(kInvalidProcedureCall);
        }
        fs::path program = resolveProgram(paths_, commandLine);
        // A batch file runs through the machine's command interpreter ("cmd" in [programs]), as
        // CreateProcess hands it to cmd.exe /c: the interpreter gets "cmd /c" and the command line.
        std::string startedLine(commandLine);
        if (isBatchFile(program)) {
            startedLine = "cmd /c " + startedLine;
            program = resolveProgram(paths_, "cmd");
        }

        std::string windowsDir =
            currentDirectory ? paths_.fullPath(*currentDirectory) : paths_.currentDirectory();
        fs::path hostDir = paths_.toHost(windowsDir);
        std::error_code ec;
        if (!fs::is_directory(hostDir, ec)) {
            throw Error(kPathNotFound)
                .withContext("current directory " + windowsDir + " (" + hostDir.string() + ")");
        }

        std::vector<std::string> args = CommandLine::split(startedLine);
        std::vector<std::string> env;
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            if (!isHandedVariable(*e)) {
                env.emplace_back(*e);
            }
        }
        env.push_back("RAVENHOLD_COMMAND_LINE=" + startedLine);
        env.push_back("RAVENHOLD_CURRENT_DIRECTORY=" + windowsDir);
        env.push_back("RAVENHOLD_WINDOW_STYLE=" + std::to_string(windowStyle));
        env.push_back("RAVENHOLD_MACHINE=" + paths_.config().directory.string());
        std::vector<char*> argv = pointers(args);
        std::vector<char*> envp = pointers(env);

        SpawnSetup setup;
        posix_spawn_file_actions_addchdir_np(&setup.actions, hostDir.c_str());
        // Only the standard streams are inherited, as a Windows program started without handle
        // inheritance gets none: an open log file or a locked hive must not live on in notepad.
        posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
        setup.cleanSignals();

        ChildWatcher& watcher = ChildWatcher::instance();
        pid_t pid = 0;
        int rc =
            ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
        if (rc != 0) {
            throw errorFromErrno(rc);
        }
        watcher.adopt(pid);
        return static_cast<std::uint32_t>(pid);
    }

public:
    WaitResult wait(std::uint32_t pid, std::int32_t timeoutMs) override {
        if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) {
            return WaitResult::Failed;
        }
        return ChildWatcher::instance().wait(static_cast<pid_t>(pid), timeoutMs);
    }

    std::optional<int> exitCode(std::uint32_t pid) const override {
        if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) {
            return std::nullopt;
        }
        return ChildWatcher::instance().exitCode(static_cast<pid_t>(pid));
    }

    bool setPriorityClass(std::uint32_t priorityClass) override {
        auto nice = niceOf(priorityClass);
        if (!nice) {
            return false;
        }
        // Linux keeps a nice value per thread: set it on every thread of the process.
        bool ok = true;
        std::error_code ec;
        bool any = false;
        for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
            id_t tid = static_cast<id_t>(std::strtoul(it->path().filename().c_str(), nullptr, 10));
            any = true;
            if (::setpriority(PRIO_PROCESS, tid, *nice) != 0 && errno != ESRCH) {
                ok = false;
            }
        }
        if (!any) {
            ok = ::setpriority(PRIO_PROCESS, 0, *nice) == 0;
        }
        return ok;
    }

    std::unique_ptr<HostProcess> startHost(const HostCommand& command) override {
        return startHostProcess(command);
    }

private:
    const Paths& paths_;
};

} // namespace

std::unique_ptr<Processes> makePosixProcesses(const Paths& paths) {
    return std::make_unique<PosixProcesses>(paths);
}

} // namespace platform
