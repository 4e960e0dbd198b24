#pragma once
// The manifest of a backup: "BackupManifest.sha256" in the target directory, one line per file the
// run wrote, in the format of sha256sum (64 lower-case hexadecimal digits, two blanks, the path
// relative to the target with "/" between folders), so that `sha256sum -c BackupManifest.sha256`
// run in the target checks it with standard tools. Comment lines ("#", which sha256sum passes over)
// name the run's log, the time the manifest was written and how many of the run's operations failed
// (what they would have written is not listed), then each part of the backup that the run failed to
// write ("# Missing: databases"). The backup logs, in the folder "logs", are records of the runs and
// not listed.
//
// The manifest vouches for itself: its last line ("# Entries: 53, sha256 <64 hex digits>") counts
// the entries and holds the SHA-256 of the missing-part lines and entry lines as written, each ended
// by a line feed. Without that line, with a count or digest that does not match, or with no entry at
// all, the manifest is damaged: a removed or emptied line, or a removed missing part, shows.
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

#include "platform/core/error.h"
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
    // The parts of the backup the run failed to write ("databases", "mailboxes", ...), as written.
    std::vector<std::string> missingParts;
    // Set by ParseManifest: why the manifest does not vouch for itself (no closing line, a count or
    // digest that does not match, no entry); empty when it does. FormatManifest ignores it.
    std::string damage;
};

// The manifest's text: the comment lines, a line per missing part, then one line per entry in the
// order given, then the closing line. A name holding a backslash or a line feed is written as
// sha256sum writes it (the line begins with "\", those characters escaped).
std::string FormatManifest(const Manifest& manifest);

// Reads a manifest's text. Comment lines and empty lines are skipped (the comments fill logFile,
// writtenAt, failedOperations and missingParts where they are recognised); lines in the binary form
// ("*" before the name) are taken too. Each line that is no manifest line, or whose path is not one
// a backup holds (see IsSafeManifestPath), is added to `badLines` as its number (1 for the first
// line). The closing line is checked against the lines above it and what fails is set in `damage`;
// an entry or missing part after the closing line is damage too.
Manifest ParseManifest(std::string_view text, std::vector<int>* badLines = nullptr);

// Whether `path` can name a file inside a backup folder and nothing else: folders joined by "/",
// none of them empty, "." or "..", and no name holding a backslash or a colon (so no drive, no
// root, no share, no stream of a file). A backup's own files never have other names: the host's
// names are Windows names.
bool IsSafeManifestPath(std::string_view path);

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
// A folder that cannot be listed raises platform::Error, or is passed over when `skipUnreadable`;
// with `unreadable`, a folder below `folder` that cannot be listed (a name Windows cannot hold
// among them) is handed to it under its manifest path, with the error, and passed over.
void ForEachBackupFile(
    platform::FileSystem& files, const std::string& folder, bool skipUnreadable,
    const std::function<void(const std::string& path, const platform::FolderEntry& entry)>& visit,
    const std::function<void(const std::string& path, const platform::Error& error)>& unreadable = {});

// Gathers what a run wrote and writes the manifest at its end.
class ManifestRecorder {
public:
    // A file copied into the target, with the hash the copy computed.
    void copied(const platform::CopiedFile& file);
    // A file or a folder (with everything in it) written into the target by other means; hashed when
    // the manifest is written. A path that does not exist then is left out.
    void wrote(std::string windowsPath);
    // A part of the backup the run failed to write; named once however often it is given.
    void missing(std::string part);
    // A file or folder of the target without which `part` is missing: when the manifest lists
    // nothing at or below it, the part is named missing.
    void expect(std::string part, std::string windowsPath);

    // Builds the manifest of `target` (a Windows path ending with a backslash) and writes it
    // atomically: into a temporary file beside it, flushed, then renamed over an older manifest.
    // Raises platform::Error (the file system's numbers, the description naming the manifest) when
    // it cannot be written; an older manifest then stays as it was and the temporary file is removed.
    // A file or folder of the run whose line cannot be made (see `entries`) costs only its own line:
    // its error goes to `unlisted` before the manifest is written, and counts as one more failed
    // operation in it.
    void write(platform::FileSystem& files, const platform::Paths& paths, const std::string& target,
               const std::string& logFile, const std::string& writtenAt, int failedOperations,
               const std::function<void(const platform::Error&)>& unlisted) const;

    // The entries `write` would list, sorted by path. A file the run wrote whose line cannot be made
    // (a name Windows cannot hold, on its way or its own: 52 "Bad file name or number"; a file that
    // cannot be read), and a folder below the target that holds what the run wrote and cannot be
    // listed, is left out and its error, naming it, added to `unlisted`; without `unlisted` the
    // first such error is raised. Files the run did not write are passed over whatever their names.
    std::vector<ManifestEntry> entries(platform::FileSystem& files, const platform::Paths& paths,
                                       const std::string& target,
                                       std::vector<platform::Error>* unlisted = nullptr) const;
    // The parts `write` would name missing, given the entries it lists, in the order they were met.
    std::vector<std::string> missingParts(const platform::Paths& paths, const std::string& target,
                                          const std::vector<ManifestEntry>& entries) const;

private:
    std::string key(const platform::Paths& paths, std::string_view windowsPath) const;

    // Copies by the upper-case full Windows path of the copy.
    std::map<std::string, platform::CopiedFile> copied_;
    std::vector<std::string> written_;
    std::vector<std::string> missing_;
    std::vector<std::pair<std::string, std::string>> expected_; // part, Windows path
};

// SHA-256 of a whole file, read once, streaming.
platform::Sha256Digest HashFile(platform::FileSystem& files, const std::string& windowsPath);

} // namespace ravenhold
