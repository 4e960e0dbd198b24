#pragma once
// The demo Kovra host server laid into a machine directory: its registry branches, its folders and
// files, the program folder and saved backup options.

#include <filesystem>
#include <string>

namespace provision {

struct DemoOptions {
    std::filesystem::path machineDir; // must not exist yet, or be empty
    // The built program folder to install, with the stand-ins that ship beside the program (may be
    // empty: not installed).
    std::filesystem::path programDir;
};

// Writes the whole machine. Throws std::runtime_error with a message for the user on failure.
void provisionDemoMachine(const DemoOptions& options);

// Windows name of the program folder inside the demo machine.
inline constexpr const char* kProgramFolder = "C:\\Program Files\\Tarnwick\\Ravenhold";
// Windows name of the saved backup target (on the machine's second drive).
inline constexpr const char* kBackupTarget = "D:\\KovraBackup\\";

} // namespace provision
