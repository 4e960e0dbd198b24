// provision-machine DIR [--program-dir DIR]
// Creates a complete demo machine directory: a Kovra host server installed, the backup program
// installed in its program folder, and saved backup options, so that an unattended run has all it
// needs.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/core/paths.h"
#include "tools/provision/demo_host.h"

namespace fs = std::filesystem;

// Turns the command line into a DemoOptions, passes it to provisionDemoMachine, and on success
// prints the shell lines that start the backup on the new machine. Help ends with 0. Wrong usage
// and an exception from provisioning both end with 2.
int main(int argc, char** argv) {
    provision::DemoOptions o;
    const fs::path self = platform::runningProgramDirectory();
    // Default is a sibling of this program's own folder: /build/tools gives /build/program.
    o.programDir = self.parent_path() / "program";
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // As the last argument, --program-dir has no value, fails this test and ends up refused as
        // unexpected.
        if (a == "--program-dir" && i + 1 < argc) {
            o.programDir = fs::absolute(argv[++i]);
        } else if (a == "-h" || a == "--help") {
            std::printf("usage: provision-machine DIR [--program-dir DIR]\n");
            return 0;
        } else if (dir.empty() && !a.empty() && a[0] != '-') {
            // Taken once: a second plain argument, or an empty one, is refused below.
            dir = a;
        } else {
            std::fprintf(stderr, "provision-machine: unexpected argument \"%s\"\n", a.c_str());
            return 2;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: provision-machine DIR [--program-dir DIR]\n");
        return 2;
    }
    // Made absolute so the printed paths work from another working directory.
    o.machineDir = fs::absolute(dir).lexically_normal();
    if (!fs::exists(o.programDir / "Ravenhold.exe")) {
        std::fprintf(stderr, "provision-machine: no built program in %s; the program folder stays empty\n",
                     o.programDir.string().c_str());
        // Not fatal: provisioning goes on with an empty path.
        o.programDir.clear();
    }
    try {
        provision::provisionDemoMachine(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "provision-machine: %s\n", e.what());
        return 2;
    }
    const std::string exe =
        (o.machineDir / "drive_c" / "Program Files" / "Tarnwick" / "Ravenhold" / "Ravenhold.exe").string();
    std::printf("Demo machine: %s\n\n", o.machineDir.string().c_str());
    // The program path is quoted because "Program Files" contains a space.
    std::printf("Use it:\n  export RAVENHOLD_MACHINE=%s\n  \"%s\" /Silent\n\n", o.machineDir.string().c_str(),
                exe.c_str());
    std::printf("The backup lands in %s (drive D: is %s).\n", provision::kBackupTarget,
                (o.machineDir / "drive_d").string().c_str());
    return 0;
}
