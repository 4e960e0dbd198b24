/*
 * Answers case-insensitive name lookups from kept folder listings that inotify events keep up to
 * date. A lookup identifies the folder by device and inode, applies the queued events, then
 * answers from the kept listing or reads the folder anew. listings_ and byWatch_ describe the same
 * set of watched folders and must change together. The private methods take no lock themselves:
 * they count on find holding it.
 */
#include "platform/core/folder_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Enough for the folders of one restore or backup; more are forgotten all at once.
constexpr std::size_t kMaxListings = 64;

// Only events that change the set of names, or end the folder's own identity, are asked for;
// writes to a file's contents leave a listing valid.
constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose every change passes through this kernel, so that a watch hears of it. A
// network file system changed from another host would leave a kept listing stale.
bool changesAreLocal(int fd) {
    struct statfs fsInfo {};
    if (::fstatfs(fd, &fsInfo) != 0) {
        // An unknown file system counts as not local, which costs a fresh listing at each lookup
        // but never a stale answer.
        return false;
    }
    switch (static_cast<unsigned long>(fsInfo.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// equal_range yields every spelling that differs only in case, such as "Log" and "LOG"; the loop
// then picks out the exact one, since both can exist in one host folder.
bool holdsExactly(const std::multiset<std::string, LessNoCase>& names, const std::string& name) {
    const auto [first, last] = names.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (*it == name) {
            return true;
        }
    }
    return false;
}

void eraseExactly(std::multiset<std::string, LessNoCase>& names, const std::string& name) {
    const auto [first, last] = names.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (*it == name) {
            names.erase(it);
            return;
        }
    }
}

} // namespace

FolderNames::~FolderNames() {
    if (inotify_ >= 0) {
        ::close(inotify_); // drops every watch
    }
}

std::optional<std::string> FolderNames::find(const std::filesystem::path& folder, const std::string& name) {
    const std::lock_guard lock(mutex_);
    struct stat st {};
    // The path is resolved at each call and the listing is found by inode, so two paths to one
    // folder share a listing.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    if (!inotifyTried_) {
        inotifyTried_ = true;
        // Tried once per object; after a failure inotify_ stays negative and nothing is kept.
        // Non-blocking mode matters because readChanges reads until the queue is empty, with the
        // lock held.
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    // After the folder's identity is known: a folder removed before that has been reported, so a
    // new folder that got its inode number is never answered from the old one's listing.
    readChanges();
    auto kept = listings_.find({st.st_dev, st.st_ino});
    if (kept == listings_.end()) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        struct stat opened {};
        Listing listing;
        if (::fstat(fd, &opened) == 0 && inotify_ >= 0 && changesAreLocal(fd)) {
            if (listings_.size() >= kMaxListings) {
                forgetAll();
            }
            // Watched before it is listed, so that no change made meanwhile goes unheard.
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            // Going through the open descriptor puts the watch on the very folder that is read
            // below, even if the path has come to name another one. A failure gives a negative
            // watch, and the listing is not kept.
            listing.watch = ::inotify_add_watch(inotify_, self.c_str(), kWatchMask);
        }
        // On success the stream owns fd and closedir closes it; on failure fd is still ours to
        // close, and the watch must go too, as no listing would refer to it.
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            if (listing.watch >= 0) {
                ::inotify_rm_watch(inotify_, listing.watch);
            }
            return std::nullopt;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view entryName = entry->d_name;
            if (entryName != "." && entryName != "..") {
                listing.names.emplace(entryName);
            }
        }
        ::closedir(dir);
        // Unwatched, the listing serves this one answer and is dropped.
        if (listing.watch < 0) {
            const auto found = listing.names.find(name);
            return found == listing.names.end() ? std::nullopt : std::optional<std::string>(*found);
        }
        // The key comes from the opened folder, not from the earlier stat, because the path may
        // have changed its target in between.
        const Key key{opened.st_dev, opened.st_ino};
        byWatch_[listing.watch] = key;
        kept = listings_.insert_or_assign(key, std::move(listing)).first;
    }
    const auto found = kept->second.names.find(name);
    return found == kept->second.names.end() ? std::nullopt : std::optional<std::string>(*found);
}

void FolderNames::readChanges() {
    if (inotify_ < 0) {
        return;
    }
    // Aligned for the cast to inotify_event below. One event needs at most 272 bytes (16 for the
    // header, 256 for a name with its terminator), so a read always has room for one.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // EAGAIN means the queue is empty. After another failure changes may have been missed,
            // so no listing is kept.
            if (n < 0 && errno != EAGAIN) {
                forgetAll();
            }
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Advanced before the event is handled, so that each continue below moves on to the
            // next event.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Must precede the lookup by watch: an overflow event carries the watch number -1 and
            // concerns all folders.
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                forgetAll();
                continue;
            }
            const auto watched = byWatch_.find(event->wd);
            // Events still queued for a watch that has been removed arrive here and are skipped.
            if (watched == byWatch_.end()) {
                continue;
            }
            if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
                forget(watched->second);
                continue;
            }
            auto& names = listings_[watched->second].names;
            const std::string changed = event->len > 0 ? std::string(event->name) : std::string();
            // A file created between setting the watch and reading the folder is both listed and
            // reported. Adding it twice would leave one copy behind after its deletion.
            if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && !holdsExactly(names, changed)) {
                names.insert(changed);
            } else if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
                eraseExactly(names, changed);
            }
        }
    }
}

void FolderNames::forget(const Key& key) {
    const auto it = listings_.find(key);
    if (it == listings_.end()) {
        return;
    }
    ::inotify_rm_watch(inotify_, it->second.watch);
    // When called from readChanges, key refers to the byWatch_ entry erased here, so it must not
    // be used from this point on.
    byWatch_.erase(it->second.watch);
    listings_.erase(it);
}

void FolderNames::forgetAll() {
    for (const auto& [key, listing] : listings_) {
        ::inotify_rm_watch(inotify_, listing.watch);
    }
    listings_.clear();
    byWatch_.clear();
}

} // namespace platform
