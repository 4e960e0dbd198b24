#pragma once
// Capture of the host server's configuration, steps 1 to 6 of the backup run: its registry branch
// and that of its telephony service provider (exported by the machine's registry editor), the
// routing rules, the switch integration files, the greetings folders and the database of the
// event-monitoring service. Everything is found through the host server's own registry values.
//
// Each step runs under the run's failure rule (RunContext): an operation that fails writes one
// error line and the step goes on with its next operation; a test that cannot be evaluated counts
// as passed. The target directory ends with a backslash; names are appended to it directly, and
// to the registry paths as the host server stores them (a root path without its final backslash
// glues the names to its last folder, as it always has).

#include <string>
#include <string_view>
#include <vector>

namespace ravenhold {

class RunContext;
class RegistryAPI;
struct CaptureSteps;

// Registry keys (below HKEY_LOCAL_MACHINE) and values the steps read.
inline constexpr const char* kRootPathKey = "Software\\Tarnwick\\Brayfield\\1.0";
inline constexpr const char* kRootPathValue = "Root Path";
inline constexpr const char* kInitializationKey = "Software\\Tarnwick\\Velt\\1.0\\Initialization";
inline constexpr const char* kConfigurationFilePathValue = "Configuration File Path";
inline constexpr const char* kSwitchFileValue = "Switch Configuration File";
// The switch keys under the initialisation key, in the order their files are copied.
inline constexpr const char* kSwitchSubKeys[] = {"Switch 0", "Integrations\\Integration1",
                                                 "Integrations\\Integration2"};
inline constexpr const char* kTelephonyKey = "Software\\Halvex Systems, Inc.\\Halvex TSP";
inline constexpr const char* kEventMonitoringKey =
    "SOFTWARE\\Tarnwick\\Mossvale\\Diagnostic Tools\\Event Monitoring Service";
inline constexpr const char* kEventMonitoringPathValue = "Path";

// Step 1: "KovraReg.reg", the branch HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwick, exported by
// "regedit /e" in a normal window; the run waits for the editor without a time-out and does not
// look at its result. The previous run's export is removed first: an export that fails leaves no
// file, and the manifest names the registry missing rather than list the previous run's export.
void ExportHostRegistry(RunContext& run);

// Step 2: "HalvexTSP.reg" when the telephony service provider's key exists; otherwise a line
// saying that the branch is skipped.
void ExportTelephonyBranch(RunContext& run);

// Step 3: root path + "Support\Routing.rul" to "Routing.rul" when it exists; nothing otherwise.
void CopyRoutingRules(RunContext& run);

// Step 4: the file named by each of the three switch keys that exist, then every "*.TWD" file of
// the configuration directory. A named file that is missing gives the key's own error line.
void CopySwitchFiles(RunContext& run);

// Step 5: the folders "Stream Files" (an old copy removed, read-only files too) and "DefaultConfig"
// (an old copy removed without forcing read-only files).
void CopyGreetings(RunContext& run);

// Step 6: "EMSDatabase", the contents of the event-monitoring service's database folder, when the
// service's key and its "Path" are there. Creating and filling the folder fail silently.
void CopyEventMonitoringDatabase(RunContext& run);

// The event-monitoring service's database folder: `servicePath` (a file inside the service's
// installation) up two folders, then "\database"; a path holding "%Brayfield%" (any case) has
// every "%Brayfield%\" removed and the root path put in front.
//   "%Brayfield%\A\B\file.exe", root "C:\Srv\"  ->  "C:\Srv\A\database"
//   "D:\A\B\file.exe"                           ->  "D:\A\database"
std::string EventMonitoringDatabaseFolder(std::string_view servicePath, std::string_view rootPath);

// The host server's folders that a backup target must keep out of, as its registry names them now:
// the root path itself (a target there would put the copies beside the live folders and delete
// them), and the folders that steps 5 and 6 copy (a target inside one would copy into itself).
// Values that cannot be read are left out; the steps check every copy again on their own.
struct HostFolders {
    std::string rootPath;
    std::vector<std::string> copied;
};
HostFolders HostFoldersOfRun(RegistryAPI& registry);

// Puts steps 1 to 6 into the run's capture procedures.
void InstallConfigCapture(CaptureSteps& steps);

} // namespace ravenhold
