// The file system over the host: Windows paths resolved through the machine's Paths, Windows rules
// (letter case, read-only attribute, wildcards, the scripting file-system object's error numbers)
// enforced here, the work done with POSIX calls.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/files/filesystem.h"
#include "platform/files/host_io.h"
#include "platform/files/host_write.h"
#include "platform/files/open_file.h"
#include "platform/files/tree_ops.h"

namespace platform {

namespace fs = std::filesystem;
using namespace files_detail;

namespace {

bool endsWithSeparator(std::string_view path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

bool statHost(const fs::path& host, struct stat& st) {
    return ::stat(host.c_str(), &st) == 0;
}
bool lstatHost(const fs::path& host, struct stat& st) {
    return ::lstat(host.c_str(), &st) == 0;
}
bool sameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `noFollow`: a link in the folder's own place is refused rather than followed.
UniqueFd openFolder(const fs::path& host, bool noFollow = false) {
    UniqueFd fd(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0)));
    if (!fd.valid()) {
        throw errorFromErrno(errno, true);
    }
    return fd;
}

// True when `inner` is `outer` or lies inside it, after symbolic links are resolved.
bool isWithin(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    fs::path a = fs::weakly_canonical(inner, ec);
    fs::path b = fs::weakly_canonical(outer, ec);
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty()) {
            continue;
        }
        if (ai == a.end() || *ai != *bi) {
            return false;
        }
    }
    return true;
}

// A link's attributes as Windows gives a symbolic link's: a reparse point, and a directory when it
// leads to one. The host keeps no read-only bit or stored attributes on a link.
std::uint32_t linkAttributes(const fs::path& host) {
    struct stat target {};
    const bool folder = statHost(host, target) && S_ISDIR(target.st_mode);
    return kAttrReparsePoint | (folder ? std::uint32_t{kAttrDirectory} : std::uint32_t{0});
}

std::chrono::system_clock::time_point toTimePoint(const struct timespec& ts) {
    using namespace std::chrono;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

std::string joinWindows(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

class PosixFileSystem final : public FileSystem {
public:
    explicit PosixFileSystem(const Paths& paths) : paths_(paths) {}

    bool fileExists(std::string_view path) const override {
        struct stat st {};
        return existing(path, st) && S_ISREG(st.st_mode);
    }

    bool folderExists(std::string_view path) const override {
        struct stat st {};
        return existing(path, st) && S_ISDIR(st.st_mode);
    }

    void copyFile(std::string_view source, std::string_view destination, bool overwrite,
                  const CopyObserver& observer) override {
        copyEach(source, destination, false, observer,
                 [&](const fs::path& src, const std::string& srcWindows, const std::string& dstWindows,
                     CopyState& state) {
                     copyOneFile(src, srcWindows, paths_.toHost(dstWindows), dstWindows, overwrite, state);
                 });
    }

    void deleteFile(std::string_view path, bool force) override {
        if (Paths::hasWildcard(path)) {
            Matches m = matching(path, false);
            for (const auto& name : m.names) {
                deleteOneFile(m.folderHost / name, force);
            }
            return;
        }
        fs::path host = paths_.toHost(path);
        struct stat st {};
        if (!statHost(host, st) && !lstatHost(host, st)) {
            raiseFor(errno, host);
        }
        if (S_ISDIR(st.st_mode)) {
            raise(kFileNotFound);
        }
        deleteOneFile(host, force);
    }

    void createFolder(std::string_view path) override {
        fs::path host = paths_.toHost(path);
        struct stat st {};
        if (lstatHost(host, st)) {
            raise(kFileAlreadyExists);
        }
        if (::mkdir(host.c_str(), kOwnerOnlyFolder) != 0) {
            throw errorFromErrno(errno, true);
        }
    }

    void deleteFolder(std::string_view path, bool force) override {
        if (Paths::hasWildcard(path)) {
            Matches m = matching(path, true);
            for (const auto& name : m.names) {
                deleteOneFolder(m.folderHost / name, force);
            }
            return;
        }
        // A drive or share is not a folder that can go; the drive Z: that maps the whole host makes
        // this matter.
        if (Paths::parentFolderName(paths_.fullPath(path)).empty()) {
            raise(kPermissionDenied);
        }
        deleteOneFolder(paths_.toHost(path), force);
    }

    void copyFolder(std::string_view source, std::string_view destination, bool overwrite,
                    const CopyObserver& observer) override {
        copyEach(source, destination, true, observer,
                 [&](const fs::path& src, const std::string& srcWindows, const std::string& dstWindows,
                     CopyState& state) {
                     copyOneFolder(src, srcWindows, paths_.toHost(dstWindows), dstWindows, overwrite, state);
                 });
    }

    std::vector<FolderEntry> listFolder(std::string_view path) const override {
        fs::path host = paths_.toHost(path);
        struct stat st {};
        if (!statHost(host, st) || !S_ISDIR(st.st_mode)) {
            raise(kPathNotFound);
        }
        std::vector<FolderEntry> out;
        std::error_code ec;
        for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            struct stat est {};
            if (!lstatHost(p, est)) {
                continue; // gone meanwhile
            }
            FolderEntry e;
            e.name = p.filename().string();
            if (S_ISLNK(est.st_mode)) {
                e.attributes = linkAttributes(p);
                e.isFolder = (e.attributes & kAttrDirectory) != 0;
            } else if (S_ISREG(est.st_mode) || S_ISDIR(est.st_mode)) {
                e.isFolder = S_ISDIR(est.st_mode);
                e.attributes = attributesOf(est, storedAttributes(p.c_str()));
                e.size = e.isFolder ? 0 : static_cast<std::uint64_t>(est.st_size);
            } else {
                continue; // no Windows counterpart: a pipe, socket or device is no file to read
            }
            e.modified = toTimePoint(est.st_mtim);
            out.push_back(std::move(e));
        }
        if (ec) {
            throw errorFromErrno(ec.value(), true);
        }
        return out;
    }

    std::uint32_t attributes(std::string_view path) const override {
        fs::path host;
        struct stat st = existingOrRaise(path, host, false);
        if (S_ISLNK(st.st_mode)) {
            return linkAttributes(host);
        }
        return attributesOf(st, storedAttributes(host.c_str()));
    }

    void setAttributes(std::string_view path, std::uint32_t attributes) override {
        fs::path host;
        struct stat st = existingOrRaise(path, host, false);
        if (S_ISLNK(st.st_mode)) {
            raise(kPermissionDenied);
        }
        // The stored attributes first: a read-only file refuses them to anyone but root.
        storeAttributes(host.c_str(), attributes);
        mode_t mode = st.st_mode & 07777;
        mode_t wanted = (attributes & kAttrReadOnly) != 0 ? (mode & ~mode_t{S_IWUSR}) : (mode | S_IWUSR);
        if (wanted != mode && ::chmod(host.c_str(), wanted) != 0) {
            throw errorFromErrno(errno);
        }
    }

    std::chrono::system_clock::time_point modificationTime(std::string_view path) const override {
        fs::path host;
        return toTimePoint(existingOrRaise(path, host).st_mtim);
    }

    std::uint64_t fileSize(std::string_view path) const override {
        fs::path host;
        struct stat st = existingOrRaise(path, host);
        if (!S_ISREG(st.st_mode)) {
            raise(kFileNotFound);
        }
        return static_cast<std::uint64_t>(st.st_size);
    }

    void replaceFile(std::string_view source, std::string_view destination) override {
        fs::path src = paths_.toHost(source);
        struct stat st {};
        if (!lstatHost(src, st)) {
            raiseFor(errno, src);
        }
        if (!S_ISREG(st.st_mode)) {
            raise(kFileNotFound);
        }
        fs::path dst = paths_.toHost(destination);
        struct stat dstSt {};
        if (lstatHost(dst, dstSt) &&
            (S_ISDIR(dstSt.st_mode) || (S_ISREG(dstSt.st_mode) && isReadOnly(dstSt)))) {
            raise(kPermissionDenied);
        }
        {
            UniqueFd data(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (!data.valid() || ::fsync(data.get()) != 0) {
                throw errorFromErrno(errno);
            }
        }
        if (::rename(src.c_str(), dst.c_str()) != 0) {
            if (errno == EXDEV) {
                raise(kPermissionDenied);
            }
            raiseFor(errno, dst);
        }
        UniqueFd folder = openFolder(dst.parent_path());
        ::fsync(folder.get()); // the rename itself; a host that cannot sync a folder has made it already
    }

    void move(std::string_view source, std::string_view destination) override {
        fs::path src = paths_.toHost(source);
        struct stat st {};
        if (!lstatHost(src, st)) {
            raiseFor(errno, src);
        }
        fs::path dst;
        if (endsWithSeparator(destination)) {
            existingFolder(destination);
            dst = paths_.toHost(joinWindows(paths_.fullPath(destination), src.filename().string()));
        } else {
            dst = paths_.toHost(destination);
        }
        struct stat dstSt {};
        if (lstatHost(dst, dstSt)) {
            if (!sameInode(st, dstSt)) {
                raise(kFileAlreadyExists);
            }
            // The same entry under another letter case: a rename to the spelling asked for.
            dst = dst.parent_path() / Paths::fileName(paths_.fullPath(destination));
            if (dst == src) {
                return;
            }
        }
        if (S_ISDIR(st.st_mode) && isWithin(dst, src)) {
            raise(kPathFileAccessError);
        }
        if (renameNoReplace(src, dst)) {
            return;
        }
        if (errno != EXDEV) {
            throw errorFromErrno(errno, true);
        }
        moveAcrossDevices(src, st, dst);
    }

    std::unique_ptr<OpenFile> open(std::string_view path, OpenMode mode) override {
        fs::path host = paths_.toHost(path);
        struct stat st {};
        if (mode == OpenMode::Read) {
            if (!statHost(host, st)) {
                raiseFor(ENOENT, host);
            }
            if (S_ISDIR(st.st_mode)) {
                raise(kPathFileAccessError);
            }
            UniqueFd fd(::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
            if (!fd.valid()) {
                raiseFor(errno, host);
            }
            return makeOpenFile(std::move(fd));
        }
        // The entry itself decides, not what a link there leads to: a link is replaced, never
        // written through.
        const bool exists = lstatHost(host, st);
        if (exists && (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && isReadOnly(st)))) {
            raise(kPathFileAccessError);
        }
        const HostWrite how = mode == OpenMode::Write ? HostWrite::Truncate : HostWrite::Append;
        UniqueFd fd(openForWritingAt(AT_FDCWD, host.c_str(), how));
        if (!fd.valid()) {
            if (errno == EISDIR) {
                raise(kPathFileAccessError);
            }
            raiseFor(errno, host);
        }
        if (mode == OpenMode::Write) {
            keepOwnerOnly(fd.get());
        }
        return makeOpenFile(std::move(fd));
    }

private:
    struct Matches {
        fs::path folderHost;
        std::string folderWindows;
        std::vector<std::string> names; // as spelt on disk
    };

    // Files (or folders) of the path's folder whose names match its last component. 76 when the
    // folder is missing; when nothing matches, 53 for files and 76 for folders.
    Matches matching(std::string_view pattern, bool folders) const {
        std::string full = paths_.fullPath(pattern, true);
        Matches m;
        m.folderWindows = Paths::parentFolderName(full);
        std::string mask = Paths::fileName(full);
        m.folderHost = paths_.toHost(m.folderWindows);
        struct stat st {};
        if (!statHost(m.folderHost, st) || !S_ISDIR(st.st_mode)) {
            raise(kPathNotFound);
        }
        std::error_code ec;
        for (fs::directory_iterator it(m.folderHost, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            struct stat est {};
            if (Paths::matchesWildcard(name, mask) && statHost(it->path(), est) &&
                (folders ? S_ISDIR(est.st_mode) : S_ISREG(est.st_mode))) {
                m.names.push_back(std::move(name));
            }
        }
        if (ec) {
            throw errorFromErrno(ec.value(), true);
        }
        if (m.names.empty()) {
            raise(folders ? kPathNotFound : kFileNotFound);
        }
        return m;
    }

    bool existing(std::string_view path, struct stat& st) const {
        try {
            return statHost(paths_.toHost(path), st);
        } catch (const std::exception&) {
            return false;
        }
    }

    // The status of an existing path, of a final link itself unless `followLink`; 53 when missing.
    struct stat existingOrRaise(std::string_view path, fs::path& host, bool followLink = true) const {
        host = paths_.toHost(path);
        struct stat st {};
        if (!(followLink ? statHost(host, st) : lstatHost(host, st))) {
            raise(errno == ENOENT || errno == ENOTDIR ? kFileNotFound : errorFromErrno(errno).number());
        }
        return st;
    }

    // The host path of a destination folder that must exist: 76 otherwise.
    fs::path existingFolder(std::string_view path) const {
        fs::path host = paths_.toHost(path);
        struct stat st {};
        if (!statHost(host, st) || !S_ISDIR(st.st_mode)) {
            raise(kPathNotFound);
        }
        return host;
    }

    // One copy operation of files or folders: each match of a wildcard source into the destination
    // folder, or the one source to the destination (into it when it ends with a separator). A folder
    // source is checked before the destination. `copyOne(src, srcWindows, dstWindows, state)` copies
    // one; the copies still being hashed are settled before this returns.
    template <typename CopyOne>
    void copyEach(std::string_view source, std::string_view destination, bool folders,
                  const CopyObserver& observer, CopyOne copyOne) {
        CopyState state;
        state.observer = &observer;
        if (Paths::hasWildcard(source)) {
            Matches m = matching(source, folders);
            existingFolder(destination);
            const std::string destFolder = paths_.fullPath(destination);
            for (const auto& name : m.names) {
                copyOne(m.folderHost / name, joinWindows(m.folderWindows, name),
                        joinWindows(destFolder, name), state);
            }
        } else {
            fs::path src = paths_.toHost(source);
            struct stat st {};
            if (folders && (!statHost(src, st) || !S_ISDIR(st.st_mode))) {
                raise(kPathNotFound);
            }
            std::string dstWindows;
            if (endsWithSeparator(destination)) {
                existingFolder(destination);
                dstWindows = joinWindows(paths_.fullPath(destination), src.filename().string());
            } else {
                dstWindows = paths_.fullPath(destination);
            }
            copyOne(src, paths_.fullPath(source), dstWindows, state);
        }
        state.finish();
    }

    void copyOneFile(const fs::path& src, const std::string& srcWindows, const fs::path& dst,
                     const std::string& dstWindows, bool overwrite, CopyState& state) {
        struct stat st {};
        if (!statHost(src, st)) {
            raiseFor(errno, src);
        }
        if (S_ISDIR(st.st_mode)) {
            raise(kFileNotFound);
        }
        // The destination entry itself decides: a link there (to a file or a folder), a FIFO or a
        // device is something that exists, and with `overwrite` it is replaced by the copy.
        struct stat dstSt {};
        const bool present = lstatHost(dst, dstSt);
        if (present) {
            // A folder cannot be written over, nor a file over itself (the copy would empty it).
            if (S_ISDIR(dstSt.st_mode) || sameInode(st, dstSt)) {
                raise(kPermissionDenied);
            }
            if (!overwrite) {
                raise(kFileAlreadyExists);
            }
            if (S_ISREG(dstSt.st_mode) && isReadOnly(dstSt)) {
                raise(kPermissionDenied);
            }
        }
        const bool exists = present && S_ISREG(dstSt.st_mode);
        UniqueFd srcDir = openFolder(src.parent_path());
        UniqueFd dstDir = openFolder(dst.parent_path());
        state.progress.currentFile = srcWindows;
        state.currentDestination = dstWindows;
        copyRegularFile(srcDir.get(), src.filename().c_str(), st, dstDir.get(), dst.filename().c_str(),
                        exists, state);
        ++state.progress.filesCopied;
        state.report();
    }

    static void deleteOneFile(const fs::path& host, bool force) {
        struct stat st {};
        if (!lstatHost(host, st)) {
            raiseFor(errno, host);
        }
        if (!force && S_ISREG(st.st_mode) && isReadOnly(st)) {
            raise(kPermissionDenied);
        }
        if (::unlink(host.c_str()) != 0) {
            raiseFor(errno, host);
        }
    }

    static void deleteOneFolder(const fs::path& host, bool force) {
        struct stat st {};
        if (!lstatHost(host, st)) {
            raise(kPathNotFound);
        }
        if (S_ISLNK(st.st_mode)) {
            // A link to a folder goes, never what it points to.
            struct stat target {};
            if (!statHost(host, target) || !S_ISDIR(target.st_mode)) {
                raise(kPathNotFound);
            }
            if (::unlink(host.c_str()) != 0) {
                throw errorFromErrno(errno, true);
            }
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            raise(kPathNotFound);
        }
        {
            UniqueFd dir(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!dir.valid()) {
                throw errorFromErrno(errno, true);
            }
            deleteTreeContents(dir.get(), force);
        }
        if (!force && isReadOnly(st)) {
            raise(kPermissionDenied);
        }
        if (::rmdir(host.c_str()) != 0) {
            throw errorFromErrno(errno, true);
        }
    }

    static void copyOneFolder(const fs::path& src, const std::string& srcWindows, const fs::path& dst,
                              const std::string& dstWindows, bool overwrite, CopyState& state) {
        struct stat st {};
        if (!statHost(src, st) || !S_ISDIR(st.st_mode)) {
            raise(kPathNotFound);
        }
        // A folder copied into itself would never end.
        if (isWithin(dst, src)) {
            raise(kPermissionDenied);
        }
        struct stat dstSt {};
        bool fresh = !lstatHost(dst, dstSt);
        if (!fresh && S_ISREG(dstSt.st_mode)) {
            raise(kFileAlreadyExists);
        }
        UniqueFd srcDir = openFolder(src);
        if (!fresh && !S_ISDIR(dstSt.st_mode)) {
            // A link (to a folder or not), FIFO or device in the copy's place: the entry goes and the
            // copy takes its name; nothing is merged into what a link leads to.
            if (::unlink(dst.c_str()) != 0) {
                throw errorFromErrno(errno, true);
            }
            fresh = true;
        }
        if (fresh && ::mkdir(dst.c_str(), kOwnerOnlyFolder) != 0) {
            throw errorFromErrno(errno, true);
        }
        UniqueFd dstDir = openFolder(dst, true);
        copyTreeContents(srcDir.get(), dstDir.get(), fresh, overwrite, srcWindows, dstWindows, state);
        if (fresh) {
            copyFolderMetadata(srcDir.get(), st, dstDir.get());
        }
    }

    static bool renameNoReplace(const fs::path& src, const fs::path& dst) {
        if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno == EEXIST) {
            raise(kFileAlreadyExists);
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
            return false;
        }
        // A host file system without the no-replace rename; the existence test above must do.
        return ::rename(src.c_str(), dst.c_str()) == 0;
    }

    // A move between two host file systems: a copy that keeps everything, then the original removed.
    static void moveAcrossDevices(const fs::path& src, const struct stat& st, const fs::path& dst) {
        CopyState state;
        if (S_ISDIR(st.st_mode)) {
            copyOneFolder(src, {}, dst, {}, false, state);
            deleteOneFolder(src, true);
            return;
        }
        UniqueFd srcDir = openFolder(src.parent_path());
        UniqueFd dstDir = openFolder(dst.parent_path());
        copyRegularFile(srcDir.get(), src.filename().c_str(), st, dstDir.get(), dst.filename().c_str(), false,
                        state);
        if (::unlink(src.c_str()) != 0) {
            throw errorFromErrno(errno);
        }
    }

    const Paths& paths_;
};

// Names the paths of a failing call in the error's context: each Windows path as given, with the
// host path it stands for. The errors themselves are raised by the file system it wraps.
class PathNamingFileSystem final : public FileSystemWrapper {
public:
    PathNamingFileSystem(std::unique_ptr<FileSystem> target, const Paths& paths)
        : FileSystemWrapper(*target), owned_(std::move(target)), paths_(paths) {}

private:
    // "C:\a.txt (/machine/drive_c/a.txt)", the paths of a call joined by " -> ".
    std::string describe(std::initializer_list<std::string_view> windowsPaths) const {
        std::string text;
        for (std::string_view path : windowsPaths) {
            if (!text.empty()) {
                text += " -> ";
            }
            text += path;
            try {
                text += " (" + paths_.toHost(path, Paths::hasWildcard(path)).string() + ")";
            } catch (const Error&) {
                // A path with no host path: the Windows path alone.
            }
        }
        return text;
    }

    template <class Call>
    decltype(auto) naming(std::initializer_list<std::string_view> windowsPaths, Call call) const {
        return namingFailures([&] { return describe(windowsPaths); }, call);
    }

public:
    void copyFile(std::string_view s, std::string_view d, bool o, const CopyObserver& ob) override {
        naming({s, d}, [&] { target_.copyFile(s, d, o, ob); });
    }
    void deleteFile(std::string_view p, bool f) override {
        naming({p}, [&] { target_.deleteFile(p, f); });
    }
    void createFolder(std::string_view p) override {
        naming({p}, [&] { target_.createFolder(p); });
    }
    void deleteFolder(std::string_view p, bool f) override {
        naming({p}, [&] { target_.deleteFolder(p, f); });
    }
    void copyFolder(std::string_view s, std::string_view d, bool o, const CopyObserver& ob) override {
        naming({s, d}, [&] { target_.copyFolder(s, d, o, ob); });
    }
    std::vector<FolderEntry> listFolder(std::string_view p) const override {
        return naming({p}, [&] { return target_.listFolder(p); });
    }
    std::uint32_t attributes(std::string_view p) const override {
        return naming({p}, [&] { return target_.attributes(p); });
    }
    void setAttributes(std::string_view p, std::uint32_t a) override {
        naming({p}, [&] { target_.setAttributes(p, a); });
    }
    std::chrono::system_clock::time_point modificationTime(std::string_view p) const override {
        return naming({p}, [&] { return target_.modificationTime(p); });
    }
    std::uint64_t fileSize(std::string_view p) const override {
        return naming({p}, [&] { return target_.fileSize(p); });
    }
    void move(std::string_view s, std::string_view d) override {
        naming({s, d}, [&] { target_.move(s, d); });
    }
    void replaceFile(std::string_view s, std::string_view d) override {
        naming({s, d}, [&] { target_.replaceFile(s, d); });
    }
    std::unique_ptr<OpenFile> open(std::string_view p, OpenMode m) override {
        return naming({p}, [&] { return target_.open(p, m); });
    }

private:
    std::unique_ptr<FileSystem> owned_;
    const Paths& paths_;
};

} // namespace

std::unique_ptr<FileSystem> makePosixFileSystem(const Paths& paths) {
    return std::make_unique<PathNamingFileSystem>(std::make_unique<PosixFileSystem>(paths), paths);
}

} // namespace platform
