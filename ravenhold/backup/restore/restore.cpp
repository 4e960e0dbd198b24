#include "ravenhold/backup/restore/restore.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>

#include "platform/certificates/certificate_store.h"
#include "platform/certificates/store_writer.h"
#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/hostserver/host_server_status.h"
#include "platform/machine.h"
#include "platform/registry/reg_file.h"
#include "platform/sql/sql_server.h"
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

constexpr const char* kHostExport = "KovraReg.reg";
constexpr const char* kTelephonyExport = "HalvexTSP.reg";

std::string withBackslash(std::string path) {
    if (path.empty() || path.back() != '\\') {
        path += '\\';
    }
    return path;
}

// The part of `path` after the folder `prefix` ("Stream Files/1/a.vox" after "Stream Files": "1/a.vox").
bool below(std::string_view path, std::string_view prefix, std::string& rest) {
    if (path.size() <= prefix.size() + 1 || !platform::equalsNoCase(path.substr(0, prefix.size()), prefix) ||
        path[prefix.size()] != '/') {
        return false;
    }
    rest = std::string(path.substr(prefix.size() + 1));
    return true;
}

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

// Where the host's files belong, as the backup's registry export says.
struct HostPlaces {
    std::string rootPath;
    std::string configurationPath;
    std::vector<std::string> switchFiles;
    std::string emsDatabase; // empty: no monitoring service
    std::string mdbCertificate;
    std::string mailServer; // the server of the subscribers' mailboxes
};

HostPlaces placesOf(platform::Machine& machine, const std::string& exportFile) {
    std::unique_ptr<platform::Registry> view = platform::makeMemoryRegistry();
    try {
        platform::applyRegFile(*view, platform::parseRegFile(machine.files().readAll(exportFile),
                                                             machine.config().ansiCodePage));
    } catch (const platform::RegFileError& e) {
        throw platform::Error(platform::kPathFileAccessError, exportFile + ": " + e.what());
    }
    RegistryAPI registry(*view, machine.codePage());
    const auto read = [&](const std::string& key, const char* name) {
        std::string text;
        AttemptQuietly(
            [&] { text = registry.GetRegValue(HKEY_LOCAL_MACHINE, key, name, REG_SZ, "").toText(); });
        return text;
    };
    HostPlaces places;
    places.rootPath = read(kRootPathKey, kRootPathValue);
    places.configurationPath = read(kInitializationKey, kConfigurationFilePathValue);
    for (const char* subKey : kSwitchSubKeys) {
        const std::string name = read(std::string(kInitializationKey) + "\\" + subKey, kSwitchFileValue);
        if (!name.empty()) {
            places.switchFiles.push_back(name);
        }
    }
    const std::string servicePath = read(kEventMonitoringKey, kEventMonitoringPathValue);
    if (!servicePath.empty()) {
        places.emsDatabase = EventMonitoringDatabaseFolder(servicePath, places.rootPath);
    }
    places.mdbCertificate = read(kMessageAgingKey, kMessageAgingDbValue);
    places.mailServer = read(kPimKey, kMailServerNameValue);
    return places;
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
    const std::string work = withBackslash(kRestoreWorkFolder);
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
            throw std::runtime_error("the export program's settings " + settings + " cannot be written");
        }
    }
    platform::Processes& processes = machine.processes();
    const std::string programFolder = withBackslash(machine.paths().programFolder());
    const std::uint32_t pid = StartProgram(
        processes, "\"" + programFolder + "exmerge.exe\" -B -F \"" + settings + "\"", platform::kNormalFocus);
    WaitForProgramExit(processes, pid, -1);
    std::string text;
    try {
        text = machine.codePage().fromAnsi(files.readAll(log));
    } catch (const platform::Error&) {
        throw std::runtime_error("the export program wrote no log " + log);
    }
    const ExportLogCounts counts = ReadExportLogCounts(ExportLogSummaryLine(text));
    if (!counts.exportedErrors.empty() || !counts.failedErrors.empty()) {
        throw std::runtime_error("the export program's log " + log + " has no summary");
    }
    if (counts.failed != 0) {
        // The log's error lines, after their time.
        std::string errors;
        for (std::size_t at = text.find("] Error: "); at != std::string::npos;
             at = text.find("] Error: ", at + 1)) {
            const std::size_t end = text.find_first_of("\r\n", at);
            errors += "\n      " + text.substr(at + 2, end == std::string::npos ? end : end - at - 2);
        }
        throw std::runtime_error(std::to_string(counts.failed) + " mailboxes not imported; see " + log +
                                 errors);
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
    logsFolder_ = elsewhere.empty() ? logs : withBackslash(kRestoreWorkFolder) + kLogsFolder;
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
    const std::string folder = withBackslash(options.folder);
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
    if (verified.exitCode != kVerifyWhole) {
        std::string text = "The backup folder is damaged; nothing was restored.";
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
    const std::string folder = withBackslash(folderPath);
    platform::FileSystem& files = machine_.files();
    const Manifest manifest = ParseManifest(files.readAll(folder + kManifestFile));
    const auto listed = [&](std::string_view name) {
        return std::any_of(manifest.entries.begin(), manifest.entries.end(),
                           [&](const ManifestEntry& e) { return platform::equalsNoCase(e.path, name); });
    };

    std::vector<RestoreAction> actions;
    // 1. The registry, through the registry editor.
    for (const char* name : {kHostExport, kTelephonyExport}) {
        if (!listed(name)) {
            continue;
        }
        const std::string file = folder + name;
        actions.push_back(
            {"import " + file + " into the registry", [this, file] {
                 platform::Processes& processes = machine_.processes();
                 const std::uint32_t pid =
                     StartProgram(processes, "regedit /s \"" + file + "\"", platform::kNormalFocus);
                 WaitForProgramExit(processes, pid, -1);
                 if (file.ends_with(kHostExport) && !machine_.registry().keyExists("SOFTWARE\\Tarnwick")) {
                     throw platform::Error(platform::kPathFileAccessError,
                                           "the registry editor did not import " + file);
                 }
             }});
    }

    // 2. The files, where the registry says they belong.
    const HostPlaces places = listed(kHostExport) ? placesOf(machine_, folder + kHostExport) : HostPlaces{};
    const auto destinationOf = [&](const std::string& path) -> std::string {
        std::string rest;
        if (places.rootPath.empty() && places.configurationPath.empty()) {
            return {};
        }
        if (platform::equalsNoCase(path, "Routing.rul")) {
            return places.rootPath + "Support\\Routing.rul";
        }
        if (path.find('/') == std::string::npos) {
            const bool switchFile =
                std::any_of(places.switchFiles.begin(), places.switchFiles.end(),
                            [&](const std::string& name) { return platform::equalsNoCase(name, path); });
            if (switchFile || platform::Paths::matchesWildcard(path, "*.TWD")) {
                return places.configurationPath + path;
            }
            if (platform::equalsNoCase(path, kMdbCertificateCopy)) {
                return places.mdbCertificate;
            }
            return {};
        }
        if (below(path, "Stream Files", rest)) {
            return places.rootPath + "Stream Files\\" + ManifestPathToWindows(rest);
        }
        if (below(path, "DefaultConfig", rest)) {
            return places.rootPath + "Localize\\DefaultConfiguration\\" + ManifestPathToWindows(rest);
        }
        if (below(path, "EMSDatabase", rest) && !places.emsDatabase.empty()) {
            return withBackslash(places.emsDatabase) + ManifestPathToWindows(rest);
        }
        return {};
    };

    std::vector<RestoreAction> databases;
    std::vector<RestoreAction> certificates;
    std::vector<std::string> unplaced;
    for (const ManifestEntry& entry : manifest.entries) {
        const std::string& path = entry.path;
        const std::string source = folder + ManifestPathToWindows(path);
        if (platform::equalsNoCase(path, kHostExport) || platform::equalsNoCase(path, kTelephonyExport) ||
            platform::equalsNoCase(path, kVersionInfoFile)) {
            continue;
        }
        if (platform::equalsNoCase(path, kKovraDBBackupFile) ||
            platform::equalsNoCase(path, kReportDBBackupFile)) {
            const std::string database =
                platform::equalsNoCase(path, kKovraDBBackupFile) ? "KovraDB" : "ReportDB";
            databases.push_back(
                {"restore database " + database + " from " + source, [this, database, source] {
                     platform::sql::LoginOptions login;
                     auto session = machine_.sqlServer().connect(login);
                     session->restoreDatabase(database, source);
                 }});
            continue;
        }
        if (platform::equalsNoCase(path, kCertificateBackupFile)) {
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
        const std::string destination = destinationOf(path);
        if (destination.empty()) {
            unplaced.push_back(path);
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
        if (!below(path, "Messages", rest) && !platform::equalsNoCase(path, kExportLogFile)) {
            actions.push_back({"leave " + path + " in the backup: no place for it is known", nullptr});
        }
    }
    // 5. The mailboxes, once the registry names their server again.
    std::set<std::string, platform::LessNoCase> mailboxes;
    std::vector<std::string> mailFiles;
    for (const std::string& path : unplaced) {
        std::string rest;
        if (below(path, "Messages", rest) && rest.find('/') != std::string::npos) {
            mailboxes.insert(rest.substr(0, rest.find('/')));
            mailFiles.push_back(rest);
        }
    }
    if (!mailboxes.empty()) {
        const std::string messages = folder + "Messages";
        if (places.mailServer.empty()) {
            actions.push_back({"leave the exported mailboxes in " + messages +
                                   ": the backup's registry export names no mail server",
                               nullptr});
        } else {
            std::string names;
            for (const std::string& alias : mailboxes) {
                names += (names.empty() ? "" : ", ") + alias;
            }
            const std::vector<std::string> aliases(mailboxes.begin(), mailboxes.end());
            const std::string server = places.mailServer;
            actions.push_back(
                {"import the mailboxes " + names + " of " + messages + " into the mail server " + server,
                 [this, messages, server, aliases, mailFiles] {
                     importMailboxes(machine_, messages, server, aliases, mailFiles, importLog_);
                 }});
        }
    }
    return actions;
}

int HostRestore::run(const RestoreOptions& options) {
    const std::string folder = withBackslash(options.folder);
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
        for (const RestoreAction& action : actions) {
            out_ << "  " << action.text << '\n';
        }
        return kRestoreDone;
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
        if (!action.run) {
            report("    " + action.text);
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
