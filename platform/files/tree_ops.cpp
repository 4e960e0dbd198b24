#include "platform/files/tree_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/files/host_write.h"

namespace platform::files_detail {

namespace {

struct Entry {
    std::string name;
    ino_t inode = 0;
    unsigned char type = DT_UNKNOWN;
};

// The entries of an open folder (not "." and ".."), in inode order: reading files in the order of
// their inodes keeps the disk's reads close together, as cp and tar do.
std::vector<Entry> readEntries(int dir) {
    int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw errorFromErrno(errno, true);
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        int err = errno;
        ::close(fd);
        throw errorFromErrno(err, true);
    }
    std::vector<Entry> entries;
    errno = 0;
    while (const dirent* d = ::readdir(stream)) {
        std::string_view name = d->d_name;
        if (name != "." && name != "..") {
            entries.push_back({std::string(name), d->d_ino, d->d_type});
        }
    }
    int err = errno;
    ::closedir(stream);
    if (err != 0) {
        throw errorFromErrno(err, true);
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.inode < b.inode; });
    return entries;
}

void statAt(int dir, const std::string& name, struct stat& st) {
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        throw errorFromErrno(errno);
    }
}

UniqueFd openFolderAt(int dir, const std::string& name) {
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        throw errorFromErrno(errno, true);
    }
    return fd;
}

// Names already in a destination folder that is merged into, keyed by their lower-case form.
class ExistingNames {
public:
    ExistingNames(int dir, bool fresh) {
        if (!fresh) {
            for (auto& e : readEntries(dir)) {
                names_.emplace(toLower(e.name), std::move(e.name));
            }
        }
    }
    const std::string* find(const std::string& name) const {
        if (names_.empty()) {
            return nullptr;
        }
        auto it = names_.find(toLower(name));
        return it == names_.end() ? nullptr : &it->second;
    }

private:
    std::unordered_map<std::string, std::string> names_;
};

std::string childPath(const std::string& windowsPath, const std::string& name) {
    return Paths::withFinalBackslash(windowsPath) + name;
}

// The target of a link as the link spells it.
std::string linkText(int dir, const Entry& e, const struct stat& st) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = ::readlinkat(dir, e.name.c_str(), target.data(), target.size());
    if (n < 0) {
        throw errorFromErrno(errno);
    }
    target.resize(static_cast<std::size_t>(n));
    return target;
}

void copyLink(int srcDir, const Entry& e, const struct stat& st, int dstDir, const std::string* existing,
              bool overwrite) {
    const std::string target = linkText(srcDir, e, st);
    if (existing != nullptr) {
        struct stat dst {};
        statAt(dstDir, *existing, dst);
        if (!overwrite || S_ISDIR(dst.st_mode)) {
            raise(kFileAlreadyExists);
        }
        if (isReadOnly(dst) && !S_ISLNK(dst.st_mode)) {
            raise(kPermissionDenied);
        }
        if (::unlinkat(dstDir, existing->c_str(), 0) != 0) {
            throw errorFromErrno(errno);
        }
    }
    if (::symlinkat(target.c_str(), dstDir, e.name.c_str()) != 0) {
        throw errorFromErrno(errno);
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ::utimensat(dstDir, e.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The real host path of the entry `name` of the open folder `dir` (of the folder itself when `name`
// is empty), every link on the way resolved; nothing when it leads nowhere.
std::optional<std::string> realPathAt(int dir, const std::string& name) {
    std::string path = "/proc/self/fd/" + std::to_string(dir);
    if (!name.empty()) {
        path += "/" + name;
    }
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return std::nullopt;
    }
    std::string out(real);
    std::free(real);
    return out;
}

bool isBelow(const std::string& path, const std::string& root) {
    if (root.empty() || path.compare(0, root.size(), root) != 0) {
        return false;
    }
    return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

// Keeps a folder on the walk's path while a link-resolving copy is inside it.
class OnWalkPath {
public:
    OnWalkPath(CopyState& state, const struct stat& folder) : state_(state) {
        state_.walkPath.emplace_back(folder.st_dev, folder.st_ino);
    }
    ~OnWalkPath() { state_.walkPath.pop_back(); }
    OnWalkPath(const OnWalkPath&) = delete;
    OnWalkPath& operator=(const OnWalkPath&) = delete;

private:
    CopyState& state_;
};

// What a link leads to when it lies inside the tree being copied: the folder holding it, opened, its
// name there and its status.
struct LinkTarget {
    UniqueFd folder;
    std::string name;
    struct stat st {};
};

// The target of the link `e` of `srcDir` for a copy that resolves the links inside its tree. A link
// leading out of the tree, or nowhere, is reported to the observer and answers nothing, as does a
// link back to a folder the walk is inside of (its files are being copied already) and one to a
// pipe, socket or device (left out like the thing itself).
std::optional<LinkTarget> insideTarget(int srcDir, const Entry& e, const struct stat& linkSt,
                                       const std::string& linkWindowsPath, CopyState& state) {
    const std::optional<std::string> real = realPathAt(srcDir, e.name);
    LinkTarget target;
    if (!real || !isBelow(*real, state.treeRoot) || ::stat(real->c_str(), &target.st) != 0) {
        if (state.observer->skippedLink) {
            state.observer->skippedLink(linkWindowsPath, linkText(srcDir, e, linkSt));
        }
        return std::nullopt;
    }
    const auto onPath = std::find(state.walkPath.begin(), state.walkPath.end(),
                                  std::make_pair(target.st.st_dev, target.st.st_ino));
    if ((S_ISDIR(target.st.st_mode) && onPath != state.walkPath.end()) ||
        (!S_ISDIR(target.st.st_mode) && !S_ISREG(target.st.st_mode))) {
        return std::nullopt;
    }
    const std::size_t slash = real->rfind('/');
    const std::string parent = slash == 0 ? "/" : real->substr(0, slash);
    target.folder = UniqueFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!target.folder.valid()) {
        throw errorFromErrno(errno, true);
    }
    target.name = real->substr(slash + 1);
    return target;
}

} // namespace

void copyFolderMetadata(int srcDir, const struct stat& srcSt, int dstDir) {
    if (std::uint32_t stored = storedAttributes(srcDir); stored != 0) {
        storeAttributes(dstDir, stored);
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, srcSt.st_mtim};
    if (::fchmod(dstDir, ownerOnly(srcSt.st_mode)) != 0 || ::futimens(dstDir, times) != 0) {
        throw errorFromErrno(errno);
    }
}

void copyTreeContents(int srcDir, int dstDir, bool dstFresh, bool overwrite, const std::string& windowsPath,
                      const std::string& dstWindowsPath, CopyState& state) {
    const ExistingNames existingNames(dstDir, dstFresh);
    const bool observed = state.observer != nullptr && *state.observer;
    std::optional<OnWalkPath> top;
    if (state.resolvingLinks() && state.walkPath.empty()) {
        struct stat rootSt {};
        if (::fstat(srcDir, &rootSt) != 0) {
            throw errorFromErrno(errno);
        }
        // A tree whose real path cannot be told holds no link that leads inside it.
        state.treeRoot = realPathAt(srcDir, {}).value_or(std::string());
        top.emplace(state, rootSt);
    }
    for (const Entry& e : readEntries(srcDir)) {
        struct stat st {};
        statAt(srcDir, e.name, st);
        // The source read: the entry itself, or what a link inside the tree leads to.
        int from = srcDir;
        const std::string* fromName = &e.name;
        std::optional<LinkTarget> target;
        if (S_ISLNK(st.st_mode) && state.resolvingLinks()) {
            target = insideTarget(srcDir, e, st, childPath(windowsPath, e.name), state);
            if (!target) {
                continue;
            }
            st = target->st;
            from = target->folder.get();
            fromName = &target->name;
        }
        const std::string* existing = existingNames.find(e.name);
        if (S_ISREG(st.st_mode)) {
            bool replace = false;
            if (existing != nullptr) {
                struct stat dst {};
                statAt(dstDir, *existing, dst);
                if (S_ISDIR(dst.st_mode)) {
                    raise(kPermissionDenied);
                }
                if (!overwrite) {
                    raise(kFileAlreadyExists);
                }
                if (isReadOnly(dst) && S_ISREG(dst.st_mode)) {
                    raise(kPermissionDenied);
                }
                // A link in the destination is replaced by the file rather than written through.
                if (S_ISREG(dst.st_mode)) {
                    replace = true;
                } else if (::unlinkat(dstDir, existing->c_str(), 0) != 0) {
                    throw errorFromErrno(errno);
                }
            }
            const std::string& dstName = replace ? *existing : e.name;
            if (observed) {
                state.progress.currentFile = childPath(windowsPath, e.name);
            }
            if (state.hashing()) {
                state.currentDestination = childPath(dstWindowsPath, dstName);
            }
            copyRegularFile(from, fromName->c_str(), st, dstDir, dstName.c_str(), replace, state);
            ++state.progress.filesCopied;
            state.report();
        } else if (S_ISDIR(st.st_mode)) {
            UniqueFd src = openFolderAt(from, *fromName);
            std::optional<OnWalkPath> inside;
            if (state.resolvingLinks()) {
                inside.emplace(state, st);
            }
            bool fresh = existing == nullptr;
            if (!fresh) {
                struct stat dst {};
                statAt(dstDir, *existing, dst);
                if (S_ISREG(dst.st_mode)) {
                    raise(kFileAlreadyExists);
                }
                // A link in the folder's place (to a folder outside or not), a FIFO or a device: the
                // entry goes and a folder of our own takes its place, so nothing is merged into
                // what a link leads to.
                if (!S_ISDIR(dst.st_mode)) {
                    if (::unlinkat(dstDir, existing->c_str(), 0) != 0) {
                        throw errorFromErrno(errno);
                    }
                    fresh = true;
                }
            }
            if (fresh && ::mkdirat(dstDir, e.name.c_str(), kOwnerOnlyFolder) != 0) {
                throw errorFromErrno(errno, true);
            }
            UniqueFd dst = openFolderAt(dstDir, fresh ? e.name : *existing);
            copyTreeContents(src.get(), dst.get(), fresh, overwrite, childPath(windowsPath, e.name),
                             childPath(dstWindowsPath, fresh ? e.name : *existing), state);
            if (fresh) {
                copyFolderMetadata(src.get(), st, dst.get());
            }
        } else if (S_ISLNK(st.st_mode)) {
            copyLink(srcDir, e, st, dstDir, existing, overwrite);
        }
        // Sockets, pipes and devices have no Windows counterpart and are left out.
    }
}

void deleteTreeContents(int dir, bool force) {
    for (const Entry& e : readEntries(dir)) {
        struct stat st {};
        if (::fstatat(dir, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue; // removed by someone else meanwhile
            }
            throw errorFromErrno(errno);
        }
        if (S_ISDIR(st.st_mode)) {
            {
                UniqueFd child = openFolderAt(dir, e.name);
                deleteTreeContents(child.get(), force);
            }
            if (!force && isReadOnly(st)) {
                raise(kPermissionDenied);
            }
            if (::unlinkat(dir, e.name.c_str(), AT_REMOVEDIR) != 0) {
                throw errorFromErrno(errno);
            }
        } else {
            if (!force && S_ISREG(st.st_mode) && isReadOnly(st)) {
                raise(kPermissionDenied);
            }
            if (::unlinkat(dir, e.name.c_str(), 0) != 0 && errno != ENOENT) {
                throw errorFromErrno(errno);
            }
        }
    }
}

} // namespace platform::files_detail
