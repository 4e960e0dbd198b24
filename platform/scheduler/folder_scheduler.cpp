// The machine's tasks as files of the folder "tasks" in the machine directory (task_file.h).
// Changes take the folder's advisory lock (the file ".lock" in it) and replace a task file through
// a temporary file and a rename; readers take no lock.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/files/host_write.h"
#include "platform/scheduler/scheduler.h"
#include "platform/scheduler/task_file.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".task";
// How long a change waits for another process's change to end.
constexpr std::chrono::seconds kLockWait{10};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void raiseErrno(const fs::path& path, bool missingIsPath = false) {
    throw errorFromErrno(errno, missingIsPath).withContext(path.string());
}

std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        raiseErrno(file);
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw Error(kDeviceIOError).withContext(file.string());
    }
    return text.str();
}

// Whether a change touched the task itself, not only the runner's record of its runs.
bool definitionChanged(const ScheduledTask& before, ScheduledTask after) {
    after.status = before.status;
    after.changedTime = before.changedTime;
    return !(after == before);
}

class FolderScheduler : public TaskScheduler {
public:
    FolderScheduler(fs::path folder, std::function<TaskTime()> now)
        : folder_(std::move(folder)), now_(std::move(now)) {}

    std::vector<ScheduledTask> tasks() const override {
        std::vector<ScheduledTask> out;
        for (const auto& [name, file] : taskFiles()) {
            try {
                out.push_back(read(name, file));
            } catch (const Error&) {
                // A damaged or vanished file is no task; it stays as it is for someone to look at.
            }
        }
        return out;
    }

    std::vector<UnreadableTask> unreadableTasks() const override {
        std::vector<UnreadableTask> out;
        for (const auto& [name, file] : taskFiles()) {
            try {
                read(name, file);
            } catch (const Error& e) {
                if (e.number() == kFileNotFound) {
                    continue; // deleted since the listing
                }
                // A damaged file names its line; a file that cannot be read at all, the reason.
                out.push_back({name, file.string(),
                               e.number() == kTypeMismatch
                                   ? e.context()
                                   : file.filename().string() + ": " + e.description()});
            }
        }
        return out;
    }

    ScheduledTask task(std::string_view name) const override {
        const auto file = find(name);
        if (!file) {
            throw Error(kFileNotFound).withContext("task " + std::string(name));
        }
        return read(file->first, file->second);
    }

    void add(const ScheduledTask& task) override {
        if (!isValidTaskName(task.name)) {
            throw Error(kBadFileNameOrNumber).withContext("task " + task.name);
        }
        createFolder();
        const Fd lock = takeLock();
        if (find(task.name)) {
            throw Error(kFileAlreadyExists).withContext("task " + task.name);
        }
        ScheduledTask created = task;
        created.changedTime = now_();
        write(folder_ / (task.name + std::string(kExtension)), created);
    }

    void modify(std::string_view name, const std::function<void(ScheduledTask&)>& change) override {
        const Fd lock = takeLock();
        const auto file = find(name);
        if (!file) {
            throw Error(kFileNotFound).withContext("task " + std::string(name));
        }
        ScheduledTask task = read(file->first, file->second);
        const ScheduledTask before = task;
        change(task);
        task.name = file->first;
        task.changedTime = definitionChanged(before, task) ? std::optional(now_()) : before.changedTime;
        write(file->second, task);
    }

    void remove(std::string_view name) override {
        const Fd lock = takeLock();
        const auto file = find(name);
        if (!file) {
            throw Error(kFileNotFound).withContext("task " + std::string(name));
        }
        if (::unlink(file->second.c_str()) != 0) {
            raiseErrno(file->second);
        }
    }

private:
    // Every task file: the task's name and its host file, ordered by name without regard to case.
    std::vector<std::pair<std::string, fs::path>> taskFiles() const {
        std::vector<std::pair<std::string, fs::path>> files;
        std::error_code ec;
        if (!fs::is_directory(folder_, ec)) {
            return files;
        }
        fs::directory_iterator it(folder_, ec);
        if (ec) {
            throw errorFromErrno(ec.value()).withContext(folder_.string());
        }
        for (const auto& entry : it) {
            const std::string fileName = entry.path().filename().string();
            if (fileName.size() <= kExtension.size() || fileName.front() == '.' ||
                !equalsNoCase(std::string_view(fileName).substr(fileName.size() - kExtension.size()),
                              kExtension) ||
                !entry.is_regular_file(ec)) {
                continue;
            }
            files.emplace_back(fileName.substr(0, fileName.size() - kExtension.size()), entry.path());
        }
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
            const int byCase = compareNoCase(a.first, b.first);
            return byCase != 0 ? byCase < 0 : a.first < b.first;
        });
        return files;
    }

    std::optional<std::pair<std::string, fs::path>> find(std::string_view name) const {
        for (auto& file : taskFiles()) {
            if (equalsNoCase(file.first, name)) {
                return file;
            }
        }
        return std::nullopt;
    }

    // A damaged file is named by its file name alone: the reason is shown in the windows, where
    // the machine's host folder means nothing.
    ScheduledTask read(const std::string& name, const fs::path& file) const {
        return scheduler_detail::readTaskFile(readWhole(file), name, file.filename().string());
    }

    void createFolder() const {
        std::error_code ec;
        fs::create_directories(folder_, ec);
        if (ec) {
            throw errorFromErrno(ec.value(), true).withContext(folder_.string());
        }
    }

    // The folder's lock, waiting a while for another process's change to end.
    Fd takeLock() const {
        createFolder();
        const fs::path lockFile = folder_ / ".lock";
        // Owner-only: whoever may open the lock file may take the lock and hold up every change.
        Fd fd(openForWritingAt(AT_FDCWD, lockFile.c_str(), HostWrite::Keep, kOwnerOnlyFile, true));
        if (fd.get() < 0) {
            raiseErrno(lockFile, true);
        }
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                raiseErrno(lockFile);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                throw Error(kPermissionDenied).withContext(lockFile.string() + " is held by another process");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Fd(::dup(fd.get())); // the lock belongs to the open file, which the copy keeps open
    }

    void write(const fs::path& file, const ScheduledTask& task) const {
        const std::string text = scheduler_detail::writeTaskFile(task);
        const fs::path temp = folder_ / (".write-" + std::to_string(::getpid()) + ".tmp");
        {
            Fd fd(openForWritingAt(AT_FDCWD, temp.c_str(), HostWrite::Truncate, 0644));
            if (fd.get() < 0) {
                raiseErrno(temp, true);
            }
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
                if (n < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    const int err = errno;
                    ::unlink(temp.c_str());
                    throw errorFromErrno(err).withContext(temp.string());
                }
                done += static_cast<std::size_t>(n);
            }
            if (::fsync(fd.get()) != 0) {
                const int err = errno;
                ::unlink(temp.c_str());
                throw errorFromErrno(err).withContext(temp.string());
            }
        }
        if (::rename(temp.c_str(), file.c_str()) != 0) {
            const int err = errno;
            ::unlink(temp.c_str());
            throw errorFromErrno(err).withContext(file.string());
        }
    }

    fs::path folder_;
    std::function<TaskTime()> now_;
};

} // namespace

bool isValidTaskName(std::string_view name) {
    if (name.empty() || name.back() == ' ' || name.back() == '.' || name.size() > 200) {
        return false;
    }
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::unique_ptr<TaskScheduler> makeTaskScheduler(const MachineConfig& config, std::function<TaskTime()> now) {
    return std::make_unique<FolderScheduler>(config.directory / "tasks", std::move(now));
}

} // namespace platform
