#pragma once
// The backup's layout: every entry a run writes into its target, and the host place each comes
// from and a restore puts it back to. The capture steps take their names from here, the check that
// a target keeps out of the host's folders takes the folders from here, and the restore writes only
// to the places named here. The names are the system's own, byte for byte (letter case included:
// the file system ignores it, the manifest and the logs keep it).
//
// A host place is a function of the host's registry values (HostPlaces): the root path, the
// configuration file path and the switch files it names, the event-monitoring service's database
// folder, the message aging service's database file, the mail server; or a registry branch, a SQL
// database, the personal certificate store.

#include <string>
#include <string_view>
#include <vector>

#include "ravenhold/certificates/cert_stuff.h"

namespace ravenhold {

class RegistryAPI;

enum class EntryKind {
    RegistryExport, // a registry branch as the registry editor exports it
    File,           // one file
    SwitchFiles,    // the files the switch keys name, each under its own name
    FolderTree,     // a folder with everything in it
    DatabaseSet,    // a SQL database's backup file
    Certificates,   // the exported certificates with their keys
    Mailboxes,      // the export program's folder, one folder per mailbox
    ExportLog,      // the export program's log of the mailbox export
    VersionFile,    // the host server's version when the backup was made
};

enum class HostPlace {
    None,                    // a record of the run: nothing of the host
    RegistryBranch,          // `hostPart`: the branch below HKEY_LOCAL_MACHINE
    RootPath,                // the root path + `hostPart`
    ConfigurationPath,       // the configuration file path + the file's own name
    EventMonitoringDatabase, // the service's database folder
    MessageAgingDatabase,    // the database file the message aging service names
    SqlDatabase,             // `hostPart`: the database's name
    PersonalStore,           // the local machine's personal certificate store
    MailServer,              // the mailboxes of the mail server the host names
};

struct LayoutEntry {
    const char* name; // in the target: a file, a folder, or a wildcard pattern ("*.TWD"); "" when
                      // the host's registry gives the names (the switch files)
    EntryKind kind;
    HostPlace place;
    const char* hostPart; // see HostPlace
};

inline constexpr LayoutEntry kHostRegistryEntry{"KovraReg.reg", EntryKind::RegistryExport,
                                                HostPlace::RegistryBranch, "SOFTWARE\\Tarnwick"};
inline constexpr LayoutEntry kTelephonyRegistryEntry{"HalvexTSP.reg", EntryKind::RegistryExport,
                                                     HostPlace::RegistryBranch,
                                                     "SOFTWARE\\Halvex Systems, Inc.\\Halvex TSP"};
inline constexpr LayoutEntry kRoutingRulesEntry{"Routing.rul", EntryKind::File, HostPlace::RootPath,
                                                "Support\\Routing.rul"};
inline constexpr LayoutEntry kSwitchFilesEntry{"", EntryKind::SwitchFiles, HostPlace::ConfigurationPath, ""};
inline constexpr LayoutEntry kToneFilesEntry{"*.TWD", EntryKind::File, HostPlace::ConfigurationPath, ""};
inline constexpr LayoutEntry kStreamFilesEntry{"Stream Files", EntryKind::FolderTree, HostPlace::RootPath,
                                               "Stream Files"};
inline constexpr LayoutEntry kDefaultConfigEntry{"DefaultConfig", EntryKind::FolderTree, HostPlace::RootPath,
                                                 "Localize\\DefaultConfiguration"};
inline constexpr LayoutEntry kEventMonitoringEntry{"EMSDatabase", EntryKind::FolderTree,
                                                   HostPlace::EventMonitoringDatabase, ""};
inline constexpr LayoutEntry kKovraDBEntry{"KovraDBBackUp.sql", EntryKind::DatabaseSet,
                                           HostPlace::SqlDatabase, "KovraDB"};
inline constexpr LayoutEntry kReportDBEntry{"ReportDBBackUp.sql", EntryKind::DatabaseSet,
                                            HostPlace::SqlDatabase, "ReportDB"};
inline constexpr LayoutEntry kMessagesEntry{"Messages", EntryKind::Mailboxes, HostPlace::MailServer, ""};
// The export program is told this spelling and writes it; the log's evaluation finds it by any case.
inline constexpr LayoutEntry kExportLogEntry{"ExMerge.log", EntryKind::ExportLog, HostPlace::None, ""};
inline constexpr LayoutEntry kCertificatesEntry{kCertificateBackupFile.data(), EntryKind::Certificates,
                                                HostPlace::PersonalStore, ""};
inline constexpr LayoutEntry kMdbCertificateEntry{"MDBCertificate.MDB", EntryKind::File,
                                                  HostPlace::MessageAgingDatabase, ""};
inline constexpr LayoutEntry kVersionFileEntry{"BackedUpVersionInfo.txt", EntryKind::VersionFile,
                                               HostPlace::None, ""};

// Every entry, in the order the run writes them.
inline constexpr const LayoutEntry* kBackupLayout[] = {
    &kHostRegistryEntry, &kTelephonyRegistryEntry, &kRoutingRulesEntry,  &kSwitchFilesEntry,
    &kToneFilesEntry,    &kStreamFilesEntry,       &kDefaultConfigEntry, &kEventMonitoringEntry,
    &kKovraDBEntry,      &kReportDBEntry,          &kMessagesEntry,      &kExportLogEntry,
    &kCertificatesEntry, &kMdbCertificateEntry,    &kVersionFileEntry,
};

// The host's registry values that the places are made of, as stored ("" when not there).
struct HostPlaces {
    std::string rootPath;
    std::string configurationPath;
    std::vector<std::string> switchFiles; // the names the switch keys give
    std::string eventMonitoringDatabase;  // see EventMonitoringDatabaseFolder
    std::string messageAgingDatabase;
    std::string mailServer;
};

// Reads the places from `registry` (the host's, or a view of a backup's registry export). A value
// that is missing or cannot be read is left empty; never raises.
HostPlaces ReadHostPlaces(RegistryAPI& registry);

// The entry that a manifest path ("/" between folders) belongs to, and the path below it ("1/a.vox"
// for "Stream Files/1/a.vox"; the name itself for a file entry). nullptr when no entry holds it.
// Names compare without regard to letter case; the switch files are those `places` names.
struct LayoutMatch {
    const LayoutEntry* entry = nullptr;
    std::string rest;
};
LayoutMatch FindLayoutEntry(std::string_view manifestPath, const HostPlaces& places);

// Whether the manifest path `path` lies below the backup folder `folder` ("Stream Files/1/a.vox"
// below "Stream Files", without regard to letter case); `rest` is then the path below it ("1/a.vox").
bool ManifestPathBelow(std::string_view path, std::string_view folder, std::string& rest);

// The host folder of a file or folder entry (RootPath, ConfigurationPath, EventMonitoringDatabase:
// "C:\Kovra\Stream Files", "C:\Kovra\Switch\"; for a single file at the root path, the root path;
// for the message aging database, its file); empty when `places` does not name it or the entry has
// no folder of the host.
std::string HostFolderOf(const LayoutEntry& entry, const HostPlaces& places);

// The registry value behind an entry's place of the host's files (root path, configuration file
// path, monitoring-database folder, message aging database), as `places` holds it; empty for the
// other places.
const std::string& HostPlaceValue(const LayoutEntry& entry, const HostPlaces& places);

// Where the file `match` names goes back to on the host, as Windows text built from `places` (the
// names glued as the capture steps glue them); empty when `places` does not name the place.
std::string HostDestinationOf(const LayoutMatch& match, const HostPlaces& places);

} // namespace ravenhold
