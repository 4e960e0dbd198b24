#pragma once
// The manifest of a backup: "BackupManifest.sha256" in the target directory, one line per file the
// run wrote, in the format of sha256sum (64 lower-case hexadecimal digits, two blanks, the path
// relative to the target with "/" between folders), so that `sha256sum -c BackupManifest.sha256`
// run in the target checks it with standard tools. Comment lines ("#") name the run's log, the time
// the manifest was written and how many of the run's operations failed (what they would have written
// is not listed). The backup logs, in the folder "logs", are records of the runs and not listed.
//
// The hashes of the files the run copies come from the copies themselves (CopyObserver::copied);
// the files written by other programs (the registry editor, the database service, the mailbox
// export, the certificate export) and the version file are read once more when the manifest is
// written. A file left in the target by an earlier run that this run did not write is not listed,
// nor is a symbolic link (it is not a file the run wrote, and what it leads to is never read).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/sha256.h"
#include "platform/files/filesystem.h"

namespace platform {
class Paths;
}

namespace ravenhold {

inline constexpr const char* kManifestFile = "BackupManifest.sha256";
// The folder of the backup logs inside the target (never listed).
inline constexpr const char* kLogsFolder = "logs";

struct ManifestEntry {
    std::string path; // relative to the target, "/" between folders, names as spelt on disk
    platform::Sha256Digest sha256{};
};

struct Manifest {
    std::vector<ManifestEntry> entries;
    std::string logFile;   // the run's log (Windows path)
    std::string writtenAt; // the time the manifest was written, in the machine's general date format
    int failedOperations = 0;
};

// The manifest's text: the comment lines, then one line per entry in the order given. A name holding
// a backslash or a line feed is written as sha256sum writes it (the line begins with "\", those
// characters escaped).
std::string FormatManifest(const Manifest& manifest);

// Reads a manifest's text. Comment lines and empty lines are skipped (the comments fill logFile,
// writtenAt and failedOperations where they are recognised); lines in the binary form ("*" before
// the name) are taken too. Each line that is no manifest line is added to `badLines` as its number
// (1 for the first line).
Manifest ParseManifest(std::string_view text, std::vector<int>* badLines = nullptr);

// Whether a path relative to the target belongs to no backup: the manifest itself, its temporary
// file while it is written, and everything in the folder of the logs.
bool IsOutsideManifest(std::string_view relativePath);

// A manifest path as a Windows path below its folder ("Stream Files/a.wav": "Stream Files\a.wav").
std::string ManifestPathToWindows(std::string_view relativePath);

// Hands every file below the backup folder `folder` (with its final backslash) that a manifest may
// list to `visit`, under its manifest path (names as spelt on disk), in name order, folder by
// folder; the manifest's own files and the logs are passed over. A symbolic link is handed to
// `visit` too, as an entry carrying platform::kAttrReparsePoint, and is never entered nor read
// through: the folder may hold links planted by anyone who can write it, to anywhere or to itself.
// A folder that cannot be listed raises platform::Error, or is passed over when `skipUnreadable`.
void ForEachBackupFile(
    platform::FileSystem& files, const std::string& folder, bool skipUnreadable,
    const std::function<void(const std::string& path, const platform::FolderEntry& entry)>& visit);

// Gathers what a run wrote and writes the manifest at its end.
class ManifestRecorder {
public:
    // A file copied into the target, with the hash the copy computed.
    void copied(const platform::CopiedFile& file);
    // A file or a folder (with everything in it) written into the target by other means; hashed when
    // the manifest is written. A path that does not exist then is left out.
    void wrote(std::string windowsPath);

    // Builds the manifest of `target` (a Windows path ending with a backslash) and writes it
    // atomically: into a temporary file beside it, flushed, then renamed over an older manifest.
    // Raises platform::Error (the file system's numbers) when it cannot be written; an older manifest
    // then stays as it was and the temporary file is removed.
    void write(platform::FileSystem& files, const platform::Paths& paths, const std::string& target,
               const std::string& logFile, const std::string& writtenAt, int failedOperations) const;

    // The entries `write` would list, sorted by path.
    std::vector<ManifestEntry> entries(platform::FileSystem& files, const platform::Paths& paths,
                                       const std::string& target) const;

private:
    std::string key(const platform::Paths& paths, std::string_view windowsPath) const;

    // Copies by the upper-case full Windows path of the copy.
    std::map<std::string, platform::CopiedFile> copied_;
    std::vector<std::string> written_;
};

// SHA-256 of a whole file, read once, streaming.
platform::Sha256Digest HashFile(platform::FileSystem& files, const std::string& windowsPath);

} // namespace ravenhold
