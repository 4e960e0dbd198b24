// Verifies a generated backup folder with the program's verification (Ravenhold /Verify) and with
// `sha256sum --quiet -c BackupManifest.sha256` run in the folder, several times each, and prints the
// median times and their ratio. The goal is a ratio of at most 1.00: the program reads each file once
// and should check a folder no slower than the standard tool. Both run with the files in the page
// cache (a first untimed pass of each warms it), so the comparison is of the work per byte.
//
//   verify_folder_bench [--files N] [--megabytes M] [--repetitions R] [--dir PARENT]
//
// Defaults: 2000 files, 500 MB, 5 repetitions, under $TMPDIR (else /tmp). Everything it creates is
// removed at the end, also after a failure.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/core/paths.h"
#include "platform/files/filesystem.h"
#include "ravenhold/backup/manifest.h"
#include "ravenhold/backup/restore/verify.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    std::size_t files = 2000;
    std::size_t megabytes = 500;
    int repetitions = 5;
    fs::path parent;
};

Options parseOptions(int argc, char** argv) {
    Options o;
    const char* tmp = std::getenv("TMPDIR");
    o.parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--files") {
            o.files = std::strtoul(value, nullptr, 10);
        } else if (key == "--megabytes") {
            o.megabytes = std::strtoul(value, nullptr, 10);
        } else if (key == "--repetitions") {
            o.repetitions = std::atoi(value);
        } else if (key == "--dir") {
            o.parent = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    if ((argc - 1) % 2 != 0 || o.files == 0 || o.repetitions < 1) {
        std::fprintf(
            stderr,
            "usage: verify_folder_bench [--files N] [--megabytes M] [--repetitions R] [--dir PARENT]\n");
        std::exit(2);
    }
    return o;
}

class Scratch {
public:
    explicit Scratch(const fs::path& parent) {
        std::string tmpl = (parent / "verify-folder-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            throw std::runtime_error("cannot create a folder under " + parent.string());
        }
        path_ = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A backup folder's shape: a few large files (the database backups) carrying half of the bytes, and
// many small ones (greetings) in folders; contents that do not compress.
std::vector<std::string> generateFolder(const fs::path& root, const Options& o) {
    std::mt19937_64 rng(20081203);
    const std::size_t total = o.megabytes << 20;
    std::vector<std::string> paths;
    std::vector<char> buffer(std::size_t{1} << 20);
    const auto writeFile = [&](const std::string& relative, std::size_t size) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream out(root / relative, std::ios::binary);
        for (std::size_t left = size; left > 0;) {
            const std::size_t n = std::min(left, buffer.size());
            for (std::size_t j = 0; j < n; j += 8) {
                const std::uint64_t r = rng();
                std::memcpy(buffer.data() + j, &r, std::min<std::size_t>(8, n - j));
            }
            out.write(buffer.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        if (!out) {
            throw std::runtime_error("cannot write " + relative);
        }
        paths.push_back(relative);
    };
    writeFile("KovraDBBackUp.sql", total * 3 / 10);
    writeFile("ReportDBBackUp.sql", total * 2 / 10);
    const std::size_t small = (total - total / 2) / o.files;
    for (std::size_t i = 0; i < o.files; ++i) {
        writeFile("Stream Files/" + std::to_string(i % 40) + "/" + std::to_string(i) + ".vox",
                  small / 2 + rng() % (small + 1));
    }
    return paths;
}

int runSha256sum(const fs::path& folder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    char program[] = "sha256sum", quiet[] = "--quiet", check[] = "-c", manifest[] = "BackupManifest.sha256";
    char* argv[] = {program, quiet, check, manifest, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    try {
        Scratch scratch(o.parent);
        const fs::path work = scratch.path() / "drive_t";
        fs::create_directories(work / "Backup");
        {
            std::ofstream ini(scratch.path() / "machine.ini");
            ini << "[drives]\nT=" << work.string() << "\n";
        }
        platform::MachineConfig config = platform::MachineConfig::load(scratch.path());
        platform::Paths paths(config, work);
        auto files = platform::makePosixFileSystem(paths);

        std::printf("generating %zu files, %zu MB under %s\n", o.files, o.megabytes, scratch.path().c_str());
        ravenhold::Manifest manifest;
        for (const std::string& path : generateFolder(work / "Backup", o)) {
            std::string windows = "T:\\Backup\\" + path;
            std::replace(windows.begin(), windows.end(), '/', '\\');
            manifest.entries.push_back({path, ravenhold::HashFile(*files, windows)});
        }
        std::ofstream(work / "Backup" / ravenhold::kManifestFile) << ravenhold::FormatManifest(manifest);
        ::sync();

        const auto ours = [&] {
            const ravenhold::VerifyOutcome r =
                ravenhold::VerifyBackupFolder(*files, "T:\\Backup", [](const std::string& line) {
                    throw std::runtime_error("verification found " + line);
                });
            if (r.exitCode != ravenhold::kVerifyWhole) {
                throw std::runtime_error("the verification did not find the folder whole");
            }
        };
        const auto theirs = [&] {
            if (runSha256sum(work / "Backup") != 0) {
                throw std::runtime_error("sha256sum -c failed");
            }
        };
        ours();
        theirs();
        std::vector<double> oursTimes, theirTimes;
        for (int rep = 0; rep < o.repetitions; ++rep) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool oursNow = (rep + turn) % 2 == 0;
                const auto start = Clock::now();
                oursNow ? ours() : theirs();
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                (oursNow ? oursTimes : theirTimes).push_back(seconds);
                std::printf("  repetition %d  %-12s %.3f s\n", rep + 1, oursNow ? "/Verify" : "sha256sum -c",
                            seconds);
            }
        }
        const double a = median(oursTimes), b = median(theirTimes);
        std::printf("files %zu, %zu MB\n", manifest.entries.size(), o.megabytes);
        std::printf(
            "/Verify      median %.3f s\nsha256sum -c median %.3f s\nratio        %.3f (goal <= 1.00)\n", a,
            b, a / b);
    } catch (const platform::Error& e) {
        std::fprintf(stderr, "error %ld: %s\n", e.number(), e.description().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
