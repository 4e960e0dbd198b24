#pragma once
// The program's commands beside the backup, chosen by a switch of their own among the arguments
// (the whole argument, in any letter case):
//
//   Ravenhold /Verify [folder]     checks a backup folder against its manifest (default: the saved
//                                  backup target); exit code 0 whole, 1 damaged, 2 not a backup folder
//   Ravenhold /Restore folder [/Yes] [/DryRun] [/SkipVerCheck] [/Incomplete]
//                                  rebuilds the host server from a backup folder (see restore.h);
//                                  /Incomplete restores a backup that lacks parts its run failed
//                                  to write, each missing part counted as an error
//
// They run without a window and write their report to standard output, usage errors to standard
// error. Each holds the machine's run lock for its whole length, a restore alone (as a backup does), a
// verify shared with other verifies; one that finds it taken does nothing, names the holder on
// standard error and ends with exit code 2.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Machine;
}

namespace ravenhold {

inline constexpr const char* kSwitchVerify = "/Verify";
inline constexpr const char* kSwitchRestore = "/Restore";
inline constexpr const char* kSwitchYes = "/Yes";
inline constexpr const char* kSwitchDryRun = "/DryRun";
inline constexpr const char* kSwitchSkipVersionCheck = "/SkipVerCheck";
inline constexpr const char* kSwitchIncomplete = "/Incomplete";

// Asks whether the restore may replace what the actions list (a window, when there is a display).
using RestoreConfirmation =
    std::function<bool(const std::string& folder, const std::vector<std::string>& actions)>;

// Runs the command the arguments (the Windows command line split, the program's name left out) name
// and returns its exit code; nothing when they name none, and the program starts as usual.
// A restore without "/Yes" asks `confirm`; without one it lists the actions and restores nothing.
std::optional<int> RunToolCommand(platform::Machine& machine, const std::vector<std::string>& arguments,
                                  std::ostream& out, std::ostream& err,
                                  const RestoreConfirmation& confirm = {});

// The saved backup target (BackupTargetPath of the settings); empty when none is saved.
std::string SavedBackupTarget(platform::Machine& machine);

} // namespace ravenhold
