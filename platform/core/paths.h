#pragma once
// Windows paths over the host file system. Inside the programs every path is a Windows path
// ("D:\Backup\", "\\server\share\x"); this class turns one into a host path at the boundary and back:
// the drive letter through the machine's drive map, UNC names through its share table, and each
// existing component matched without regard to letter case (new components are kept as spelt). A name
// spelt as on disk costs one lstat; for another spelling the folder is searched in its listing, which
// is kept while the host reports every change to the folder (FolderNames), so that the answer is the
// folder's state at the call, changes by other processes included.
//
// Threads: const calls may run on several threads at once; changeDrive and changeDirectory must not run
// beside any other call. The MachineConfig given to the constructor must outlive the Paths; other arguments
// are used only during the call.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/machine_config.h"

namespace platform {

class FolderNames;

class Paths {
public:
    // `programHostDir` is the host directory of the running executable (the program folder).
    Paths(const MachineConfig& config, std::filesystem::path programHostDir);
    virtual ~Paths() = default;

    // --- Pure Windows path text -------------------------------------------------------------
    static bool isUnc(std::string_view path);
    // The drive letter (upper case) of "X:..." paths.
    static std::optional<char> driveOf(std::string_view path);
    // True when the last component contains "*" or "?".
    static bool hasWildcard(std::string_view path);
    // The parent folder's name as the file-system object gives it: "C:\A\B\f.exe" -> "C:\A\B",
    // "C:\A" -> "C:\", "C:\" -> "", "A\B" -> "A", "f.exe" -> "". A trailing backslash is ignored.
    static std::string parentFolderName(std::string_view path);
    // The last component ("C:\A\b.txt" -> "b.txt").
    static std::string fileName(std::string_view path);
    // The folder path with one final backslash added when it has none ("C:\A" -> "C:\A\"; "" ->
    // "\"), ready for a name to be appended.
    static std::string withFinalBackslash(std::string folder);
    // Whether `name` can name a file or folder on Windows: not empty; none of \ / : * ? " < > | nor
    // a control character; no final dot or blank; and no device name (CON, PRN, AUX, NUL, COM1 to
    // COM9, LPT1 to LPT9, letter case ignored), also not with an extension ("nul.txt", "Com1 .log"):
    // Windows opens the device for such a name, not a file.
    static bool isFileName(std::string_view name);
    // Whether `name` matches a Windows wildcard pattern ("*", "?"; "*.TWD"), without regard to case.
    static bool matchesWildcard(std::string_view name, std::string_view pattern);

    // --- Machine-dependent -------------------------------------------------------------------
    // The absolute form of a Windows path: "/" read as "\", "." and ".." resolved, a relative path
    // or a drive-relative path ("C:x", "\x") taken against the current directory. Raises 52
    // "Bad file name or number" for an empty path or one holding a character Windows forbids in
    // names (< > | " and control characters; "*" and "?" only with `allowWildcards` in the last
    // component).
    virtual std::string fullPath(std::string_view path, bool allowWildcards = false) const;

    // The host path of a Windows path (see fullPath), existing components matched without regard
    // to case. Raises 76 "Path not found" for a drive that is not mapped or an unmapped share.
    virtual std::filesystem::path toHost(std::string_view path, bool allowWildcards = false) const;

    // How the places that two Windows paths name lie to each other on the host: the same place,
    // `a` inside `b`, `a` containing `b`, or apart. Letter case, the drive and share maps, "." and
    // "..", and symbolic links in the parts that exist are resolved first, so two spellings of one
    // folder are the same place. Never raises: a path that cannot be mapped lies apart from all.
    enum class Overlap { Apart, Same, Inside, Contains };
    virtual Overlap overlap(std::string_view a, std::string_view b) const;

    // The Windows name of a host path through the longest mapped prefix (drives and shares);
    // nullopt when no mapping covers it.
    virtual std::optional<std::string> toWindows(const std::filesystem::path& hostPath) const;

    // The program folder as a Windows path, without a final backslash unless it is a drive's root
    // ("C:\Program Files\Ravenhold", "C:\"), and its host path.
    virtual std::string programFolder() const;
    const std::filesystem::path& programFolderHost() const { return programHost_; }

    // The current drive (initially that of the process's host working directory, else C) and the
    // current directory of a drive (initially its root), as Windows paths without a final
    // backslash unless at a root.
    char currentDrive() const { return currentDrive_; }
    std::string currentDirectory() const { return currentDirectory(currentDrive_); }
    std::string currentDirectory(char drive) const;

    // ChDrive: raises 68 "Device unavailable" for a drive that is not mapped.
    virtual void changeDrive(char drive);
    // ChDir: sets the current directory of the path's drive (not the current drive). Raises 76
    // "Path not found" when it is not an existing folder.
    virtual void changeDirectory(std::string_view path);

    const MachineConfig& config() const { return config_; }

private:
    const MachineConfig& config_;
    std::filesystem::path programHost_;
    char currentDrive_ = 'C';
    std::map<char, std::string> currentDirs_;
    // Shared by copies of this object; guarded inside.
    std::shared_ptr<FolderNames> folderNames_;
};

// The host directory of the running executable (/proc/self/exe).
std::filesystem::path runningProgramDirectory();
// The running executable's file name without its extension ("Ravenhold" for Ravenhold.exe); empty
// when it cannot be found out.
std::string runningProgramBaseName();

} // namespace platform
