#include "platform/files/tree_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <vector>

#include "platform/core/error.h"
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
    std::string p = windowsPath;
    if (p.empty() || p.back() != '\\') {
        p.push_back('\\');
    }
    return p + name;
}

void copyLink(int srcDir, const Entry& e, const struct stat& st, int dstDir, const std::string* existing,
              bool overwrite) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = ::readlinkat(srcDir, e.name.c_str(), target.data(), target.size());
    if (n < 0) {
        throw errorFromErrno(errno);
    }
    target.resize(static_cast<std::size_t>(n));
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
    for (const Entry& e : readEntries(srcDir)) {
        struct stat st {};
        statAt(srcDir, e.name, st);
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
            copyRegularFile(srcDir, e.name.c_str(), st, dstDir, dstName.c_str(), replace, state);
            ++state.progress.filesCopied;
            state.report();
        } else if (S_ISDIR(st.st_mode)) {
            UniqueFd src = openFolderAt(srcDir, e.name);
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
