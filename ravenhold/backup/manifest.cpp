#include "ravenhold/backup/manifest.h"

#include <algorithm>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"

namespace ravenhold {

namespace {

constexpr std::string_view kTitleComment = "# Ravenhold backup manifest";
constexpr std::string_view kLogComment = "# Log: ";
constexpr std::string_view kWrittenComment = "# Written: ";
constexpr std::string_view kFailedComment = "# Failed operations: ";
constexpr const char* kTemporarySuffix = ".new";
constexpr std::size_t kReadSize = std::size_t{256} << 10;

bool needsEscape(std::string_view name) {
    return name.find_first_of("\\\n\r") != std::string_view::npos;
}

std::string escapeName(std::string_view name) {
    std::string out;
    for (char c : name) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool unescapeName(std::string_view name, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        if (++i == name.size()) {
            return false;
        }
        switch (name[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return false;
        }
    }
    return true;
}

// Whether `path` is `prefix` or lies inside it (both upper-case full Windows paths).
bool coveredBy(std::string_view path, std::string_view prefix) {
    if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return path.size() == prefix.size() || prefix.back() == '\\' || path[prefix.size()] == '\\';
}

} // namespace

std::string FormatManifest(const Manifest& manifest) {
    std::string out;
    out += kTitleComment;
    out += '\n';
    out += std::string(kLogComment) + manifest.logFile + '\n';
    out += std::string(kWrittenComment) + manifest.writtenAt + '\n';
    out += std::string(kFailedComment) + std::to_string(manifest.failedOperations) + '\n';
    for (const ManifestEntry& entry : manifest.entries) {
        if (needsEscape(entry.path)) {
            out += '\\';
            out += platform::hexDigest(entry.sha256) + "  " + escapeName(entry.path) + '\n';
        } else {
            out += platform::hexDigest(entry.sha256) + "  " + entry.path + '\n';
        }
    }
    return out;
}

Manifest ParseManifest(std::string_view text, std::vector<int>* badLines) {
    Manifest manifest;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        if (line.front() == '#') {
            if (line.starts_with(kLogComment)) {
                manifest.logFile = std::string(line.substr(kLogComment.size()));
            } else if (line.starts_with(kWrittenComment)) {
                manifest.writtenAt = std::string(line.substr(kWrittenComment.size()));
            } else if (line.starts_with(kFailedComment)) {
                manifest.failedOperations =
                    std::atoi(std::string(line.substr(kFailedComment.size())).c_str());
            }
            continue;
        }
        const bool escaped = line.front() == '\\';
        if (escaped) {
            line.remove_prefix(1);
        }
        ManifestEntry entry;
        std::string name;
        const bool good = line.size() > 66 && platform::parseHexDigest(line.substr(0, 64), entry.sha256) &&
                          line[64] == ' ' && (line[65] == ' ' || line[65] == '*') &&
                          (escaped ? unescapeName(line.substr(66), name) : (name = line.substr(66), true));
        if (!good) {
            if (badLines != nullptr) {
                badLines->push_back(number);
            }
            continue;
        }
        entry.path = std::move(name);
        manifest.entries.push_back(std::move(entry));
    }
    return manifest;
}

bool IsOutsideManifest(std::string_view relativePath) {
    const std::string logs = std::string(kLogsFolder) + "/";
    return platform::equalsNoCase(relativePath, kManifestFile) ||
           platform::equalsNoCase(relativePath, std::string(kManifestFile) + kTemporarySuffix) ||
           (relativePath.size() > logs.size() &&
            platform::equalsNoCase(relativePath.substr(0, logs.size()), logs));
}

std::string ManifestPathToWindows(std::string_view relativePath) {
    std::string out(relativePath);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

void ForEachBackupFile(platform::FileSystem& files, const std::string& folder, bool skipUnreadable,
                       const std::function<void(const std::string&, const platform::FolderEntry&)>& visit) {
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
        const std::string relative = std::move(folders.back());
        folders.pop_back();
        std::vector<platform::FolderEntry> entries;
        try {
            entries = files.listFolder(folder + ManifestPathToWindows(relative));
        } catch (const platform::Error&) {
            if (!skipUnreadable) {
                throw;
            }
            continue;
        }
        std::sort(
            entries.begin(), entries.end(),
            [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
        std::vector<std::string> below;
        for (const platform::FolderEntry& e : entries) {
            const std::string path = relative.empty() ? e.name : relative + "/" + e.name;
            if (IsOutsideManifest(path) ||
                (relative.empty() && platform::equalsNoCase(e.name, kLogsFolder))) {
                continue;
            }
            if (e.isFolder && (e.attributes & platform::kAttrReparsePoint) == 0) {
                below.push_back(path);
            } else {
                visit(path, e);
            }
        }
        folders.insert(folders.end(), below.rbegin(), below.rend());
    }
}

std::string ManifestRecorder::key(const platform::Paths& paths, std::string_view windowsPath) const {
    std::string full = paths.fullPath(windowsPath);
    while (full.size() > 3 && full.back() == '\\') {
        full.pop_back();
    }
    return platform::toUpper(full);
}

void ManifestRecorder::copied(const platform::CopiedFile& file) {
    // Keyed when the manifest is written: the machine's paths are not known here.
    copied_[file.destination] = file;
}

void ManifestRecorder::wrote(std::string windowsPath) {
    written_.push_back(std::move(windowsPath));
}

std::vector<ManifestEntry> ManifestRecorder::entries(platform::FileSystem& files,
                                                     const platform::Paths& paths,
                                                     const std::string& target) const {
    std::map<std::string, const platform::CopiedFile*> copies;
    for (const auto& [destination, file] : copied_) {
        copies[key(paths, destination)] = &file;
    }
    std::vector<std::string> written;
    for (const std::string& path : written_) {
        written.push_back(key(paths, path));
    }

    std::vector<ManifestEntry> out;
    ForEachBackupFile(files, target, false, [&](const std::string& path, const platform::FolderEntry& e) {
        if ((e.attributes & platform::kAttrReparsePoint) != 0) {
            return;
        }
        const std::string windowsPath = target + ManifestPathToWindows(path);
        const std::string k = key(paths, windowsPath);
        ManifestEntry entry;
        entry.path = path;
        if (auto it = copies.find(k); it != copies.end() && it->second->size == e.size) {
            entry.sha256 = it->second->sha256;
        } else if (std::any_of(written.begin(), written.end(),
                               [&](const std::string& w) { return coveredBy(k, w); })) {
            entry.sha256 = HashFile(files, windowsPath);
        } else {
            return;
        }
        out.push_back(std::move(entry));
    });
    std::sort(out.begin(), out.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    return out;
}

void ManifestRecorder::write(platform::FileSystem& files, const platform::Paths& paths,
                             const std::string& target, const std::string& logFile,
                             const std::string& writtenAt, int failedOperations) const {
    Manifest manifest;
    manifest.entries = entries(files, paths, target);
    manifest.logFile = logFile;
    manifest.writtenAt = writtenAt;
    manifest.failedOperations = failedOperations;

    const std::string path = target + kManifestFile;
    const std::string temporary = path + kTemporarySuffix;
    try {
        auto file = files.open(temporary, platform::OpenMode::Write);
        file->write(FormatManifest(manifest));
        file->close();
        files.replaceFile(temporary, path);
    } catch (const platform::Error&) {
        try {
            if (files.fileExists(temporary)) {
                files.deleteFile(temporary, true);
            }
        } catch (const platform::Error&) {
            // The failure to report is the first one.
        }
        throw;
    }
}

platform::Sha256Digest HashFile(platform::FileSystem& files, const std::string& windowsPath) {
    platform::Sha256 sha;
    auto file = files.open(windowsPath, platform::OpenMode::Read);
    for (;;) {
        const std::string chunk = file->read(kReadSize);
        if (chunk.empty()) {
            break;
        }
        sha.update(chunk);
    }
    file->close();
    return sha.finish();
}

} // namespace ravenhold
