#pragma once
// Checks a backup folder against its manifest (BackupManifest.sha256): every listed file is read
// once, streaming, and its SHA-256 compared; the database backup files of the embedded database
// service are checked against their own backup-set checksums in the same pass. The folder is then
// listed (not read) for files the manifest does not name. Findings are reported one line each as
// they are found:
//
//   missing: <path>                 a listed file that is not there (or cannot be read)
//   changed: <path>                 a listed file whose contents differ
//   damaged: <path>: <what>         a database backup file whose own checksums or structure fail
//   unlisted: <path>                a file of the folder that the manifest does not name
//   link: <path>                    a symbolic link in the folder that the manifest does not name
//   bad manifest line <n>           a line of the manifest that is no manifest line
//   damaged manifest: <what>        the manifest does not vouch for itself (see manifest.h): no
//                                   closing line, a count or digest that does not match, no entry
//   missing part: <part>            a part of the backup that the run failed to write
//
// Paths are relative to the folder, "/" between folders, as the manifest spells them. The logs
// (folder "logs") are never listed and never reported as unlisted. An unlisted file does not make
// the backup damaged: nothing of it is restored. A missing part makes it damaged, though every
// listed file be sound: the backup lacks what a whole one holds.
//
// A run never writes a symbolic link into the folder, so every link there was put there by someone
// else. Links are never followed nor read through: a listed file that is a link, or lies in a folder
// that is one, is reported as changed (what stands there is not the file the run wrote); an unlisted
// link gets a "link:" line of its own, names no file of the backup and, like an unlisted file, does
// not make the backup damaged. A link to the folder itself (a cycle) is one such line.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class FileSystem;
}

namespace ravenhold {

enum VerifyExitCode : int {
    kVerifyWhole = 0,      // every listed file is there and unchanged
    kVerifyDamaged = 1,    // something listed is missing, changed or damaged, the manifest is
                           // damaged, or a part of the backup is missing
    kVerifyNotABackup = 2, // no such folder, or no manifest in it
};

struct VerifyOutcome {
    int exitCode = kVerifyNotABackup;
    std::size_t listed = 0; // files the manifest names
    std::size_t missing = 0;
    std::size_t changed = 0; // changed or damaged
    std::size_t unlisted = 0;
    std::size_t links = 0; // unlisted symbolic links
    std::size_t badLines = 0;
    std::uint64_t bytesRead = 0;
    std::vector<std::string> problems;     // the paths found missing, changed or damaged
    std::string manifestDamage;            // why the manifest does not vouch for itself; empty: it does
    std::vector<std::string> missingParts; // the parts the manifest names missing
    // Whether the only damage is parts missing: every listed file sound, the manifest whole.
    bool onlyPartsMissing() const;
    // A summary line for the end of the report.
    std::string summary(const std::string& folder) const;
};

// Verifies `folder` (a Windows path, with or without its final backslash). `report` receives each
// finding line as it is found.
VerifyOutcome VerifyBackupFolder(platform::FileSystem& files, const std::string& folder,
                                 const std::function<void(const std::string&)>& report);

} // namespace ravenhold
