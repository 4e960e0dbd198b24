#pragma once
// The file system with Windows semantics, over the machine's drives. Every path argument is a
// Windows path (see Paths); letter case of existing names is ignored. Failures raise
// platform::Error with the numbers and texts of the Windows scripting file-system object:
//   53 "File not found"      a missing file, or a wildcard that matches nothing
//   76 "Path not found"      a missing folder (also the folder part of a file path), unmapped drive
//   58 "File already exists" creating something that exists, copying onto a file without overwrite
//   70 "Permission denied"   deleting or overwriting a read-only file without forcing; host refusal
//   61 "Disk full", 57 "Device I/O error", 52 "Bad file name or number" as their names say.
// The read-only attribute is the owner-write permission bit cleared; the layer enforces it itself,
// so behaviour is the same for root. Hidden, system and archive are kept in the extended attribute
// "user.DOSATTRIB" (hexadecimal text, as Wine writes it) where the host file system holds extended
// attributes, and are quietly absent where it does not.
// Symbolic links: a path named by the caller is followed for reading, except by attributes() and
// setAttributes(), which look at a final component that is a link itself. A link is reported as
// Windows reports one: with the attribute kAttrReparsePoint, plus kAttrDirectory (and, in a
// FolderEntry, isFolder) when it leads to a folder; its size is 0, and its time and other
// attributes are the link's own. A walk of a folder tree checks kAttrReparsePoint before it
// descends into a folder. Inside a folder tree that is copied or deleted a link is copied or deleted
// as a link, so nothing outside the tree is read or removed; a copy may ask instead for the links
// that lead inside the tree to be copied as what they lead to (CopyObserver::resolveLinksInside).
// What the layer writes is never written through a final link nor into a FIFO, socket or device (a
// folder the programs write to may be anyone's): where a file is created or overwritten (open for
// Write or Append, writeAll, the destination of copyFile, each file of copyFolder) such an entry is
// itself removed and a new regular file takes its name, so the call writes its file, nothing the
// entry led to is touched, and no call waits on a FIFO; replaceFile puts its file in the entry's
// place, and move refuses any entry in its destination's place (58). An entry that the rules below
// refuse to overwrite (58 without `overwrite`) is refused whatever it is. A link where copyFolder
// makes or merges a folder is replaced by a new folder, never merged into what it leads to.
// setAttributes on a link raises 70 and changes nothing.
// Access: a backup holds the host's secrets, so the layer gives group and others no access to what
// it writes: new files are 0600 (0400 read-only) and new folders 0700, a copy (file or folder) keeps
// only its source's owner bits, and a file opened for Write loses any access others had; a file
// opened for Append keeps its permissions.
//
// Threads: the file system keeps no state of its own, so calls may run on several threads at once while
// nobody changes the current directories of its Paths; an OpenFile is used by one thread at a time. The
// Paths given to makePosixFileSystem must outlive the file system; arguments are used only during the call
// (a CopyObserver during its copy).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/core/sha256.h"

namespace platform {

class Paths;

// File attributes with the values Windows gives them.
enum FileAttribute : std::uint32_t {
    kAttrNormal = 0,
    kAttrReadOnly = 1,
    kAttrHidden = 2,
    kAttrSystem = 4,
    kAttrDirectory = 16,
    kAttrArchive = 32,
    kAttrReparsePoint = 1024, // a symbolic link
};

struct FolderEntry {
    std::string name; // as spelt on disk
    bool isFolder = false;
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
};

// Progress of a long copy: what has been copied so far. Observers must be cheap; they are called
// after each file and at least every few megabytes within a large file.
struct CopyProgress {
    std::uint64_t bytesCopied = 0;
    std::uint64_t filesCopied = 0;
    std::string currentFile; // Windows path of the source being copied
};

// A file a copy has finished, with the SHA-256 of the bytes it wrote (the copy read back while it is
// fresh in memory; the source is read once).
struct CopiedFile {
    std::string destination; // Windows path of the copy, as the caller spelt it
    std::uint64_t size = 0;
    Sha256Digest sha256{};
};

// Follows one copy operation. `progress` is called as described above. When `copied` is set, each
// copy is hashed (on a second thread, overlapping the copying), and `copied` is called on the
// copying thread once a copy is complete and hashed: for each file the operation copied whole, in
// no particular order, before the operation returns or raises. A copy that fails, or whose hash
// fails, is removed and not reported. A callable taking a CopyProgress converts to an observer of
// progress alone.
//
// Links inside a folder copy: by default each is copied as a link. With `resolveLinksInside` a link
// whose target (all links on the way resolved) is the copied folder or lies below it is copied as
// what it leads to: a file as its bytes under the link's name (reported, hashed and observed like any
// copied file), a folder as a folder holding its files. A link to a folder on the walk's own path
// (one the copy is inside of, such as a link to ".") is not entered again: its files are copied
// already, under the folder it leads back to. A link to a pipe, socket or device is left out like
// the thing itself. Any other link, one leading out of the copied folder or nowhere, is left out of
// the copy (nothing it leads to is read) and handed to `skippedLink` with its Windows path and its
// target as the link spells it.
struct CopyObserver {
    std::function<void(const CopyProgress&)> progress;
    std::function<void(const CopiedFile&)> copied;
    bool resolveLinksInside = false;
    std::function<void(const std::string& link, const std::string& target)> skippedLink;

    CopyObserver() = default;
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, CopyObserver> &&
             std::is_invocable_v<F&, const CopyProgress&>) CopyObserver(F f)
        : progress(std::move(f)) {}

    void operator()(const CopyProgress& p) const {
        if (progress) {
            progress(p);
        }
    }
    explicit operator bool() const { return static_cast<bool>(progress) || static_cast<bool>(copied); }
};

// A file opened for reading or writing bytes. Errors raise platform::Error (57 or 61 on write).
class OpenFile {
public:
    virtual ~OpenFile() = default;
    virtual void write(std::string_view bytes) = 0;
    // Reads up to `max` bytes; an empty result at the end of the file.
    virtual std::string read(std::size_t max) = 0;
    // Pushes written data to the host file system (fdatasync is not implied).
    virtual void flush() = 0;
    // Closes; further calls raise 52. Destruction closes silently.
    virtual void close() = 0;
};

enum class OpenMode {
    Read,   // existing file; 53 when missing
    Write,  // create or truncate; 75 "Path/File access error" for a read-only file or a folder
    Append, // create or append;   75 for a read-only file or a folder
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // True for an existing file (not a folder) / folder. Never raises: a bad path answers false.
    virtual bool fileExists(std::string_view path) const = 0;
    virtual bool folderExists(std::string_view path) const = 0;

    // CopyFile: `source` may hold "*" or "?" in its last component; no match raises 53. When
    // `destination` ends with "\" (or a wildcard source is used) it is the folder that receives the
    // files under their own names; otherwise it is the new file's name. A missing destination
    // folder raises 76; an existing destination raises 58 unless `overwrite`; a read-only
    // destination raises 70 even with `overwrite`. Copies stream and keep the modification time
    // and the read-only attribute. A source that is a folder raises 53; a destination that is a
    // folder, or the source itself under another spelling, raises 70. A new file gets the spelling
    // given; an existing one replaced keeps its own. A copy that fails part-way is removed.
    virtual void copyFile(std::string_view source, std::string_view destination, bool overwrite,
                          const CopyObserver& observer = {}) = 0;

    // DeleteFile: wildcards allowed in the last component (no match: 53). A read-only file raises 70
    // unless `force`; with a wildcard the files before it stay deleted. A folder raises 53.
    virtual void deleteFile(std::string_view path, bool force) = 0;

    // CreateFolder: 58 when it exists, 76 when its parent does not.
    virtual void createFolder(std::string_view path) = 0;

    // DeleteFolder with all its contents: 76 when missing. Without `force` a read-only file or
    // folder inside raises 70; what was deleted before it stays deleted. Wildcards in the last
    // component delete every matching folder (no match: 76). A drive's or share's root raises 70.
    virtual void deleteFolder(std::string_view path, bool force) = 0;

    // CopyFolder: copies the folder `source` (76 when missing) recursively. When `destination` ends
    // with "\" the copy is made inside it under the source's name; otherwise `destination` is the
    // copy's name. An existing destination folder is merged into: existing files raise 58 unless
    // `overwrite`, read-only ones raise 70. Files keep their modification times and attributes.
    // The copy stops at the first failure. Wildcards in the source's last component copy every
    // matching folder into the folder `destination` (no match: 76). A destination that is a file
    // raises 58; one inside the source (or the source itself) raises 70.
    virtual void copyFolder(std::string_view source, std::string_view destination, bool overwrite,
                            const CopyObserver& observer = {}) = 0;

    // The files and folders directly inside a folder (not "." and ".."), in host order: 76 when
    // the folder is missing. A link among them carries kAttrReparsePoint (see above); pipes, sockets
    // and devices, which have no Windows counterpart, are not listed.
    virtual std::vector<FolderEntry> listFolder(std::string_view path) const = 0;

    // GetAttr / SetAttr. Setting supports the read-only bit; the others are kept as the host
    // allows (hidden, system, archive are remembered only where the host can hold them). 53 when
    // missing. A path whose last component is a link answers the link's attributes (kAttrReparsePoint,
    // with kAttrDirectory when it leads to a folder); setting the attributes of a link raises 70,
    // since the host keeps none on a link and the file it leads to is not changed through it.
    virtual std::uint32_t attributes(std::string_view path) const = 0;
    virtual void setAttributes(std::string_view path, std::uint32_t attributes) = 0;

    // FileDateTime: last-modification time; 53 when missing.
    virtual std::chrono::system_clock::time_point modificationTime(std::string_view path) const = 0;

    // File length in bytes; 53 when missing.
    virtual std::uint64_t fileSize(std::string_view path) const = 0;

    // Moves (renames) a file or folder; 58 when the destination exists, 53 when the source is
    // missing (76 when its folder is). Another spelling of the source's own name renames it to
    // that spelling. A destination ending with "\" is the folder that receives it. Moves between
    // host file systems copy and then delete.
    virtual void move(std::string_view source, std::string_view destination) = 0;

    // Puts the file `source` in the place of `destination` in one step, as a rename on one drive:
    // anyone who opens `destination` finds the old file or the complete new one, never a mix or
    // nothing. The source's data reaches the device before the rename, and the rename before the call
    // returns. 53 when the source is missing (76 when its folder is); 70 when the destination is a
    // read-only file or a folder, or lies on another host file system than the source.
    virtual void replaceFile(std::string_view source, std::string_view destination) = 0;

    virtual std::unique_ptr<OpenFile> open(std::string_view path, OpenMode mode) = 0;

    // Whole-file helpers for small files.
    std::string readAll(std::string_view path);
    void writeAll(std::string_view path, std::string_view bytes);
};

// The file system over the host, through the machine's paths.
std::unique_ptr<FileSystem> makePosixFileSystem(const Paths& paths);

// Forwards every call to another file system; tests derive from it to inject faults in one call.
class FileSystemWrapper : public FileSystem {
public:
    explicit FileSystemWrapper(FileSystem& target) : target_(target) {}
    bool fileExists(std::string_view p) const override { return target_.fileExists(p); }
    bool folderExists(std::string_view p) const override { return target_.folderExists(p); }
    void copyFile(std::string_view s, std::string_view d, bool o, const CopyObserver& ob = {}) override {
        target_.copyFile(s, d, o, ob);
    }
    void deleteFile(std::string_view p, bool f) override { target_.deleteFile(p, f); }
    void createFolder(std::string_view p) override { target_.createFolder(p); }
    void deleteFolder(std::string_view p, bool f) override { target_.deleteFolder(p, f); }
    void copyFolder(std::string_view s, std::string_view d, bool o, const CopyObserver& ob = {}) override {
        target_.copyFolder(s, d, o, ob);
    }
    std::vector<FolderEntry> listFolder(std::string_view p) const override { return target_.listFolder(p); }
    std::uint32_t attributes(std::string_view p) const override { return target_.attributes(p); }
    void setAttributes(std::string_view p, std::uint32_t a) override { target_.setAttributes(p, a); }
    std::chrono::system_clock::time_point modificationTime(std::string_view p) const override {
        return target_.modificationTime(p);
    }
    std::uint64_t fileSize(std::string_view p) const override { return target_.fileSize(p); }
    void move(std::string_view s, std::string_view d) override { target_.move(s, d); }
    void replaceFile(std::string_view s, std::string_view d) override { target_.replaceFile(s, d); }
    std::unique_ptr<OpenFile> open(std::string_view p, OpenMode m) override { return target_.open(p, m); }

protected:
    FileSystem& target_;
};

} // namespace platform
