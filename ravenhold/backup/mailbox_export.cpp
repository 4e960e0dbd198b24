/*
 * Drives an external export program through a settings file and then checks what it left behind.
 * ExportMailboxes clears the results of an earlier run, has the mailbox list built, settles port,
 * directory and server name, places program and template, writes the keys, starts the program and
 * waits. Only then may keepProcessedExports compare the log with the same list and prune the
 * export folder. The steps share little but files in the target and program folders, so their
 * order matters. Most failures go to the RunContext and the step carries on; a subscriber table
 * that is not built ends it early.
 */
#include "ravenhold/backup/mailbox_export.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "ravenhold/backup/backup_layout.h"
#include "ravenhold/backup/run_context.h"
#include "ravenhold/backup/step_table.h"
#include "ravenhold/common/external_program.h"
#include "ravenhold/common/vb_text.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/messages/exmerge_log.h"
#include "ravenhold/messages/export_log_summary.h"
#include "ravenhold/messages/subscriber_table.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/registry/registry_api.h"

namespace ravenhold {

namespace {

constexpr const char* kExportProgram = "exmerge.exe";
// This is both the name the export program's settings get and the name of the default template in
// the program folder. With that folder as export directory and a language without its own
// template, the two are one file, which samePath has to detect.
constexpr const char* kExportSettings = "exmerge.ini";
constexpr const char* kExportSection = "EXMERGE";
// The standard LDAP port, used when the registry value is missing and also when reading or
// converting it fails.
constexpr std::int32_t kDefaultLdapPort = 389;

// Returns empty text when the clock or the formatting fails, so the log line that uses it is still
// written, only without a time.
std::string generalDateNow(RunContext& run) {
    platform::Machine& machine = run.program().machine();
    std::string now;
    run.attempt([&] { now = machine.formats().generalDate(machine.clock().localNow()); });
    return now;
}

// Whether two Windows paths name one file (letter case ignored, as the file system does).
bool samePath(platform::Paths& paths, const std::string& a, const std::string& b) {
    try {
        return platform::equalsNoCase(paths.fullPath(a), paths.fullPath(b));
    } catch (const platform::Error&) {
        // When either path cannot be resolved the texts are compared as given, so two different
        // spellings of one file then count as two files.
        return platform::equalsNoCase(a, b);
    }
}

// The backup vouches only for the export folders of the mailboxes that the export log reports
// processed: an export program that ended part-way (killed, crashed, out of space) leaves the
// mailbox it was writing truncated, and its log without that mailbox's line. Every other entry of
// the export folder is removed rather than listed as failed: a truncated mbox file that a restore
// would merge back as if whole is worse than none, and the export program removes a mailbox that
// fails part-way itself. Each is one failure of the run, naming it.
void keepProcessedExports(RunContext& run, const std::string& mailboxListFile) {
    Program& program = run.program();
    platform::FileSystem& files = program.machine().files();
    const platform::CodePage& codePage = program.machine().codePage();
    const std::string messages = run.target() + kMessagesEntry.name;
    const std::string logFile = run.target() + kExportLogFile;
    if (!run.test([&] { return files.folderExists(messages); })) {
        return;
    }
    // These names are compared exactly with the folder listing below, letter case included.
    std::vector<std::string> processed;
    std::vector<platform::FolderEntry> entries;
    // The log, the list and the folder listing are read as one attempt, because entries are
    // deleted on their combined evidence. If any of them fails, the function returns before the
    // loop and deletes nothing.
    const bool read = run.attempt([&] {
        // A log that does not exist is treated as empty text and not as a failed read, so the
        // entries are still checked.
        const std::string log = files.fileExists(logFile) ? codePage.fromAnsi(files.readAll(logFile)) : "";
        processed = ProcessedExportFolders(log, codePage.fromAnsi(files.readAll(mailboxListFile)));
        entries = files.listFolder(messages);
    });
    if (!read) {
        return; // nothing of the export is vouched for
    }
    for (const platform::FolderEntry& entry : entries) {
        const std::string path = messages + "\\" + entry.name;
        // A name Windows cannot hold is never an export folder the backup can list.
        if (platform::Paths::isFileName(entry.name) &&
            std::find(processed.begin(), processed.end(), entry.name) != processed.end()) {
            run.wrote(path);
            continue;
        }
        const bool removed = run.attempt([&] {
            // Only an ordinary folder is deleted with its contents. A folder that is a reparse
            // point, such as a junction, takes the other branch, so that the recursive delete is
            // not started on what it points to.
            if (entry.isFolder && (entry.attributes & platform::kAttrReparsePoint) == 0) {
                files.deleteFolder(path, true);
            } else {
                files.deleteFile(path, true);
            }
        });
        // Recorded whether or not the removal worked; the flag only picks the end of the message.
        // An entry that could not be removed still goes without run.wrote.
        run.fail(platform::Error(
            platform::kPathFileAccessError,
            "The export " + path + " is not reported complete in " + logFile +
                (removed ? "; it was removed from the backup" : "; it is not part of the backup")));
    }
}

} // namespace

// The separator belongs to the later names: Inbox and Sent Items chosen together give "Inbox;Sent
// Items".
std::string ExportFolderList(const BackupOptions& options) {
    std::string folders;
    if (options.BackupInbox) {
        folders += "Inbox";
    }
    if (options.BackupDeletedItems) {
        folders += ";Deleted Items";
    }
    if (options.BackupSentItems) {
        folders += ";Sent Items";
    }
    // This has to come last, since it discards what the single choices appended: Inbox together
    // with the entire mailbox gives empty text.
    if (options.BackupEntireMailbox) {
        folders.clear();
    }
    return folders;
}

std::string ExportTemplateName(int languageId) {
    switch (languageId) {
    case 1031:
        return "exmerge.ini_DEU";
    case 1036:
        return "exmerge.ini_FRA";
    case 1041:
        return "exmerge.ini_JPN";
    // Languages without a template of their own share the plain one; 1033, for example, gives
    // "exmerge.ini".
    default:
        return kExportSettings;
    }
}

void ExportMailboxes(RunContext& run) {
    Program& program = run.program();
    platform::Machine& machine = program.machine();
    platform::FileSystem& files = machine.files();
    RegistryAPI& registry = program.registry();
    // File and folder names are appended to the target directly, so it must already end with a
    // backslash.
    const std::string& target = run.target();
    const std::string programFolder = program.programFolder();
    // The list the export program reads, and the backup checks its log against afterwards.
    const std::string mailboxList = programFolder + "\\" + kMailboxListFile;

    run.log("    Subscriber messages selected for backup");
    // The checks after the export read this log and this folder. A log left from an earlier run
    // could vouch for mailboxes that the present export never finished, so both are removed before
    // anything else.
    const std::string oldLog = target + kExportLogFile;
    if (run.test([&] { return files.fileExists(oldLog); })) {
        run.attempt([&] { files.deleteFile(oldLog, true); });
    }
    const std::string messages = target + kMessagesEntry.name;
    if (run.test([&] { return files.folderExists(messages); })) {
        run.attempt([&] { files.deleteFolder(messages, true); });
    }
    // Progress box 7 is checked, and the window repainted, by the run before this step.

    bool listed = false;
    run.attempt([&] { listed = BuildSubscriberTable(program, target); });
    // False both when the table reports no success and when building it throws; in either case the
    // export program is not started.
    if (!listed) {
        return;
    }
    run.wrote(target + kSubscriberDatabaseFile);

    std::int32_t port = kDefaultLdapPort;
    // The presence of the key, not of its value, decides which source is used. If the connector
    // key exists without a port value, the result is 389 and the Brayfield key is not tried.
    if (run.test([&] { return registry.KeyExists(HKEY_LOCAL_MACHINE, kGarvell55ServerKey); })) {
        run.attempt([&] {
            port = registry
                       .GetRegValue(HKEY_LOCAL_MACHINE, kGarvell55ServerKey, kGarvell55PortValue, REG_DWORD,
                                    kDefaultLdapPort)
                       .toLong();
        });
        run.log("    Exchange 55 directory connector found, pulling LDAP from Garvell55 registry key");
    } else {
        run.attempt([&] {
            port = registry
                       .GetRegValue(HKEY_LOCAL_MACHINE, kBrayfieldSetupKey, kBrayfieldPortValue, REG_DWORD,
                                    kDefaultLdapPort)
                       .toLong();
        });
        run.log("    No Exchange 55 DirConnector found, pulling LDAP port from Brayfield Setup.");
    }
    run.log("    LDAP port=" + std::to_string(port));

    std::string directory;
    if (run.test([&] { return registry.KeyExists(HKEY_LOCAL_MACHINE, kExchangeSetupKey); })) {
        std::string adminDest;
        run.attempt([&] {
            adminDest =
                registry.GetRegValue(HKEY_LOCAL_MACHINE, kExchangeSetupKey, "AdminDest", REG_SZ, "").toText();
        });
        // Four characters are the shortest path that names a folder, such as "D:\x"; a bare "D:\"
        // has three and falls through to the next value.
        if (Len(adminDest) >= 4) {
            directory = adminDest + "\\";
        } else {
            RegVariant serverAdmin;
            run.attempt([&] {
                serverAdmin = registry.GetRegValue(HKEY_LOCAL_MACHINE, kExchangeSetupKey,
                                                   "ExchangeServerAdmin", REG_SZ, {});
            });
            // A stored "D:\exchsrvr" becomes "D:\exchsrvr\BIN\"; with no value the usual install
            // path is assumed.
            directory = serverAdmin.isEmpty() ? "c:\\program files\\exchsrvr\\bin\\"
                                              : serverAdmin.toText() + "\\BIN\\";
        }
    }
    // Catches an unset directory and also an empty server path, since "\BIN\" alone has five
    // characters.
    if (Len(directory) < 6) {
        directory = programFolder + "\\";
        run.log(
            "    Defaulting to local app path for ExMerge path since no local Exchange install was found.");
    }
    run.log("    strExMergePath=" + directory);

    std::string serverName;
    run.attempt([&] {
        serverName =
            registry.GetRegValue(HKEY_LOCAL_MACHINE, kPimKey, kMailServerNameValue, REG_SZ, "").toText();
    });
    run.log("    strExchangeServerName=" + serverName);

    // The program and the settings template of the current language; failures are not logged.
    const std::string settings = directory + kExportSettings;
    const std::string shippedTemplate =
        programFolder + "\\" + ExportTemplateName(program.localisation().CurrentLanguageId());
    platform::Paths& paths = machine.paths();
    // Decided once, before any file is touched, and used for both the delete and the copy. Without
    // it the delete would remove the shipped template and leave the copy without a source.
    const bool settingsAreTemplate = samePath(paths, settings, shippedTemplate);
    // Deleting first means that no keys of an older settings file remain if the copy below fails.
    // The attempts are separate, so a failed delete does not prevent the copy.
    run.attemptQuietly([&] {
        if (files.fileExists(settings) && !settingsAreTemplate) {
            files.deleteFile(settings, true);
        }
    });
    run.attemptQuietly([&] {
        // Skipped when the export runs from the program folder, where the program would be copied
        // onto itself.
        if (!samePath(paths, directory, programFolder + "\\")) {
            files.copyFile(programFolder + "\\" + kExportProgram, directory + kExportProgram, true);
        }
    });
    run.attemptQuietly([&] {
        if (!settingsAreTemplate) {
            files.copyFile(shippedTemplate, settings, true);
        }
    });

    // The writer's result is not examined.
    const BackupOptions options = run.options();
    // The data directory and the mailbox list must be the ones that keepProcessedExports examines
    // later; changing a path here means changing it there.
    const std::vector<std::pair<const char*, std::string>> keys = {
        {"MergeAction", "0"},
        {"SourceServerName", serverName},
        {"SrcServerLDAP-Port", std::to_string(port)},
        {"DataDirectoryName", target + kMessagesEntry.name},
        {"LogFileName", target + kExportLogEntry.name},
        {"FoldersProcessed", "1"},
        {"ApplyActionToSubFolders", "0"},
        {"FileContainingListOfMailboxes", mailboxList},
        {"DataImportMethod", "1"},
        {"ListOfFolders", ExportFolderList(options)},
    };
    // Written after the template is in place, because copying it later would overwrite them. Each
    // key has its own attempt, so one failure does not hold back the rest.
    for (const auto& [key, value] : keys) {
        run.attemptQuietly([&] { machine.profiles().writeString(kExportSection, key, value, settings); });
    }

    run.log("    Kicking off exMerge process at:" + generalDateNow(run));
    // The quotes are needed because the directory may contain spaces, as the assumed "c:\program
    // files" path does.
    const std::string commandLine = "\"" + directory + "ExMerge.exe\"" + (run.silent() ? " -B" : " -B -D");
    std::uint32_t pid = 0;
    // The wait depends on a successful start, as there is otherwise no process id to wait for.
    if (run.attempt([&] { pid = StartProgram(machine.processes(), commandLine, platform::kNormalFocus); })) {
        WaitForProgramExit(machine.processes(), pid, -1);
    }
    run.log("    Finished exMerge process at:" + generalDateNow(run));
    run.wrote(target + kExportLogFile);

    parseforerrorsinexmergelogs(program, target);
    // Must follow the wait: a program still running would have folders not yet in its log, and
    // these would be removed while it writes them.
    keepProcessedExports(run, mailboxList);
}

void InstallMailboxExport(CaptureSteps& steps) {
    steps.exportMailboxes = ExportMailboxes;
}

} // namespace ravenhold
