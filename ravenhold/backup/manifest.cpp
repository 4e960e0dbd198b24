/*
 * Writes, reads and gathers backup manifests. During a run the recorder only notes copies, written
 * paths, expected parts and failures; at the end it walks the target, matches each file found
 * against those notes by upper-case full path, and turns the matches into entries. The formatter
 * then hashes the missing-part and entry lines into the closing line, and the parser recomputes
 * that digest from the lines it accepts. Formatter and parser must therefore agree byte for byte
 * on what is hashed, and the recorder's calls must all come before the manifest is written.
 */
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
constexpr std::string_view kMissingComment = "# Missing: ";
constexpr std::string_view kClosingComment = "# Entries: ";
constexpr std::string_view kClosingDigest = ", sha256 ";
constexpr const char* kTemporarySuffix = ".new";
// 256 KiB a read, so that hashing a large file holds one chunk in memory and not the file.
constexpr std::size_t kReadSize = std::size_t{256} << 10;

bool needsEscape(std::string_view name) {
    return name.find_first_of("\\\n\r") != std::string_view::npos;
}

// The backslash is escaped as well, since otherwise a name holding a backslash followed by n would
// read back as a line feed.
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
        // A backslash at the very end escapes nothing, and the name is refused. What was already
        // put into out is then only a part, which the caller must drop.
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

// The closing line's count and digest; false when the line says something else.
bool parseClosing(std::string_view line, std::size_t& count, platform::Sha256Digest& digest) {
    // The caller has checked that the line starts with this text.
    line.remove_prefix(kClosingComment.size());
    const std::size_t comma = line.find(kClosingDigest);
    // One to nine digits keep the count from overflowing 32 bits, and the exact length rules out
    // trailing text. For a count of 53 the separator is found at 2, and the rest must be 2 + 9 +
    // 64 = 75 characters long.
    if (comma == 0 || comma == std::string_view::npos || comma > 9 ||
        line.size() != comma + kClosingDigest.size() + 64) {
        return false;
    }
    count = 0;
    for (char c : line.substr(0, comma)) {
        if (c < '0' || c > '9') {
            return false;
        }
        count = count * 10 + static_cast<std::size_t>(c - '0');
    }
    return platform::parseHexDigest(line.substr(comma + kClosingDigest.size()), digest);
}

// What the closing line (or its absence) says against the lines the parser took.
std::string closingDamage(int closingLines, bool closingRead, bool linesAfterClosing, std::size_t declared,
                          const platform::Sha256Digest& declaredDigest, std::size_t entries,
                          const platform::Sha256Digest& digest) {
    // The first reason that applies is the one reported, so the order matters. The declared count
    // and digest mean something only after the line was read, and the count comes before the
    // digest because a removed entry upsets both and the count says more.
    if (closingLines == 0) {
        return "it has no closing line";
    }
    if (closingLines > 1) {
        return "it has " + std::to_string(closingLines) + " closing lines";
    }
    if (!closingRead) {
        return "its closing line cannot be read";
    }
    if (linesAfterClosing) {
        return "lines follow its closing line";
    }
    if (declared != entries) {
        return "its closing line counts " + std::to_string(declared) + " entries, it holds " +
               std::to_string(entries);
    }
    if (declaredDigest != digest) {
        return "its lines do not match the digest of its closing line";
    }
    // Reached only when count and digest agree, as for a manifest written with no entries at all.
    if (entries == 0) {
        return "it lists no file";
    }
    return {};
}

} // namespace

std::string FormatManifest(const Manifest& manifest) {
    std::string out;
    out += kTitleComment;
    out += '\n';
    out += std::string(kLogComment) + manifest.logFile + '\n';
    out += std::string(kWrittenComment) + manifest.writtenAt + '\n';
    out += std::string(kFailedComment) + std::to_string(manifest.failedOperations) + '\n';
    // The lines the closing line vouches for.
    std::string vouched;
    // Missing parts come before the entries, and both go through the same string, so the digest
    // depends on their order too.
    for (const std::string& part : manifest.missingParts) {
        vouched += std::string(kMissingComment) + part + '\n';
    }
    for (const ManifestEntry& entry : manifest.entries) {
        if (needsEscape(entry.path)) {
            // The mark at the start of the line tells the reader to unescape the name. It belongs
            // to the hashed text.
            vouched += '\\';
            vouched += platform::hexDigest(entry.sha256) + "  " + escapeName(entry.path) + '\n';
        } else {
            vouched += platform::hexDigest(entry.sha256) + "  " + entry.path + '\n';
        }
    }
    out += vouched;
    // The digest is taken over the finished lines with their line feeds; the comment lines above
    // them stay outside it.
    out += std::string(kClosingComment) + std::to_string(manifest.entries.size()) +
           std::string(kClosingDigest) + platform::hexDigest(platform::sha256(vouched)) + '\n';
    return out;
}

Manifest ParseManifest(std::string_view text, std::vector<int>* badLines) {
    Manifest manifest;
    int number = 0;
    platform::Sha256 vouched;
    int closingLines = 0;
    bool closingRead = false;
    bool linesAfterClosing = false;
    std::size_t declared = 0;
    platform::Sha256Digest declaredDigest{};
    // Feeds one accepted line into the digest as the formatter wrote it, with the line feed that
    // the split took away. Any such line met after a closing line is remembered as damage.
    const auto vouch = [&](std::string_view line) {
        linesAfterClosing = linesAfterClosing || closingLines > 0;
        vouched.update(line);
        vouched.update("\n");
    };
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Empty lines and comments count as well, so the numbers in badLines match those of a text
        // editor.
        ++number;
        // Dropped before hashing, so a manifest whose line ends were turned into CR LF still
        // matches its digest.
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
                // Text that does not start with a number gives 0.
                manifest.failedOperations =
                    std::atoi(std::string(line.substr(kFailedComment.size())).c_str());
            } else if (line.starts_with(kMissingComment)) {
                manifest.missingParts.emplace_back(line.substr(kMissingComment.size()));
                vouch(line);
            } else if (line.starts_with(kClosingComment)) {
                ++closingLines;
                // With several closing lines the last one wins here, but their number alone is
                // already reported as damage.
                closingRead = parseClosing(line, declared, declaredDigest);
            }
            // Other comments, the title among them, are passed over without a trace in the digest.
            continue;
        }
        // The digest needs the line with its leading backslash, which is removed below for
        // reading.
        const std::string_view whole = line;
        const bool escaped = line.front() == '\\';
        if (escaped) {
            line.remove_prefix(1);
        }
        ManifestEntry entry;
        std::string name;
        // The line holds 64 digits, a blank, a blank or an asterisk, then at least one character
        // of name, hence more than 66. The length is tested first because the later tests index
        // into the line. The path is checked after unescaping, so an escaped backslash cannot slip
        // past the check.
        const bool good = line.size() > 66 && platform::parseHexDigest(line.substr(0, 64), entry.sha256) &&
                          line[64] == ' ' && (line[65] == ' ' || line[65] == '*') &&
                          (escaped ? unescapeName(line.substr(66), name) : (name = line.substr(66), true)) &&
                          IsSafeManifestPath(name);
        if (!good) {
            if (badLines != nullptr) {
                badLines->push_back(number);
            }
            // A refused line enters neither the entries nor the digest; if it was once a good
            // entry, the closing count no longer fits.
            continue;
        }
        entry.path = std::move(name);
        manifest.entries.push_back(std::move(entry));
        vouch(whole);
    }
    manifest.damage = closingDamage(closingLines, closingRead, linesAfterClosing, declared, declaredDigest,
                                    manifest.entries.size(), vouched.finish());
    return manifest;
}

bool IsSafeManifestPath(std::string_view path) {
    if (path.empty() || path.find_first_of("\\:") != std::string_view::npos) {
        return false;
    }
    // Each name between slashes is tested, the last one included. An empty name covers a leading
    // slash, a trailing slash and a doubled one: "a/" fails on the empty name after the slash.
    for (std::size_t from = 0;;) {
        const std::size_t end = path.find('/', from);
        const std::string_view name = path.substr(from, end == std::string_view::npos ? end : end - from);
        if (name.empty() || name == "." || name == "..") {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        from = end + 1;
    }
}

bool IsOutsideManifest(std::string_view relativePath) {
    // The comparison ignores case, as Windows does. The folder "logs" itself does not match, only
    // paths below it, so the walk tests the folder's name separately.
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
                       const std::function<void(const std::string&, const platform::FolderEntry&)>& visit,
                       const std::function<void(const std::string&, const platform::Error&)>& unreadable) {
    // An explicit stack of manifest paths takes the place of recursion; the empty path stands for
    // the backup folder itself.
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
        const std::string relative = std::move(folders.back());
        folders.pop_back();
        std::vector<platform::FolderEntry> entries;
        try {
            entries = files.listFolder(folder + ManifestPathToWindows(relative));
        } catch (const platform::Error& e) {
            // The backup folder itself is never handed to the callback: if it cannot be listed
            // there is nothing to walk, and the error is raised unless skipUnreadable is set.
            if (unreadable && !relative.empty()) {
                unreadable(relative, e);
                continue;
            }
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
            // The second test keeps the log folder from being entered at all, at the top level
            // only; a folder "logs" deeper down is part of the backup.
            if (IsOutsideManifest(path) ||
                (relative.empty() && platform::equalsNoCase(e.name, kLogsFolder))) {
                continue;
            }
            // A linked folder goes to visit like a file. Entering it could leave the backup or
            // loop forever.
            if (e.isFolder && (e.attributes & platform::kAttrReparsePoint) == 0) {
                below.push_back(path);
            } else {
                visit(path, e);
            }
        }
        // Pushed in reverse, so that the first name is popped first: with A and B below, A and
        // everything in it is done before B.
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

// Giving the same path twice does no harm, as the list is only searched for a path that covers a
// file.
void ManifestRecorder::wrote(std::string windowsPath) {
    written_.push_back(std::move(windowsPath));
}

void ManifestRecorder::missing(std::string part) {
    if (std::find(missing_.begin(), missing_.end(), part) == missing_.end()) {
        missing_.push_back(std::move(part));
    }
}

void ManifestRecorder::expect(std::string part, std::string windowsPath) {
    expected_.emplace_back(std::move(part), std::move(windowsPath));
}

std::vector<std::string> ManifestRecorder::missingParts(const platform::Paths& paths,
                                                        const std::string& target,
                                                        const std::vector<ManifestEntry>& entries) const {
    // Entry paths are relative to the target while expected paths are full, so both are brought to
    // the same key form before they are compared.
    std::vector<std::string> keys;
    for (const ManifestEntry& entry : entries) {
        keys.push_back(key(paths, target + ManifestPathToWindows(entry.path)));
    }
    // A scratch recorder, so that missing() drops duplicates without changing this one: a part
    // already recorded as failed and also found absent is named once.
    ManifestRecorder parts;
    parts.missing_ = missing_;
    for (const auto& [part, path] : expected_) {
        const std::string k = key(paths, path);
        // One listed file at or below the expected path is enough for the part to count as
        // present.
        if (std::none_of(keys.begin(), keys.end(), [&](const std::string& e) { return coveredBy(e, k); })) {
            parts.missing(part);
        }
    }
    return parts.missing_;
}

std::vector<ManifestEntry> ManifestRecorder::entries(platform::FileSystem& files,
                                                     const platform::Paths& paths, const std::string& target,
                                                     std::vector<platform::Error>* unlisted) const {
    std::map<std::string, const platform::CopiedFile*> copies;
    for (const auto& [destination, file] : copied_) {
        copies[key(paths, destination)] = &file;
    }
    std::vector<std::string> written;
    for (const std::string& path : written_) {
        written.push_back(key(paths, path));
    }

    // The key of a path below the target is made from the target's key and the names as listed, so
    // that a name Windows cannot hold still has one: a file the run did not write is passed over
    // whatever its name, and one it wrote is an error for it alone, the others still listed.
    std::string targetKey = key(paths, target);
    if (targetKey.back() != '\\') {
        targetKey += '\\';
    }
    const auto keyOf = [&](const std::string& path) {
        return targetKey + platform::toUpper(ManifestPathToWindows(path));
    };
    const auto isWritten = [&](const std::string& k) {
        return std::any_of(written.begin(), written.end(),
                           [&](const std::string& w) { return coveredBy(k, w); });
    };
    // Wraps the error with the path it concerns, keeping its number and context. Without a list to
    // collect it, the throw leaves the walk and ends the whole listing.
    const auto leaveOut = [&](const std::string& path, bool folder, const platform::Error& e) {
        const std::string windowsPath = target + ManifestPathToWindows(path);
        platform::Error named(e.number(), std::string(folder ? "The backup folder " : "The backup file ") +
                                              windowsPath +
                                              " could not be listed in the manifest: " + e.description());
        if (!e.context().empty()) {
            named.withContext(e.context());
        }
        if (unlisted == nullptr) {
            throw named;
        }
        unlisted->push_back(std::move(named));
    };
    std::vector<ManifestEntry> out;
    ForEachBackupFile(
        files, target, false,
        [&](const std::string& path, const platform::FolderEntry& e) {
            // Tested before any lookup, so that even a link below a folder given to wrote() is not
            // opened for hashing.
            if ((e.attributes & platform::kAttrReparsePoint) != 0) {
                return;
            }
            const std::string k = keyOf(path);
            ManifestEntry entry;
            entry.path = path;
            // The hash made during the copy counts only while the file on disk still has the
            // copied size. Otherwise the file must lie at or below a path given to wrote(), and is
            // then read again.
            if (auto it = copies.find(k); it != copies.end() && it->second->size == e.size) {
                entry.sha256 = it->second->sha256;
            } else if (isWritten(k)) {
                try {
                    entry.sha256 = HashFile(files, target + ManifestPathToWindows(path));
                } catch (const platform::Error& error) {
                    leaveOut(path, false, error);
                    // Only this file's line is given up; the walk goes on with the next one.
                    return;
                }
            } else {
                return;
            }
            out.push_back(std::move(entry));
        },
        [&](const std::string& path, const platform::Error& error) {
            const std::string k = keyOf(path);
            // A folder that is, or lies in, or holds something the run wrote.
            const bool holdsWritten =
                std::any_of(copies.begin(), copies.end(),
                            [&](const auto& copy) { return coveredBy(copy.first, k); }) ||
                std::any_of(written.begin(), written.end(),
                            [&](const std::string& w) { return coveredBy(w, k); });
            // An unlistable folder that has nothing to do with this run is no error, since nothing
            // in it would have been listed.
            if (isWritten(k) || holdsWritten) {
                leaveOut(path, true, error);
            }
        });
    // The walk hands out a folder's files before its subfolders, so "z.txt" would come before
    // "a/x" without this.
    std::sort(out.begin(), out.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    return out;
}

void ManifestRecorder::write(platform::FileSystem& files, const platform::Paths& paths,
                             const std::string& target, const std::string& logFile,
                             const std::string& writtenAt, int failedOperations,
                             const std::function<void(const platform::Error&)>& unlisted) const {
    Manifest manifest;
    std::vector<platform::Error> leftOut;
    // With a list to fill, a file that cannot be hashed does not stop the manifest.
    manifest.entries = entries(files, paths, target, &leftOut);
    for (const platform::Error& e : leftOut) {
        // The callback must be set, as an empty one throws as soon as something was left out.
        unlisted(e);
    }
    manifest.logFile = logFile;
    manifest.writtenAt = writtenAt;
    // Each line left out counts as a failure: 2 failed operations and 1 unreadable file give 3.
    manifest.failedOperations = failedOperations + static_cast<int>(leftOut.size());
    // Worked out from the entries really listed, so a part whose only file could not be hashed is
    // named missing too.
    manifest.missingParts = missingParts(paths, target, manifest.entries);

    const std::string path = target + kManifestFile;
    const std::string temporary = path + kTemporarySuffix;
    try {
        // The older manifest is touched only by the rename, after the new text is complete and
        // closed. The file object is local to this block and so is gone before the handler deletes
        // the temporary file.
        auto file = files.open(temporary, platform::OpenMode::Write);
        file->write(FormatManifest(manifest));
        file->close();
        files.replaceFile(temporary, path);
    } catch (const platform::Error& e) {
        // A failing clean-up must not replace the error that is being reported, so it is caught
        // and dropped here.
        try {
            if (files.fileExists(temporary)) {
                files.deleteFile(temporary, true);
            }
        } catch (const platform::Error&) {
            // The failure to report is the first one.
        }
        platform::Error named(e.number(),
                              "The backup manifest " + path + " could not be written: " + e.description());
        if (!e.context().empty()) {
            named.withContext(e.context());
        }
        throw named;
    }
}

platform::Sha256Digest HashFile(platform::FileSystem& files, const std::string& windowsPath) {
    platform::Sha256 sha;
    auto file = files.open(windowsPath, platform::OpenMode::Read);
    for (;;) {
        // An empty chunk marks the end of the file; a short one does not. An empty file gives the
        // digest of no bytes.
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
