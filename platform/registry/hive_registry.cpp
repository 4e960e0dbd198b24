// The HKEY_LOCAL_MACHINE hive kept as a text file in the registry editor's format.
//
// Readers take no lock: a save replaces the file by rename, so a reader opens either the old or the
// new hive, never a half-written one. Writers serialise on flock() of a lock file beside the hive,
// re-read the hive under the lock when it changed, apply the change and save before unlocking, so
// that two processes never lose each other's updates. The hive last read stays open: while its
// inode is held it cannot be reused, so "same inode, size, mtime and ctime" means "unchanged".

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/files/host_write.h"
#include "platform/registry/memory_registry.h"
#include "platform/registry/reg_file.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The error of the failed call on `file` (the hive, its lock or its temporary copy), naming it.
[[noreturn]] void raiseErrno(const fs::path& file) {
    throw errorFromErrno(errno, true).withContext(file.string());
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           sameTime(a.st_mtim, b.st_mtim) && sameTime(a.st_ctim, b.st_ctim);
}

std::string readAll(int fd, const fs::path& file) {
    std::string data;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            raiseErrno(file);
        }
        if (n == 0) {
            return data;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

void writeAll(int fd, const fs::path& file, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            raiseErrno(file);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// An exclusive flock() held for the life of the object.
class FileLock {
public:
    // Owner-only: whoever may open the lock file may take the lock and hold up every save.
    explicit FileLock(const fs::path& file)
        : fd_(openForWritingAt(AT_FDCWD, file.c_str(), HostWrite::Keep, kOwnerOnlyFile, true)) {
        if (!fd_) {
            raiseErrno(file);
        }
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                raiseErrno(file);
            }
        }
    }

private:
    Fd fd_; // closing it releases the lock
};

void appendNode(const MemoryRegistry::Node& node, const std::string& path, std::string& out) {
    out += '[' + path + "]\r\n";
    for (const RegValue& v : node.values) {
        out += formatRegValue(v);
    }
    out += "\r\n";
    for (const auto& child : node.children) {
        appendNode(*child, path + '\\' + child->name, out);
    }
}

// The hive's text: an export of all of HKEY_LOCAL_MACHINE in the order of creation, UTF-8.
std::string hiveText(const MemoryRegistry& tree) {
    std::string out(kRegHeader5);
    out += "\r\n\r\n";
    appendNode(tree.root(), std::string(kRootName), out);
    return out;
}

class HiveRegistry final : public Registry {
public:
    HiveRegistry(fs::path file, int ansiCodePage, HiveHooks hooks)
        : file_(std::move(file)), lockFile_(file_.string() + ".lock"), tempFile_(file_.string() + ".tmp"),
          codePage_(ansiCodePage), hooks_(std::move(hooks)) {}

    bool keyExists(std::string_view key) override {
        return read([&] { return tree_.keyExists(key); });
    }
    std::vector<std::string> subKeys(std::string_view key) override {
        return read([&] { return tree_.subKeys(key); });
    }
    std::vector<RegValue> values(std::string_view key) override {
        return read([&] { return tree_.values(key); });
    }
    std::optional<RegValue> value(std::string_view key, std::string_view name) override {
        return read([&] { return tree_.value(key, name); });
    }

    void createKey(std::string_view key) override {
        update([&](Registry& r) { r.createKey(key); });
    }
    void deleteKey(std::string_view key) override {
        update([&](Registry& r) { r.deleteKey(key); });
    }
    void setValue(std::string_view key, const RegValue& value) override {
        update([&](Registry& r) { r.setValue(key, value); });
    }
    void deleteValue(std::string_view key, std::string_view name) override {
        update([&](Registry& r) { r.deleteValue(key, name); });
    }

    void update(const std::function<void(Registry&)>& changes) override {
        std::lock_guard<std::mutex> guard(mutex_);
        std::error_code ec;
        fs::create_directories(file_.parent_path(), ec);
        FileLock lock(lockFile_);
        refresh();
        try {
            std::uint64_t before = tree_.changeCount();
            changes(tree_);
            if (tree_.changeCount() != before) {
                save();
            }
        } catch (...) {
            // The working copy may hold part of the change: read the hive afresh next time.
            forget();
            throw;
        }
    }

private:
    template <class F> std::invoke_result_t<F> read(F f) {
        std::lock_guard<std::mutex> guard(mutex_);
        refresh();
        return f();
    }

    void forget() {
        loaded_ = false;
        held_.reset();
        tree_.clear();
    }

    // Brings the working copy up to the hive on disk, reading it when it changed.
    void refresh() {
        struct stat st {};
        if (::stat(file_.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                raiseErrno(file_);
            }
            if (!loaded_ || held_) {
                // No hive (yet, or any more): an empty one.
                forget();
                loaded_ = true;
            }
            return;
        }
        if (loaded_ && held_ && sameFile(st, heldStat_)) {
            return;
        }
        load();
    }

    void load() {
        forget();
        Fd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            if (errno == ENOENT) { // replaced and removed between stat() and open()
                loaded_ = true;
                return;
            }
            raiseErrno(file_);
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            raiseErrno(file_);
        }
        std::string bytes = readAll(fd.get(), file_);
        MemoryRegistry tree;
        if (bytes.find_first_not_of(" \t\r\n") != std::string::npos) {
            try {
                RegFile file = parseRegFile(bytes, codePage_);
                applyRegFile(tree, file);
            } catch (const RegFileError& e) {
                throw Error(kRegistryCorrupt, standardDescription(kRegistryCorrupt) + " " + file_.string() +
                                                  ":" + std::to_string(e.line()) + ": " + e.reason())
                    .withContext(file_.string());
            }
        }
        tree_ = std::move(tree);
        held_ = std::move(fd);
        heldStat_ = st;
        loaded_ = true;
    }

    void save() {
        std::string text = hiveText(tree_);
        mode_t mode = 0644;
        struct stat old {};
        if (::stat(file_.c_str(), &old) == 0) {
            mode = old.st_mode & 07777;
        }
        Fd fd(openForWritingAt(AT_FDCWD, tempFile_.c_str(), HostWrite::Truncate, mode));
        if (!fd) {
            raiseErrno(tempFile_);
        }
        try {
            writeAll(fd.get(), tempFile_, text);
            if (::fsync(fd.get()) != 0) {
                raiseErrno(tempFile_);
            }
            if (hooks_.beforeReplace) {
                hooks_.beforeReplace();
            }
            if (::rename(tempFile_.c_str(), file_.c_str()) != 0) {
                raiseErrno(file_);
            }
        } catch (...) {
            ::unlink(tempFile_.c_str());
            throw;
        }
        // Make the rename itself durable.
        Fd dir(::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir) {
            ::fsync(dir.get());
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            raiseErrno(file_);
        }
        held_ = std::move(fd);
        heldStat_ = st;
    }

    fs::path file_;
    fs::path lockFile_;
    fs::path tempFile_;
    int codePage_;
    HiveHooks hooks_;

    std::mutex mutex_;
    MemoryRegistry tree_;
    bool loaded_ = false;
    Fd held_; // the hive file that tree_ was read from or saved to; closed when there is none
    struct stat heldStat_ {};
};

} // namespace

fs::path hiveFile(const MachineConfig& config) {
    return config.directory / "registry" / "HKEY_LOCAL_MACHINE.reg";
}

std::unique_ptr<Registry> makeHiveRegistry(const MachineConfig& config) {
    return makeHiveRegistry(hiveFile(config), config.ansiCodePage);
}

std::unique_ptr<Registry> makeHiveRegistry(const fs::path& file, int ansiCodePage, HiveHooks hooks) {
    return std::make_unique<HiveRegistry>(file, ansiCodePage, std::move(hooks));
}

} // namespace platform
