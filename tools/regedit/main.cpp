// regedit: the registry editor of the modelled Windows machine (the machine named by
// RAVENHOLD_MACHINE), on the command line only.
//
//   regedit /e FILE [KEY]   exports the branch KEY ("HKEY_LOCAL_MACHINE\..." or "HKLM\...";
//                           without KEY all of HKEY_LOCAL_MACHINE) to FILE, a Windows path, as the
//                           Windows registry editor writes version 5 files (UTF-16LE, CR LF).
//                           A branch that does not exist writes nothing: exit code 1, no message.
//   regedit /s FILE...      imports the files (version 5 or REGEDIT4), each in one change.
//
// Files are read and written through the machine's file system, as every program of the machine
// does: a read-only export file is refused (also for root), not replaced.
//
// Switches may also be written with "-" and in any letter case. Exit codes: 0 done, 1 failed,
// 2 the machine could not be opened.

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/files/filesystem.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"

namespace {

using namespace platform;

constexpr int kFailed = 1;
constexpr int kNoMachine = 2;

int usage() {
    std::cerr << "usage: regedit /e FILE [HKEY_LOCAL_MACHINE\\KEY]\n"
                 "       regedit /s FILE...\n";
    return kFailed;
}

bool isSwitch(std::string_view arg, char letter) {
    return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') && (arg[1] | 0x20) == letter;
}

// "HKEY_LOCAL_MACHINE\A\B" -> "A\B"; nullopt for any other root.
std::optional<std::string> keyBelowRoot(std::string_view key) {
    std::size_t slash = key.find('\\');
    std::string_view root = key.substr(0, slash);
    if (!equalsNoCase(root, kRootName) && !equalsNoCase(root, "HKLM")) {
        return std::nullopt;
    }
    return slash == std::string_view::npos ? std::string() : std::string(key.substr(slash + 1));
}

int exportBranch(Registry& registry, FileSystem& files, const std::string& file, std::string_view key) {
    auto below = keyBelowRoot(key);
    if (!below) {
        std::cerr << "regedit: only HKEY_LOCAL_MACHINE is supported, cannot export \"" << key << "\"\n";
        return kFailed;
    }
    auto text = exportRegBranch(registry, *below);
    if (!text) {
        return kFailed;
    }
    try {
        files.writeAll(file, toUtf16leFile(*text));
    } catch (const Error& e) {
        std::cerr << "regedit: cannot write \"" << file << "\": error " << e.number() << ": "
                  << e.description() << "\n";
        return kFailed;
    }
    return 0;
}

int importFile(Registry& registry, FileSystem& files, int codePage, const std::string& file) {
    std::string bytes;
    try {
        bytes = files.readAll(file);
    } catch (const Error& e) {
        std::cerr << "regedit: cannot open \"" << file << "\": error " << e.number() << ": "
                  << e.description() << "\n";
        return kFailed;
    }
    try {
        applyRegFile(registry, parseRegFile(bytes, codePage));
    } catch (const RegFileError& e) {
        std::cerr << "regedit: \"" << file << "\" line " << e.line() << ": " << e.reason() << "\n";
        return kFailed;
    }
    return 0;
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usage();
    }
    MachineConfig config;
    try {
        config = MachineConfig::load(MachineConfig::directoryFromEnvironment());
    } catch (const MachineError& e) {
        std::cerr << "regedit: " << e.what() << "\n";
        return kNoMachine;
    }
    Paths paths(config, runningProgramDirectory());
    auto files = makePosixFileSystem(paths);
    auto registry = makeHiveRegistry(config);
    try {
        if (isSwitch(args[0], 'e')) {
            if (args.size() < 2 || args.size() > 3) {
                return usage();
            }
            return exportBranch(*registry, *files, args[1],
                                args.size() == 3 ? args[2] : std::string(kRootName));
        }
        if (isSwitch(args[0], 's')) {
            if (args.size() < 2) {
                return usage();
            }
            int result = 0;
            for (std::size_t i = 1; i < args.size(); ++i) {
                result = std::max(result, importFile(*registry, *files, config.ansiCodePage, args[i]));
            }
            return result;
        }
        return usage();
    } catch (const Error& e) {
        std::cerr << "regedit: error " << e.number() << ": " << e.description() << "\n";
        return kFailed;
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "regedit: " << e.what() << "\n";
        return kFailed;
    }
}
