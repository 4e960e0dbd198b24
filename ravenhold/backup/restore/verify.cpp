/*
 * Streams each file the manifest lists through SHA-256 and turns the findings into counts, report
 * lines and an exit code. VerifyBackupFolder takes each entry through a link test, an open, a hash
 * and, for the two database files, a backup-set check, and leaves the entry at the first that
 * fails, so one entry adds at most one to the missing or changed count. The paths gathered on the
 * way let the folder walk pick out what the manifest does not name, so the walk has to follow the
 * loop. The exit code is set last, and the summary is worded from it.
 */
#include "ravenhold/backup/restore/verify.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/core/sha256.h"
#include "platform/core/text.h"
#include "platform/files/filesystem.h"
#include "platform/sql/backup_format.h"
#include "ravenhold/backup/manifest.h"
#include "ravenhold/backup/sql_backup.h"

namespace ravenhold {

namespace {

// 262144 bytes at a time, so that memory use does not grow with the size of a database backup.
constexpr std::size_t kReadSize = std::size_t{256} << 10;

// The whole relative path is compared, so a file of the same name in a subfolder gets the hash
// check alone. Letter case is ignored because a two-hop backup leaves the files under the move's
// spelling.
bool isDatabaseBackup(std::string_view path) {
    return platform::equalsNoCase(path, kKovraDBBackupFile) ||
           platform::equalsNoCase(path, kReportDBBackupFile);
}

// What is wrong with the backup sets of a database backup file; empty when they are sound or the
// file is no backup of the embedded service (a SQL Server backup carries no checksums of ours).
std::string setProblem(const platform::sql::BackupSetStreamCheck::Result& r) {
    if (r.notBackupFile) {
        return {};
    }
    // The first problem found is the one returned, and faults inside a set come before those of
    // the file's end.
    for (const platform::sql::BackupSetInfo& set : r.sets) {
        const std::string name =
            "backup set " + std::to_string(set.number) + " (" + set.header.database + ")";
        if (!set.header.complete) {
            return name + " is incomplete";
        }
        if (!set.checksumOk) {
            return name + " does not match its checksum";
        }
    }
    if (r.endsEarly) {
        return "the file ends inside a backup set";
    }
    if (r.trailingGarbage) {
        return "bytes that are no backup set follow the last set";
    }
    return {};
}

// Whether the listed `path` of `folder` passes through a symbolic link: is one, or lies in a folder
// that is one. `linkFolders` remembers the answer for each folder on the way, so that a folder of many
// files is looked at once. A path that is not there passes through no link.
bool throughLink(platform::FileSystem& files, const std::string& folder, const std::string& path,
                 std::map<std::string, bool, platform::LessNoCase>& linkFolders) {
    // A path whose attributes cannot be read counts as no link; an absent file thus goes on to the
    // open step and is reported as missing, not as changed.
    const auto isLink = [&](const std::string& relative) {
        try {
            return (files.attributes(folder + ManifestPathToWindows(relative)) &
                    platform::kAttrReparsePoint) != 0;
        } catch (const platform::Error&) {
            return false;
        }
    };
    // Goes from the outermost folder inwards: "a/b/c.txt" tests "a", then "a/b", and the whole
    // path after the loop. Stopping at the first link keeps the later lookups from going through
    // it.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string above = path.substr(0, slash);
        auto known = linkFolders.find(above);
        if (known == linkFolders.end()) {
            known = linkFolders.emplace(above, isLink(above)).first;
        }
        if (known->second) {
            return true;
        }
    }
    return isLink(path);
}

} // namespace

std::string VerifyOutcome::summary(const std::string& folder) const {
    if (exitCode == kVerifyNotABackup) {
        return folder + ": not a backup folder (no " + kManifestFile + ")";
    }
    // A backup whose files are all sound but which lacks parts is incomplete rather than damaged:
    // nothing in it changed, something was never in it.
    const char* state = exitCode == kVerifyWhole ? "whole" : onlyPartsMissing() ? "incomplete" : "damaged";
    // Counts of zero are left out, so a result may read "whole, 12 files listed" or "damaged, 12
    // files listed, 1 missing, 2 changed".
    std::string text = folder + ": " + state + ", " + std::to_string(listed) + " files listed";
    if (missing > 0) {
        text += ", " + std::to_string(missing) + " missing";
    }
    if (changed > 0) {
        text += ", " + std::to_string(changed) + " changed";
    }
    if (badLines > 0) {
        text += ", " + std::to_string(badLines) + " bad manifest lines";
    }
    if (!manifestDamage.empty()) {
        text += ", the manifest is damaged";
    }
    if (!missingParts.empty()) {
        text += ", " + std::to_string(missingParts.size()) + " parts missing";
    }
    // This count and the next can also follow "whole", since neither affects the exit code.
    if (unlisted > 0) {
        text += ", " + std::to_string(unlisted) + " unlisted";
    }
    if (links > 0) {
        text += ", " + std::to_string(links) + " links";
    }
    return text;
}

// Unlisted files and links are left out of the test, so their presence does not turn "incomplete"
// into "damaged".
bool VerifyOutcome::onlyPartsMissing() const {
    return exitCode == kVerifyDamaged && !missingParts.empty() && missing == 0 && changed == 0 &&
           badLines == 0 && manifestDamage.empty();
}

VerifyOutcome VerifyBackupFolder(platform::FileSystem& files, const std::string& folderPath,
                                 const std::function<void(const std::string&)>& report) {
    VerifyOutcome outcome;
    const std::string folder = platform::Paths::withFinalBackslash(folderPath);
    // The outcome starts out as kVerifyNotABackup, so returning it untouched here gives exit code
    // 2.
    if (!files.folderExists(folder) || !files.fileExists(folder + kManifestFile)) {
        return outcome;
    }
    std::vector<int> badLines;
    Manifest manifest;
    try {
        manifest = ParseManifest(files.readAll(folder + kManifestFile), &badLines);
    } catch (const platform::Error&) {
        // A manifest that is there but cannot be read ends the same way, before any line is
        // reported.
        return outcome;
    }
    for (int line : badLines) {
        report("bad manifest line " + std::to_string(line));
    }
    // Neither bad lines nor a damaged manifest stop the check; the entries that could be parsed
    // are still verified.
    outcome.badLines = badLines.size();
    outcome.listed = manifest.entries.size();
    outcome.manifestDamage = manifest.damage;
    if (!manifest.damage.empty()) {
        report("damaged manifest: " + manifest.damage);
    }
    outcome.missingParts = manifest.missingParts;
    for (const std::string& part : manifest.missingParts) {
        report("missing part: " + part);
    }

    // Compared without letter case, as the folder may spell a path differently from the manifest.
    // Each entry goes in before its checks, so a file found changed is not reported again as
    // unlisted.
    std::set<std::string, platform::LessNoCase> listed;
    std::map<std::string, bool, platform::LessNoCase> linkFolders;
    for (const ManifestEntry& entry : manifest.entries) {
        listed.insert(entry.path);
        const std::string path = folder + ManifestPathToWindows(entry.path);
        // Must come before the open, which could otherwise read and hash what the link leads to.
        if (throughLink(files, folder, entry.path, linkFolders)) {
            ++outcome.changed;
            outcome.problems.push_back(entry.path);
            report("changed: " + entry.path);
            continue;
        }
        std::unique_ptr<platform::OpenFile> file;
        try {
            if (!files.fileExists(path)) {
                // Sends an absent file to the same handler as one that cannot be opened, so both
                // count as missing.
                throw platform::Error(platform::kFileNotFound);
            }
            file = files.open(path, platform::OpenMode::Read);
        } catch (const platform::Error&) {
            ++outcome.missing;
            outcome.problems.push_back(entry.path);
            report("missing: " + entry.path);
            continue;
        }
        platform::Sha256 sha;
        std::unique_ptr<platform::sql::BackupSetStreamCheck> sets;
        if (isDatabaseBackup(entry.path)) {
            sets = std::make_unique<platform::sql::BackupSetStreamCheck>();
        }
        bool readable = true;
        try {
            for (;;) {
                const std::string chunk = file->read(kReadSize);
                if (chunk.empty()) {
                    break;
                }
                outcome.bytesRead += chunk.size();
                sha.update(chunk);
                if (sets) {
                    sets->update(chunk);
                }
            }
        } catch (const platform::Error&) {
            // The file did open, so a read that fails part way counts as changed rather than
            // missing. The chunks read before it stay in bytesRead.
            readable = false;
        }
        if (!readable || sha.finish() != entry.sha256) {
            ++outcome.changed;
            outcome.problems.push_back(entry.path);
            report("changed: " + entry.path);
            continue;
        }
        // A matching hash shows only that the file is as the manifest recorded it. A backup that
        // was already faulty when it was hashed would match too, and its own set checksums can
        // still reveal that.
        if (sets) {
            if (const std::string problem = setProblem(sets->finish()); !problem.empty()) {
                // Shares the changed counter, so a "damaged:" line appears in the summary as "1
                // changed".
                ++outcome.changed;
                outcome.problems.push_back(entry.path);
                report("damaged: " + entry.path + ": " + problem);
            }
        }
    }

    // Files that the manifest does not name, by listing alone.
    ForEachBackupFile(files, folder, true, [&](const std::string& path, const platform::FolderEntry& e) {
        if ((e.attributes & platform::kAttrReparsePoint) != 0) {
            // A listed link was already reported as changed in the loop above and gets no second
            // line here.
            if (!listed.contains(path)) {
                ++outcome.links;
                report("link: " + path);
            }
        } else if (!listed.contains(path)) {
            ++outcome.unlisted;
            report("unlisted: " + path);
        }
    });

    // One missing part is enough: with 12 sound files and one part missing the exit code is 1, and
    // the summary says "incomplete".
    const bool damaged = outcome.missing > 0 || outcome.changed > 0 || outcome.badLines > 0 ||
                         !outcome.manifestDamage.empty() || !outcome.missingParts.empty();
    outcome.exitCode = damaged ? kVerifyDamaged : kVerifyWhole;
    return outcome;
}

} // namespace ravenhold
