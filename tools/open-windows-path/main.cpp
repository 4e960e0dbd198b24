// open-windows-path ARG...: opens a Windows path of the modelled machine (the machine named by
// RAVENHOLD_MACHINE) with the desktop's default program. The machine's notepad and explorer point
// here, so that "notepad D:\Backup\logs\Ravenhold_Log_081203_15_45_07.TXT" shows the log in the
// user's text viewer and "explorer D:\Backup\logs" opens the folder in the file manager. The machine's
// browser points here as well: an http or https address is handed to the opener unchanged.
//
// The arguments are read as notepad reads them: the whole argument text is one path, so a path
// with blanks needs no quotes ("notepad D:\My Backups\logs\x.TXT"); surrounding double quotes are
// removed. When that text names nothing that exists and there are several arguments, each argument
// is opened on its own. A relative path is taken against the Windows current directory the
// program was started in.
//
// The opener is xdg-open, found on PATH; OPEN_WINDOWS_PATH_OPENER names another host program (tests
// use a recorder). The opener is started with the host path as its one argument and waited for.
//
// Exit codes: 0 every path was handed to the opener and it succeeded; 1 the opener failed or could
// not be started, or no argument was given; 2 the machine could not be opened or a path has no
// host name (an unmapped drive or share).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/core/paths.h"
#include "platform/process/processes.h"
#include "platform/shell/shell.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kOpened = 0;
constexpr int kFailed = 1;
constexpr int kNoHostPath = 2;

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

// Runs the opener on one host path and waits for it; its exit status.
int runOpener(const fs::path& hostPath) {
    const char* configured = std::getenv("OPEN_WINDOWS_PATH_OPENER");
    std::string opener = configured != nullptr && *configured != '\0' ? configured : "xdg-open";
    std::string argument = hostPath.string();
    std::vector<char*> argv{opener.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        std::cerr << "open-windows-path: cannot start " << opener << ": " << std::strerror(rc) << "\n";
        return kFailed;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return kFailed;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kOpened : kFailed;
}

bool namesSomething(const fs::path& host) {
    std::error_code ec;
    return fs::exists(host, ec);
}

} // namespace

int main(int argc, char** argv) {
    using namespace platform;
    const std::string commandLine = CommandLine::current(argc, argv);
    const std::vector<std::string> words = CommandLine::split(commandLine);
    const std::string whole = trimmed(CommandLine::arguments(commandLine));
    if (whole.empty()) {
        std::cerr << "usage: open-windows-path WINDOWS-PATH\n";
        return kFailed;
    }

    // A web address (the machine's browser stands for this program too) goes to the opener as it is.
    if (isWebAddress(whole)) {
        return runOpener(fs::path(whole)) == kOpened ? kOpened : kFailed;
    }

    MachineConfig config;
    try {
        config = MachineConfig::load(MachineConfig::directoryFromEnvironment());
    } catch (const MachineError& e) {
        std::cerr << "open-windows-path: " << e.what() << "\n";
        return kNoHostPath;
    }
    const Paths paths(config, runningProgramDirectory());

    std::vector<std::string> targets{whole};
    try {
        if (!namesSomething(paths.toHost(whole)) && words.size() > 2) {
            targets.assign(words.begin() + 1, words.end());
        }
    } catch (const Error&) {
        if (words.size() > 2) {
            targets.assign(words.begin() + 1, words.end());
        }
    }

    int result = kOpened;
    for (const std::string& target : targets) {
        fs::path host;
        try {
            host = paths.toHost(target);
        } catch (const Error& e) {
            std::cerr << "open-windows-path: " << target << ": " << e.description() << "\n";
            result = kNoHostPath;
            continue;
        }
        if (runOpener(host) != kOpened && result == kOpened) {
            result = kFailed;
        }
    }
    return result;
}
