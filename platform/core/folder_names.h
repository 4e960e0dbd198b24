#pragma once
// The names of host folders for lookups without regard to letter case (Paths::toHost), each folder
// listed once rather than at every name that is not spelt as on disk. A folder's listing is kept
// only while an inotify watch on it reports every change made to it since, by this process or any
// other, and those reports are read before each answer: an answer is as fresh as a new listing.
// Where no watch can be set (no inotify, its limits reached, a file system whose changes may come
// from elsewhere, such as a network share), the folder is listed at each lookup.
//
// Threads: any; one lock guards the listings.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/core/text.h"

namespace platform {

class FolderNames {
public:
    FolderNames() = default;
    ~FolderNames();
    FolderNames(const FolderNames&) = delete;
    FolderNames& operator=(const FolderNames&) = delete;

    // The name of an entry of the host folder `folder` that equals `name` without regard to letter
    // case (the first listed when several do); nullopt when none does or the folder cannot be
    // listed. Never raises. The exact spelling is the caller's to try first.
    std::optional<std::string> find(const std::filesystem::path& folder, const std::string& name);

private:
    using Key = std::pair<dev_t, ino_t>;
    struct Listing {
        int watch = -1;
        std::multiset<std::string, LessNoCase> names;
    };

    // Applies the changes reported since the last call; forgets every listing when reports were lost.
    void readChanges();
    void forget(const Key& key);
    void forgetAll();

    std::mutex mutex_;
    int inotify_ = -1;
    bool inotifyTried_ = false;
    std::map<Key, Listing> listings_;
    std::map<int, Key> byWatch_;
};

} // namespace platform
