#include "ravenhold/backup/restore/restore.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>

#include "platform/certificates/certificate_store.h"
#include "platform/certificates/store_writer.h"
#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/hostserver/host_server_status.h"
#include "platform/machine.h"
#include "platform/registry/reg_file.h"
#include "platform/sql/sql_server.h"
#include "ravenhold/backup/backup_layout.h"
#include "ravenhold/backup/backup_run.h"
#include "ravenhold/backup/certificate_steps.h"
#include "ravenhold/backup/config_capture.h"
#include "ravenhold/backup/mailbox_export.h"
#include "ravenhold/backup/manifest.h"
#include "ravenhold/backup/restore/verify.h"
#include "ravenhold/backup/sql_backup.h"
#include "ravenhold/certificates/cert_stuff.h"
#include "ravenhold/common/attempt.h"
#include "ravenhold/common/external_program.h"
#include "ravenhold/messages/exmerge_log.h"
#include "ravenhold/messages/export_log_summary.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/host_version.h"
#include "ravenhold/startup/registry/registry_api.h"

namespace ravenhold {

namespace {

// The five lines of the version file.
std::optional<HostVersion> readVersionFile(platform::Machine& machine, const std::string& file) {
    std::string text;
    try {
        text = machine.codePage().fromAnsi(machine.files().readAll(file));
    } catch (const platform::Error&) {
        return std::nullopt;
    }
    HostVersion v;
    int found = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string line(
            platform::trim(std::string_view(text).substr(at, end == std::string::npos ? end : end - at)));
        at = end == std::string::npos ? text.size() : end + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, eq);
        const auto number = static_cast<std::int16_t>(std::atoi(line.c_str() + eq + 1));
        if (platform::equalsNoCase(name, "Major")) {
            v.Major = number;
        } else if (platform::equalsNoCase(name, "Minor")) {
            v.Minor = number;
        } else if (platform::equalsNoCase(name, "Build")) {
            v.Build = number;
        } else if (platform::equalsNoCase(name, "Rev")) {
            v.Rev = number;
        } else {
            continue;
        }
        ++found;
    }
    if (found != 4) {
        return std::nullopt;
    }
    return v;
}

std::string versionText(const HostVersion& v) {
    return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "(" + std::to_string(v.Rev) + "." +
           std::to_string(v.Build) + ")";
}

// The places of the host as the backup's registry export names them.
HostPlaces placesOf(platform::Machine& machine, const std::string& exportFile) {
    std::unique_ptr<platform::Registry> view = platform::makeMemoryRegistry();
    try {
        platform::applyRegFile(*view, platform::parseRegFile(machine.files().readAll(exportFile),
                                                             machine.config().ansiCodePage));
    } catch (const platform::RegFileError& e) {
        throw platform::Error(platform::kPathFileAccessError, exportFile + ": " + e.what());
    }
    RegistryAPI registry(*view, machine.codePage());
    return ReadHostPlaces(registry);
}

// Whether the key `key` (below HKEY_LOCAL_MACHINE) is `branch` or lies below it.
bool inBranch(std::string_view key, std::string_view branch, bool belowOnly) {
    if (key.size() == branch.size()) {
        return !belowOnly && platform::equalsNoCase(key, branch);
    }
    return key.size() > branch.size() && key[branch.size()] == '\\' &&
           platform::equalsNoCase(key.substr(0, branch.size()), branch);
}

// What keeps a registry export of the branch `branch` from being imported: a line that is malformed,
// or that writes or deletes a key or value outside the branch, or deletes the branch itself (an
// export never deletes; the whole branch gone is the host's configuration gone). Empty when nothing.
// The export is refused as a whole rather than filtered: a key outside its branch means the file is
// not what the run wrote, and nothing in it is then to be trusted into the registry.
std::string registryRefusal(const std::string& bytes, std::string_view branch, int ansiCodePage) {
    platform::RegFile file;
    try {
        file = platform::parseRegFile(bytes, ansiCodePage);
    } catch (const platform::RegFileError& e) {
        return e.what();
    }
    for (const platform::RegFileEntry& entry : file.entries) {
        const bool deletesKey = entry.kind == platform::RegFileEntry::Kind::DeleteKey;
        if (!inBranch(entry.key, branch, deletesKey)) {
            return "line " + std::to_string(entry.line) + " " + (deletesKey ? "deletes" : "writes") +
                   " the key " + std::string(platform::kRootName) + "\\" + entry.key + ", outside " +
                   std::string(platform::kRootName) + "\\" + std::string(branch);
        }
    }
    return {};
}

// A folder that the registry export of a destroyed host may name: an absolute path on a lettered
// drive of the machine, below the drive's root, neither the Windows folder nor inside it, and not on
// a drive that shows the whole host file system (Z: by default).
bool soundLocalFolder(platform::Machine& machine, const std::string& folder) {
    const platform::Paths& paths = machine.paths();
    const std::optional<char> drive = platform::Paths::driveOf(folder);
    if (!drive || folder.size() < 4 || folder[1] != ':' || folder[2] != '\\') {
        return false;
    }
    std::string full;
    try {
        full = paths.fullPath(folder);
    } catch (const platform::Error&) {
        return false;
    }
    while (full.size() > 3 && full.back() == '\\') {
        full.pop_back();
    }
    const auto mapped = machine.config().drives.find(*drive);
    if (full.size() <= 3 || mapped == machine.config().drives.end() ||
        mapped->second.lexically_normal() == mapped->second.root_path()) {
        return false;
    }
    return paths.overlap(full, std::string(1, *drive) + ":\\Windows") == platform::Paths::Overlap::Apart;
}

// Whether the restore may write to the place of `entry` that the backup's export names (see
// restore.h): where the host's registry still has the value, only when the two agree; where it has
// not, only a sound local folder, or for the message aging database a file inside the root path.
bool placeAgrees(platform::Machine& machine, const LayoutEntry& entry, const HostPlaces& exported,
                 const HostPlaces& current) {
    // The root path anchors the host: an export whose root path is refused describes another host,
    // and none of its places is taken.
    if (entry.place != HostPlace::RootPath && !exported.rootPath.empty() &&
        !placeAgrees(machine, kRoutingRulesEntry, exported, current)) {
        return false;
    }
    const platform::Paths& paths = machine.paths();
    const std::string& named = HostPlaceValue(entry, exported);
    if (const std::string& now = HostPlaceValue(entry, current); !now.empty()) {
        return paths.overlap(named, now) == platform::Paths::Overlap::Same;
    }
    if (entry.place != HostPlace::MessageAgingDatabase) {
        return soundLocalFolder(machine, named);
    }
    const std::string& root = !current.rootPath.empty() ? current.rootPath : exported.rootPath;
    return (!current.rootPath.empty() || soundLocalFolder(machine, root)) &&
           paths.overlap(named, root) == platform::Paths::Overlap::Inside;
}

// Creates a folder and every missing folder above it.
void createFolders(platform::FileSystem& files, const std::string& folder) {
    if (folder.empty() || files.folderExists(folder)) {
        return;
    }
    const std::string parent = platform::Paths::parentFolderName(folder);
    if (!parent.empty() && parent != folder) {
        createFolders(files, parent);
    }
    files.createFolder(folder);
}

// Whether a Windows path names a symbolic link itself (not what it points to); false for a path
// that leads nowhere.
bool isLink(platform::Machine& machine, const std::string& path) {
    try {
        std::error_code ec;
        return std::filesystem::is_symlink(std::filesystem::symlink_status(machine.paths().toHost(path), ec));
    } catch (const platform::Error&) {
        return false;
    }
}

// The exported mailboxes back into their store, by the export program's import: it is given the
// mailboxes (by alias, one a line), the backup's "Messages" folder and the files below it that the
// manifest lists (no other file is imported, and none through a link), merges the messages into
// the mailboxes of `server` (a message already there is not added again) and writes its log into
// `log`, whose summary decides whether every mailbox came back; the lines of what it did not
// import are reported with the failure. Its settings and lists are written into the restore's
// work folder, so that neither the backup folder nor the program folder need be writable.
void importMailboxes(platform::Machine& machine, const std::string& messages, const std::string& server,
                     const std::vector<std::string>& aliases, const std::vector<std::string>& listedFiles,
                     const std::string& log) {
    platform::FileSystem& files = machine.files();
    createFolders(files, kRestoreWorkFolder);
    const std::string work = platform::Paths::withFinalBackslash(kRestoreWorkFolder);
    const std::string settings = work + "exmerge.ini";
    const std::string list = work + "RestoreMailboxes.txt";
    const std::string fileList = work + "RestoreMailboxFiles.txt";
    const auto writeLines = [&](const std::string& file, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\r\n";
        }
        files.writeAll(file, machine.codePage().toAnsi(text));
    };
    writeLines(list, aliases);
    writeLines(fileList, listedFiles);
    // Keys a former import left must not count for this one.
    if (files.fileExists(settings)) {
        files.deleteFile(settings, true);
    }
    const std::vector<std::pair<const char*, std::string>> keys = {
        {"MergeAction", "1"},
        {"DestServerName", server},
        {"DataDirectoryName", messages},
        {"LogFileName", log},
        {"FileContainingListOfMailboxes", list},
        {"FileContainingListOfFiles", fileList},
        {"DataImportMethod", "1"},
        {"ListOfFolders", ""},
        {"ApplyActionToSubFolders", "0"},
    };
    for (const auto& [key, value] : keys) {
        if (!machine.profiles().writeString("EXMERGE", key, value, settings)) {
            throw platform::Error(platform::kPathFileAccessError,
                                  "the export program's settings " + settings + " cannot be written");
        }
    }
    platform::Processes& processes = machine.processes();
    const std::string programFolder = platform::Paths::withFinalBackslash(machine.paths().programFolder());
    const std::uint32_t pid = StartProgram(
        processes, "\"" + programFolder + "exmerge.exe\" -B -F \"" + settings + "\"", platform::kNormalFocus);
    WaitForProgramExit(processes, pid, -1);
    std::string text;
    try {
        text = machine.codePage().fromAnsi(files.readAll(log));
    } catch (const platform::Error&) {
        throw platform::Error(platform::kFileNotFound, "the export program wrote no log " + log);
    }
    const ExportLogCounts counts = ReadExportLogCounts(ExportLogSummaryLine(text));
    if (!counts.exportedErrors.empty() || !counts.failedErrors.empty()) {
        throw platform::Error(platform::kInvalidFileFormat,
                              "the export program's log " + log + " has no summary");
    }
    if (counts.failed != 0) {
        // The log's error lines, after their time.
        std::string errors;
        for (std::size_t at = text.find("] Error: "); at != std::string::npos;
             at = text.find("] Error: ", at + 1)) {
            const std::size_t end = text.find_first_of("\r\n", at);
            errors += "\n      " + text.substr(at + 2, end == std::string::npos ? end : end - at - 2);
        }
        throw platform::Error(platform::kPathFileAccessError,
                              std::to_string(counts.failed) + " mailboxes not imported; see " + log + errors);
    }
}

} // namespace

HostRestore::HostRestore(platform::Machine& machine, std::ostream& out) : machine_(machine), out_(out) {}

void HostRestore::report(const std::string& line, bool error) {
    if (error) {
        ++errors_;
    }
    out_ << line << '\n';
    out_.flush();
    if (logFile_.empty()) {
        return;
    }
    AttemptQuietly([&] {
        const std::string stamped = machine_.formats().generalDate(machine_.clock().localNow()) + ": " + line;
        auto file = machine_.files().open(logFile_, platform::OpenMode::Append);
        file->write(machine_.codePage().toAnsi(stamped) + "\r\n");
        file->close();
    });
}

void HostRestore::openLog(const std::string& folder) {
    platform::FileSystem& files = machine_.files();
    const std::string stamp =
        platform::RegionalFormats::vbFormat(machine_.clock().localNow(), "YYMMDD_HH_NN_SS");
    const std::string name = "Ravenhold_Restore_" + stamp + ".TXT";
    // The backup folder's "logs", unless it is a link (never written through: it may lead anywhere)
    // or no folder, or the backup folder cannot be written (a read-only share); then the work
    // folder's, which the output names.
    const std::string logs = folder + kLogsFolder;
    const auto start = [&](const std::string& file) {
        const std::unique_ptr<platform::OpenFile> log = files.open(file, platform::OpenMode::Append);
        if (!log) {
            throw platform::Error(platform::kPathFileAccessError, file);
        }
        log->close();
    };
    std::string elsewhere;
    if (isLink(machine_, logs)) {
        elsewhere = logs + " is a link";
    } else if (files.fileExists(logs)) {
        elsewhere = logs + " is not a folder";
    } else if (!AttemptQuietly([&] {
                   if (!files.folderExists(logs)) {
                       files.createFolder(logs);
                   }
                   start(logs + "\\" + name);
               })) {
        elsewhere = "the backup folder " + folder + " cannot be written";
    }
    logsFolder_ =
        elsewhere.empty() ? logs : platform::Paths::withFinalBackslash(kRestoreWorkFolder) + kLogsFolder;
    importLog_ = logsFolder_ + "\\ExMerge_Restore_" + stamp + ".log";
    if (!elsewhere.empty()) {
        const bool opened = AttemptQuietly([&] {
            createFolders(files, logsFolder_);
            start(logsFolder_ + "\\" + name);
        });
        if (!opened) {
            out_ << "The restore writes no log: " << elsewhere << ", and " << logsFolder_
                 << " cannot be written either.\n";
            return;
        }
    }
    logFile_ = logsFolder_ + "\\" + name;
    if (!elsewhere.empty()) {
        report("The restore's logs go to " + logsFolder_ + ": " + elsewhere + ".");
    }
}

std::string HostRestore::refusal(const RestoreOptions& options) {
    const std::string folder = platform::Paths::withFinalBackslash(options.folder);
    platform::FileSystem& files = machine_.files();
    if (!files.folderExists(folder) || !files.fileExists(folder + kManifestFile)) {
        return folder + " is not a backup folder: it holds no " + kManifestFile + ".";
    }
    try {
        if (platform::HostServerStatus(machine_.config()).state() != platform::kHostServerStopped) {
            return "The host server is running. Stop it before restoring.";
        }
    } catch (const platform::Error& e) {
        return "The state of the host server is not known: " + e.description();
    }
    if (!options.skipVersionCheck) {
        const std::optional<HostVersion> backedUp = readVersionFile(machine_, folder + kVersionInfoFile);
        if (!backedUp) {
            return "The backup's version file " + folder + kVersionInfoFile +
                   " cannot be read; restore with /SkipVerCheck to restore without comparing versions.";
        }
        HostVersion host;
        AttemptQuietly([&] {
            RegistryAPI registry(machine_.registry(), machine_.codePage());
            host = ReadHostVersion(registry);
        });
        if (host.Major != backedUp->Major || host.Minor != backedUp->Minor || host.Rev != backedUp->Rev ||
            host.Build != backedUp->Build) {
            return "The backup was made of host server version " + versionText(*backedUp) +
                   ", this host server is version " + versionText(host) +
                   "; restore with /SkipVerCheck to restore all the same.";
        }
    }
    std::vector<std::string> findings;
    const VerifyOutcome verified =
        VerifyBackupFolder(files, folder, [&](const std::string& line) { findings.push_back(line); });
    // A backup that lacks parts is restored (or its restore shown) only when asked for: what it
    // holds is sound, but the host would come back without the parts.
    const bool incompleteAllowed = options.allowIncomplete || options.dryRun;
    if (verified.exitCode != kVerifyWhole && !(incompleteAllowed && verified.onlyPartsMissing())) {
        std::string text = verified.onlyPartsMissing()
                               ? "The backup lacks parts that its run failed to write; nothing was restored. "
                                 "Restore with /Incomplete to restore the rest."
                               : "The backup folder is damaged; nothing was restored.";
        for (const std::string& line : findings) {
            if (!line.starts_with("unlisted: ")) {
                text += "\n  " + line;
            }
        }
        return text;
    }
    return {};
}

std::vector<RestoreAction> HostRestore::plan(const std::string& folderPath) {
    const std::string folder = platform::Paths::withFinalBackslash(folderPath);
    platform::FileSystem& files = machine_.files();
    const Manifest manifest = ParseManifest(files.readAll(folder + kManifestFile));
    const auto listed = [&](std::string_view name) {
        return std::any_of(manifest.entries.begin(), manifest.entries.end(),
                           [&](const ManifestEntry& e) { return platform::equalsNoCase(e.path, name); });
    };
    const auto leave = [](const std::string& text) { return RestoreAction{"leave " + text, nullptr, true}; };

    std::vector<RestoreAction> actions;
    for (const std::string& part : manifest.missingParts) {
        actions.push_back({"missing part: " + part +
                               ": the run that wrote the backup failed to write it, it "
                               "is not restored",
                           nullptr, true});
    }
    bool hostExportSound = false;
    // 1. The registry, through the registry editor, each export only into its own branch.
    for (const LayoutEntry* entry : {&kHostRegistryEntry, &kTelephonyRegistryEntry}) {
        if (!listed(entry->name)) {
            continue;
        }
        const std::string file = folder + entry->name;
        const std::string branch = entry->hostPart;
        const bool host = entry == &kHostRegistryEntry;
        if (const std::string refused =
                registryRefusal(files.readAll(file), branch, machine_.config().ansiCodePage);
            !refused.empty()) {
            actions.push_back(leave(file + " in the backup, nothing of it imported: " + refused));
            continue;
        }
        hostExportSound = hostExportSound || host;
        actions.push_back(
            {"import " + file + " into the registry", [this, file, branch, host] {
                 // Checked again: the folder may have changed since the restore was planned.
                 const std::string refused =
                     registryRefusal(machine_.files().readAll(file), branch, machine_.config().ansiCodePage);
                 if (!refused.empty()) {
                     throw platform::Error(platform::kInvalidFileFormat,
                                           "nothing of it imported: " + refused);
                 }
                 platform::Processes& processes = machine_.processes();
                 const std::uint32_t pid =
                     StartProgram(processes, "regedit /s \"" + file + "\"", platform::kNormalFocus);
                 WaitForProgramExit(processes, pid, -1);
                 const std::optional<int> exitCode = processes.exitCode(pid);
                 if (!exitCode || *exitCode != 0) {
                     throw platform::Error(platform::kPathFileAccessError,
                                           "the registry editor ended " +
                                               (exitCode ? "with exit code " + std::to_string(*exitCode)
                                                         : std::string("without an exit code")));
                 }
                 if (host && !machine_.registry().keyExists(branch)) {
                     throw platform::Error(platform::kPathFileAccessError,
                                           "the registry editor did not import " + file);
                 }
             }});
    }

    // 2. The files, where the backup's export says they belong and the host agrees.
    // Nothing of a refused export is trusted, its places neither: its files stay in the backup.
    const HostPlaces exported =
        hostExportSound ? placesOf(machine_, folder + kHostRegistryEntry.name) : HostPlaces{};
    HostPlaces current;
    AttemptQuietly([&] {
        RegistryAPI registry(machine_.registry(), machine_.codePage());
        current = ReadHostPlaces(registry);
    });

    std::vector<RestoreAction> databases;
    std::vector<RestoreAction> certificates;
    std::vector<std::string> unplaced;
    for (const ManifestEntry& entry : manifest.entries) {
        const std::string& path = entry.path;
        const std::string source = folder + ManifestPathToWindows(path);
        const LayoutMatch match = FindLayoutEntry(path, exported);
        const EntryKind kind = match.entry != nullptr ? match.entry->kind : EntryKind::VersionFile;
        if (match.entry == nullptr || kind == EntryKind::Mailboxes || kind == EntryKind::ExportLog) {
            unplaced.push_back(path);
            continue;
        }
        if (kind == EntryKind::RegistryExport || kind == EntryKind::VersionFile) {
            continue;
        }
        if (kind == EntryKind::DatabaseSet) {
            const std::string database = match.entry->hostPart;
            databases.push_back(
                {"restore database " + database + " from " + source, [this, database, source] {
                     platform::sql::LoginOptions login;
                     auto session = machine_.sqlServer().connect(login);
                     session->restoreDatabase(database, source);
                 }});
            continue;
        }
        if (kind == EntryKind::Certificates) {
            certificates.push_back(
                {"import the certificates of " + source + " into the personal store", [this, source] {
                     const std::string password = machine_.certificateStore().backupPassword().value_or(
                         std::string(kDefaultCertificateBackupPassword));
                     platform::certificates::importPkcs12(machine_.config(),
                                                          platform::certificates::kPersonalStore,
                                                          machine_.files().readAll(source), password);
                 }});
            continue;
        }
        const std::string destination = HostDestinationOf(match, exported);
        if (destination.empty()) {
            unplaced.push_back(path);
            continue;
        }
        // The place as the export names it, then the file's own destination inside it: no name of the
        // manifest or the export leads out of it ("..", another drive, a share, a link).
        const std::string place = HostFolderOf(*match.entry, exported);
        const platform::Paths::Overlap within = match.entry->place == HostPlace::MessageAgingDatabase
                                                    ? platform::Paths::Overlap::Same
                                                    : platform::Paths::Overlap::Inside;
        if (!placeAgrees(machine_, *match.entry, exported, current) ||
            machine_.paths().overlap(destination, place) != within) {
            actions.push_back(leave(source + " in the backup: its place " + destination +
                                    " lies outside the host's folders"));
            continue;
        }
        actions.push_back({"copy " + source + " to " + destination, [this, source, destination] {
                               platform::FileSystem& fs = machine_.files();
                               createFolders(fs, platform::Paths::parentFolderName(destination));
                               if (fs.fileExists(destination) &&
                                   (fs.attributes(destination) & platform::kAttrReadOnly) != 0) {
                                   fs.setAttributes(destination, fs.attributes(destination) &
                                                                     ~std::uint32_t{platform::kAttrReadOnly});
                               }
                               fs.copyFile(source, destination, true);
                           }});
    }
    actions.insert(actions.end(), databases.begin(), databases.end());
    actions.insert(actions.end(), certificates.begin(), certificates.end());
    for (const std::string& path : unplaced) {
        std::string rest;
        if (!ManifestPathBelow(path, kMessagesEntry.name, rest) &&
            !platform::equalsNoCase(path, kExportLogEntry.name)) {
            actions.push_back({"leave " + path + " in the backup: no place for it is known", nullptr});
        }
    }
    // 5. The mailboxes, once the registry names their server again.
    std::set<std::string, platform::LessNoCase> mailboxes;
    std::vector<std::string> mailFiles;
    for (const std::string& path : unplaced) {
        std::string rest;
        if (ManifestPathBelow(path, kMessagesEntry.name, rest) && rest.find('/') != std::string::npos) {
            mailboxes.insert(rest.substr(0, rest.find('/')));
            mailFiles.push_back(rest);
        }
    }
    if (!mailboxes.empty()) {
        const std::string messages = folder + kMessagesEntry.name;
        if (exported.mailServer.empty()) {
            actions.push_back({"leave the exported mailboxes in " + messages +
                                   ": the backup's registry export names no mail server",
                               nullptr});
        } else if (!current.mailServer.empty() &&
                   !platform::equalsNoCase(current.mailServer, exported.mailServer)) {
            actions.push_back(leave("the exported mailboxes in " + messages +
                                    ": the backup's registry export names the mail server " +
                                    exported.mailServer + ", this host " + current.mailServer));
        } else {
            std::string names;
            for (const std::string& alias : mailboxes) {
                names += (names.empty() ? "" : ", ") + alias;
            }
            const std::vector<std::string> aliases(mailboxes.begin(), mailboxes.end());
            const std::string server = exported.mailServer;
            actions.push_back(
                {"import the mailboxes " + names + " of " + messages + " into the mail server " + server,
                 [this, messages, server, aliases, mailFiles] {
                     importMailboxes(machine_, messages, server, aliases, mailFiles, importLog_);
                 }});
        }
    }
    // 6. Links in the backup folder that the manifest does not list: a run writes none, so someone
    // put them there; each is named, and none is followed or restored.
    ForEachBackupFile(files, folder, true, [&](const std::string& path, const platform::FolderEntry& e) {
        if ((e.attributes & platform::kAttrReparsePoint) != 0 && !listed(path)) {
            actions.push_back({"leave " + folder + ManifestPathToWindows(path) +
                                   " in the backup: it is a symbolic link, never followed nor restored",
                               nullptr});
        }
    });
    return actions;
}

int HostRestore::run(const RestoreOptions& options) {
    const std::string folder = platform::Paths::withFinalBackslash(options.folder);
    const auto event = [&](const std::string& text, platform::EventType type) {
        AttemptQuietly([&] { machine_.eventLog().report(kProgramName, type, 0, {text}); });
    };
    if (const std::string refused = refusal(options); !refused.empty()) {
        out_ << refused << '\n';
        event("Restore from " + folder + " refused: " + refused, platform::EventType::Error);
        return kRestoreRefused;
    }
    std::vector<RestoreAction> actions;
    try {
        actions = plan(folder);
    } catch (const platform::Error& e) {
        const std::string text = "The restore cannot be planned: " + e.description();
        out_ << text << '\n';
        event("Restore from " + folder + " refused: " + text, platform::EventType::Error);
        return kRestoreRefused;
    }
    if (options.dryRun) {
        out_ << "Dry run: the restore from " << folder << " would\n";
        bool lacking = false;
        for (const RestoreAction& action : actions) {
            out_ << "  " << (action.error ? "(error) " : "") << action.text << '\n';
            lacking = lacking || action.error;
        }
        return lacking ? kRestoreWithErrors : kRestoreDone;
    }
    if (!options.confirmed) {
        std::vector<std::string> texts;
        for (const RestoreAction& action : actions) {
            texts.push_back(action.text);
        }
        if (!options.confirm || !options.confirm(texts)) {
            out_ << "Nothing was restored: confirm with /Yes (the restore replaces what is listed below), or "
                    "see the actions with /DryRun.\n";
            for (const std::string& text : texts) {
                out_ << "  " << text << '\n';
            }
            return kRestoreRefused;
        }
    }

    openLog(folder);
    event("Restore of the host server from " + folder + " started", platform::EventType::Information);
    report("Restore of the host server from " + folder + " started");
    for (const RestoreAction& action : actions) {
        if (action.error) {
            const std::string text = "(error) " + action.text;
            report(text, true);
            event(text, platform::EventType::Error);
            continue;
        }
        if (!action.run) {
            if (action.error) {
                const std::string text = "(error) " + action.text;
                report(text, true);
                event(text, platform::EventType::Error);
            } else {
                report("    " + action.text);
            }
            continue;
        }
        try {
            action.run();
            report("    " + action.text);
        } catch (const platform::Error& e) {
            const std::string text =
                "(error) " + action.text + ": " + e.description() + " number=" + std::to_string(e.number());
            report(text, true);
            event(text, platform::EventType::Error);
        } catch (const std::exception& e) {
            const std::string text = "(error) " + action.text + ": " + e.what();
            report(text, true);
            event(text, platform::EventType::Error);
        }
    }
    const std::string end = "Restore finished with " + std::to_string(errors_) + " errors";
    report(end);
    event(end + " (" + folder + ")",
          errors_ > 0 ? platform::EventType::Error : platform::EventType::Information);
    return errors_ > 0 ? kRestoreWithErrors : kRestoreDone;
}

} // namespace ravenhold
