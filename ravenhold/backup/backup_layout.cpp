#include "ravenhold/backup/backup_layout.h"

#include <algorithm>

#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "ravenhold/backup/certificate_steps.h"
#include "ravenhold/backup/config_capture.h"
#include "ravenhold/backup/mailbox_export.h"
#include "ravenhold/common/attempt.h"
#include "ravenhold/startup/registry/registry_api.h"

namespace ravenhold {

namespace {

bool matches(const LayoutEntry& entry, std::string_view name, const HostPlaces& places) {
    switch (entry.kind) {
    case EntryKind::SwitchFiles:
        return std::any_of(places.switchFiles.begin(), places.switchFiles.end(),
                           [&](const std::string& file) { return platform::equalsNoCase(file, name); });
    case EntryKind::File:
        return platform::Paths::matchesWildcard(name, entry.name);
    default:
        return platform::equalsNoCase(name, entry.name);
    }
}

std::string withBackslash(std::string path) {
    if (!path.empty() && path.back() != '\\') {
        path += '\\';
    }
    return path;
}

} // namespace

HostPlaces ReadHostPlaces(RegistryAPI& registry) {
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
        places.eventMonitoringDatabase = EventMonitoringDatabaseFolder(servicePath, places.rootPath);
    }
    places.messageAgingDatabase = read(kMessageAgingKey, kMessageAgingDbValue);
    places.mailServer = read(kPimKey, kMailServerNameValue);
    return places;
}

LayoutMatch FindLayoutEntry(std::string_view manifestPath, const HostPlaces& places) {
    const bool inFolder = manifestPath.find('/') != std::string_view::npos;
    for (const LayoutEntry* entry : kBackupLayout) {
        std::string rest;
        const bool folderEntry = entry->kind == EntryKind::FolderTree || entry->kind == EntryKind::Mailboxes;
        if (folderEntry ? ManifestPathBelow(manifestPath, entry->name, rest)
                        : !inFolder && matches(*entry, manifestPath, places)) {
            return {entry, folderEntry ? rest : std::string(manifestPath)};
        }
    }
    return {};
}

std::string HostFolderOf(const LayoutEntry& entry, const HostPlaces& places) {
    const std::string& value = HostPlaceValue(entry, places);
    if (entry.place == HostPlace::RootPath && !value.empty()) {
        return entry.kind == EntryKind::FolderTree ? value + entry.hostPart : value;
    }
    return value;
}

const std::string& HostPlaceValue(const LayoutEntry& entry, const HostPlaces& places) {
    static const std::string none;
    switch (entry.place) {
    case HostPlace::RootPath:
        return places.rootPath;
    case HostPlace::ConfigurationPath:
        return places.configurationPath;
    case HostPlace::EventMonitoringDatabase:
        return places.eventMonitoringDatabase;
    case HostPlace::MessageAgingDatabase:
        return places.messageAgingDatabase;
    default:
        return none;
    }
}

std::string HostDestinationOf(const LayoutMatch& match, const HostPlaces& places) {
    if (match.entry == nullptr) {
        return {};
    }
    const LayoutEntry& entry = *match.entry;
    const std::string folder = HostFolderOf(entry, places);
    if (folder.empty()) {
        return {};
    }
    std::string rest = match.rest;
    std::replace(rest.begin(), rest.end(), '/', '\\');
    switch (entry.place) {
    case HostPlace::RootPath:
        return entry.kind == EntryKind::FolderTree ? folder + "\\" + rest : folder + entry.hostPart;
    case HostPlace::ConfigurationPath:
        return folder + rest;
    case HostPlace::EventMonitoringDatabase:
        return withBackslash(folder) + rest;
    case HostPlace::MessageAgingDatabase:
        return folder;
    default:
        return {};
    }
}

HostFolders HostFoldersOfRun(RegistryAPI& registry) {
    const HostPlaces places = ReadHostPlaces(registry);
    HostFolders folders;
    folders.rootPath = places.rootPath;
    for (const LayoutEntry* entry : kBackupLayout) {
        if (entry->kind != EntryKind::FolderTree) {
            continue;
        }
        if (std::string folder = HostFolderOf(*entry, places); !folder.empty()) {
            folders.copied.push_back(std::move(folder));
        }
    }
    return folders;
}

bool ManifestPathBelow(std::string_view path, std::string_view folder, std::string& rest) {
    if (path.size() <= folder.size() + 1 || !platform::equalsNoCase(path.substr(0, folder.size()), folder) ||
        path[folder.size()] != '/') {
        return false;
    }
    rest = std::string(path.substr(folder.size() + 1));
    return true;
}

} // namespace ravenhold
