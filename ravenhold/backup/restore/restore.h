#pragma once
// Rebuilds the host server from a backup folder that a run wrote (Ravenhold /Restore folder).
//
// It refuses, restoring nothing (exit code 2), when the folder holds no manifest, when the host server
// is running, when the backup's version file does not match the host server's version (unless the
// version check is skipped: the host's registry may be gone), when the folder fails its verification
// (see verify.h), or when it is not confirmed. A backup whose manifest names parts missing (the run
// that wrote it failed to write them) fails its verification; only with the switch "/Incomplete"
// is it restored all the same: each missing part is then one error of the restore (exit code 1),
// and the rest is restored. A dry run lists the missing parts among the actions (exit code 1 when
// there are any). Then, in this order and only for files the manifest lists:
//
//   1. the registry exports ("KovraReg.reg", "HalvexTSP.reg") are imported by the registry editor
//      ("regedit /s"), which merges them into the host's registry. Each is read and checked first:
//      an export that writes a key or value outside its own branch (the branch of its entry in the
//      backup's layout: SOFTWARE\Tarnwick, the telephony provider's branch), deletes a key outside
//      it or deletes the branch itself is refused as a whole, and the line that does it is named; an
//      editor that ends with an exit code other than 0 fails the action;
//   2. the files go back where the backup's layout (backup_layout.h) puts them, the places taken
//      from the backup's registry export: "Routing.rul" to the root path's "Support\Routing.rul",
//      the switch files and "*.TWD" files to the configuration file path, "Stream Files" and
//      "DefaultConfig" below the root path, "EMSDatabase" to the event-monitoring service's database
//      folder, "MDBCertificate.MDB" to the file the message aging service names; missing folders are
//      created, an existing file is replaced. A place of the export is used only where the host's
//      registry agrees: where the host still has the value, the two must name the same place; where
//      it has not (a destroyed host; the version file names no place), a folder must be an absolute
//      path on a lettered drive of the machine, below its root, outside the Windows folder and not on
//      a drive that shows the whole host file system, and the message aging database must lie inside
//      the root path. Each destination must then lie inside its place (no "..", no other drive, no
//      share, no link leading out). A file whose place fails is left in the backup with an error line
//      "leave <file> in the backup: its place <destination> lies outside the host's folders"; a
//      refused host export leaves every file of these places in the backup;
//   3. KovraDB and ReportDB are restored by the database service from their backup files;
//   4. the certificates of "certBackup" are put into the personal store with their keys and friendly
//      names;
//   5. the exported mailboxes ("Messages\<alias>\*.mbox") are merged back into the mailboxes of the
//      mail server that the registry export names, with their flags, by the export program's
//      import ("exmerge.exe", MergeAction 1), which creates missing mailboxes and folders and does
//      not add a message that is already there. It imports only the mbox files the manifest lists
//      and follows no link; a file it leaves is named in its log and in the restore's error. Its
//      settings and lists go into the work folder kRestoreWorkFolder (never the backup folder nor
//      the program folder, either of which may be read-only); its log,
//      "ExMerge_Restore_YYMMDD_HH_NN_SS.log", beside the restore log, says per mailbox what came
//      back. When the host's registry names another mail server, they stay in the backup with an
//      error line.
//
// The places are checked when the restore is planned, so a dry run names the same places and refusals
// as the restore. A failed or refused action is reported and the restore goes on with the next one
// (exit code 1).
// Everything goes to the restore log, "logs\Ravenhold_Restore_YYMMDD_HH_NN_SS.TXT" in the backup
// folder beside the backup logs, to the report (standard output) and to the application event log.
// When the backup folder cannot be written (a read-only share), or its "logs" is a link or no
// folder (never written through), the logs go to "logs" in the work folder instead, and the report
// says so and why.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace platform {
class Machine;
}

namespace ravenhold {

// The restore's own folder on the host (the machine's program-data place): the mailbox import's
// settings, and the logs when the backup folder cannot take them.
inline constexpr const char* kRestoreWorkFolder = "C:\\ProgramData\\Tarnwick\\Ravenhold\\Restore";

enum RestoreExitCode : int {
    kRestoreDone = 0,       // every action succeeded (or a dry run listed them)
    kRestoreWithErrors = 1, // some action failed
    kRestoreRefused = 2,    // nothing was restored
};

struct RestoreOptions {
    std::string folder{};          // the backup folder (Windows path)
    bool confirmed = false;        // the unattended confirmation
    bool dryRun = false;           // list the actions, do none
    bool skipVersionCheck = false; // restore onto a host of another version (or none)
    bool allowIncomplete = false;  // restore a backup that lacks parts, each counted as an error
    // Asked when not confirmed: shown the actions, answers whether to go on. Empty: not confirmed.
    std::function<bool(const std::vector<std::string>& actions)> confirm{};
};

// One thing the restore does, as it is listed and logged.
struct RestoreAction {
    std::string text;
    std::function<void()> run; // empty: the text is only reported
    // An action without `run` that is an error of the restore: a missing part, or something of the
    // backup it refuses.
    bool error = false;
};

class HostRestore {
public:
    HostRestore(platform::Machine& machine, std::ostream& out);

    // The refusal of the restore from `folder`, or empty when it may go on. Verifies the folder.
    std::string refusal(const RestoreOptions& options);
    // The actions for `folder`, in their order, led by one error action for each part the manifest
    // names missing. Raises platform::Error when the manifest or the registry export cannot be read.
    std::vector<RestoreAction> plan(const std::string& folder);
    // The whole restore; the exit code.
    int run(const RestoreOptions& options);

private:
    void report(const std::string& line, bool error = false);
    void openLog(const std::string& folder);

    platform::Machine& machine_;
    std::ostream& out_;
    std::string logFile_;
    std::string logsFolder_; // where the restore's logs go (see openLog)
    std::string importLog_;  // the mailbox import's log, beside the restore log
    int errors_ = 0;
};

} // namespace ravenhold
