// Finding the host executable for a Windows command line, as CreateProcess finds the module.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/process/processes.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

bool isFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool isBareName(std::string_view name) {
    return name.find_first_of("\\/:") == std::string_view::npos;
}

bool hasExtension(std::string_view name) {
    auto sep = name.find_last_of("\\/");
    auto last = sep == std::string_view::npos ? name : name.substr(sep + 1);
    return last.find('.') != std::string_view::npos;
}

std::string withoutExe(std::string_view name) {
    if (name.size() > 4 && equalsNoCase(name.substr(name.size() - 4), ".exe")) {
        name.remove_suffix(4);
    }
    return std::string(name);
}

// A command name looked up on the host PATH.
std::optional<fs::path> searchHostPath(const std::string& command) {
    const char* env = std::getenv("PATH");
    std::string_view path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find(':', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        fs::path dir(path.substr(start, end - start));
        fs::path candidate = (dir.empty() ? fs::path(".") : dir) / command;
        if (isFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The project's stand-ins for the outside programs that the system starts by bare name. They ship
// in the program folder (beside the running program) and are what a bare name comes to when
// neither [programs] nor the Windows search finds it, as Windows finds its own programs in its
// system folder. [programs] overrides each of them.
struct StandIn {
    std::string_view windowsName; // without ".exe"
    std::string_view file;        // in the program folder
};
constexpr StandIn kStandIns[] = {
    {"regedit", "regedit"},            // the registry editor of the machine
    {"notepad", "open-windows-path"},  // the desktop's viewer on a Windows path
    {"explorer", "open-windows-path"}, // the desktop's file manager on a Windows path
    {"browser", "open-windows-path"},  // the desktop's web browser on an address (the shell's)
    {"regsvr32", "record-regsvr32"},   // records the registration asked for
};

std::optional<fs::path> besideProgram(const Paths& paths, std::string_view name) {
    for (const auto& standIn : kStandIns) {
        if (equalsNoCase(standIn.windowsName, name)) {
            fs::path p = paths.programFolderHost() / standIn.file;
            return isFile(p) ? std::optional<fs::path>(p) : std::nullopt;
        }
    }
    return std::nullopt;
}

// The host executable a [programs] value stands for.
std::optional<fs::path> fromProgramTable(const Paths& paths, const std::string& value) {
    if (value.find('/') != std::string::npos) {
        fs::path p(value);
        if (p.is_relative()) {
            p = paths.config().directory / p;
        }
        return isFile(p) ? std::optional<fs::path>(p) : std::nullopt;
    }
    return searchHostPath(value);
}

// A Windows path, tried as it is and then with ".exe" when it names no file and has no extension.
std::optional<fs::path> fromWindowsPath(const Paths& paths, const std::string& name) {
    try {
        fs::path host = paths.toHost(name);
        if (isFile(host)) {
            return host;
        }
        if (!hasExtension(name)) {
            host = paths.toHost(name + ".exe");
            if (isFile(host)) {
                return host;
            }
        }
    } catch (const Error&) {
        // An unmapped drive or an invalid name: no such program.
    }
    return std::nullopt;
}

std::optional<fs::path> resolveCandidate(const Paths& paths, const std::string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (!isBareName(name)) {
        return fromWindowsPath(paths, name);
    }
    const std::string program = withoutExe(name);
    const auto& table = paths.config().programs;
    if (auto it = table.find(program); it != table.end()) {
        return fromProgramTable(paths, it->second);
    }
    // As Windows searches: the program's own folder, the current directory, then the system's
    // own programs (here the stand-ins shipped beside the program).
    if (const std::string folder = paths.programFolder(); !folder.empty()) {
        if (auto p = fromWindowsPath(paths, Paths::withFinalBackslash(folder) + name)) {
            return p;
        }
    }
    if (auto p = fromWindowsPath(paths, name)) {
        return p;
    }
    return besideProgram(paths, program);
}

} // namespace

fs::path resolveProgram(const Paths& paths, std::string_view commandLine) {
    auto candidates = CommandLine::programCandidates(commandLine);
    if (candidates.empty()) {
        raise(kInvalidProcedureCall);
    }
    for (const auto& name : candidates) {
        if (auto p = resolveCandidate(paths, name)) {
            return *p;
        }
    }
    raise(kFileNotFound);
}

} // namespace platform
