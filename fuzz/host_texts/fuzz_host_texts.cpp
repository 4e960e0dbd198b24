// Fuzz target: the host server's texts that the run turns into paths and command lines, from any
// bytes: its root path, the event-monitoring service's path and a switch file as the registry
// holds them, and a subscriber's mailbox address as the host database holds it (the four parts of
// the input, cut at "====" lines). A path is either refused with one of the path errors or maps to
// a host path inside a drive of the machine; quoted into a command line it comes back as one
// argument; a mailbox address always gives a name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/common/fuzz_support.h"
#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/core/paths.h"
#include "platform/process/processes.h"
#include "ravenhold/backup/config_capture.h"
#include "ravenhold/messages/mailbox_dn.h"

namespace {

namespace fs = std::filesystem;

bool below(const fs::path& file, const fs::path& folder) {
    const fs::path relative = file.lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

struct Machine {
    fuzz::ScratchFolder scratch;
    platform::MachineConfig config;
    Machine() {
        fuzz::writeFile(scratch.path() / "machine.ini", "[drives]\nC=drive_c\nD=drive_d\nZ=\n");
        fs::create_directories(scratch.path() / "drive_c" / "Kovra" / "Stream Files");
        fs::create_directories(scratch.path() / "drive_d");
        config = platform::MachineConfig::load(scratch.path());
    }
};

void checkPath(const platform::Paths& paths, const Machine& machine, const std::string& path) {
    try {
        const fs::path host = paths.toHost(path);
        fuzz::require(below(host, machine.scratch.path() / "drive_c") ||
                          below(host, machine.scratch.path() / "drive_d") ||
                          host == machine.scratch.path() / "drive_c" ||
                          host == machine.scratch.path() / "drive_d",
                      "a mapped path lies inside a drive");
    } catch (const platform::Error& e) {
        fuzz::require(e.number() == platform::kBadFileNameOrNumber || e.number() == platform::kPathNotFound ||
                          e.number() == platform::kDeviceUnavailable,
                      "a path that cannot be mapped is a path error");
    }
    (void)paths.overlap(path, "D:\\Backup");

    // Quoted as one argument of a command line, it is one argument again.
    const std::vector<std::string> arguments = platform::CommandLine::split(
        "regedit /e " + platform::CommandLine::quote(path) + " HKEY_LOCAL_MACHINE");
    fuzz::require(arguments.size() == 4 && arguments[2] == path, "a quoted path is one argument");
    (void)platform::CommandLine::programCandidates(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Machine machine;
    static const platform::Paths paths(machine.config, machine.scratch.path() / "drive_c");
    const std::vector<std::string> input = fuzz::parts(fuzz::text(data, size), 4);
    const std::string& rootPath = input[0];
    const std::string& servicePath = input[1];
    const std::string& switchFile = input[2];
    const std::string& mailboxAddress = input[3];

    for (const std::string& path : {rootPath + "Stream Files", rootPath + "Support\\Routing.rul",
                                    rootPath + "Localize\\DefaultConfiguration", switchFile,
                                    ravenhold::EventMonitoringDatabaseFolder(servicePath, rootPath)}) {
        checkPath(paths, machine, path);
    }

    std::vector<std::string> lines;
    const std::string name = ravenhold::strFormatMailboxDNString(
        mailboxAddress, [&](const std::string& line) { lines.push_back(line); });
    fuzz::require(!name.empty() || !lines.empty(), "a mailbox address gives a name or an error line");
    return 0;
}
