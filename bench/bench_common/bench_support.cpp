#include "bench/bench_common/bench_support.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const fs::path& parent, const std::string& prefix) {
    std::string name = (parent / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("cannot create a folder under " + parent.string() + ": " +
                                 std::strerror(errno));
    }
    path_ = name;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

platform::MachineConfig driveTMachine(const fs::path& scratchFolder, const fs::path& root) {
    fs::create_directories(root);
    std::ofstream(scratchFolder / "machine.ini") << "[drives]\nT=" << root.string() << "\n";
    return platform::MachineConfig::load(scratchFolder);
}

} // namespace

DriveT::DriveT(const fs::path& scratchFolder)
    : root_(scratchFolder / "drive_t"), config_(driveTMachine(scratchFolder, root_)), paths_(config_, root_),
      files_(platform::makePosixFileSystem(paths_)) {}

fs::path defaultScratchParent() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

void writeRandomFile(const fs::path& file, std::size_t size, std::mt19937_64& random) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::vector<char> buffer(std::min<std::size_t>(size, std::size_t{1} << 20));
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, buffer.size());
        for (std::size_t j = 0; j < n; j += 8) {
            const std::uint64_t r = random();
            std::memcpy(buffer.data() + j, &r, std::min<std::size_t>(8, n - j));
        }
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

int runProgram(std::vector<std::string> args, const fs::path& folder) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void parseSizeOptions(int argc, char** argv, SizeOptions& options, const char* usage,
                      const std::function<bool(const std::string& key, const char* value)>& other) {
    bool good = (argc - 1) % 2 == 0;
    for (int i = 1; good && i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--files") {
            options.files = std::strtoul(value, nullptr, 10);
        } else if (key == "--megabytes") {
            options.megabytes = std::strtoul(value, nullptr, 10);
        } else if (key == "--repetitions") {
            options.repetitions = std::atoi(value);
        } else if (key == "--dir") {
            options.parent = value;
        } else if (!other || !other(key, value)) {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            good = false;
        }
    }
    if (!good || options.files == 0 || options.repetitions < 1) {
        std::fprintf(stderr, "usage: %s\n", usage);
        std::exit(2);
    }
}

bool runInChild(const std::function<void()>& work) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        try {
            work();
            std::fflush(nullptr);
            ::_exit(0);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            ::_exit(1);
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> times) {
    if (times.empty()) {
        return 0;
    }
    std::sort(times.begin(), times.end());
    const std::size_t mid = times.size() / 2;
    return times.size() % 2 == 1 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

bool copyHostWithTools(const fs::path& root, const fs::path& databases, const fs::path& out) {
    fs::create_directories(out);
    std::vector<std::string> cp = {"cp", "-a", (root / "Support" / "Routing.rul").string()};
    for (const char* name : {"Meridian1_DTMF.ini", "Definity_SMDI.ini", "Meridian1.TWD", "Definity.TWD"}) {
        cp.push_back((root / "Switch" / name).string());
    }
    cp.push_back(out.string());
    return runProgram(cp) == 0 &&
           runProgram({"cp", "-a", (root / "Stream Files").string(), (out / "Stream Files").string()}) == 0 &&
           runProgram({"cp", "-a", (root / "Localize" / "DefaultConfiguration").string(),
                       (out / "DefaultConfig").string()}) == 0 &&
           runProgram({"cp", "-a", (root / "EMS" / "database").string(), (out / "EMSDatabase").string()}) ==
               0 &&
           runProgram({"sqlite3", (databases / "KovraDB.sqlite").string(),
                       ".backup " + (out / "KovraDBBackUp.sql").string()}) == 0 &&
           runProgram({"sqlite3", (databases / "ReportDB.sqlite").string(),
                       ".backup " + (out / "ReportDBBackUp.sql").string()}) == 0;
}

} // namespace bench
