// Puts a greetings folder of many files back the way the restore does, one file at a time through
// the file system layer (the parent folders made when missing, the destination's attributes looked
// at, the file copied over), and copies the same tree the way the backup run captures it (one
// folder copy, hashing as it copies); prints the median times and their ratio. Every name the
// restore writes is new in its folder, so each one is looked for without regard to letter case
// before it is created: the goal, a restore within 1.5 times the backup, holds only when that
// lookup does not list the folder again for every file.
//
//   restore_folder_bench [--files N] [--megabytes M] [--repetitions R] [--dir PARENT]
//
// Defaults: 10000 files in one folder, 80 MB, 3 repetitions, under $TMPDIR (else /tmp). Everything
// it creates is removed at the end, also after a failure.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_common/bench_support.h"
#include "bench/bench_common/figure.h"
#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/files/filesystem.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options : bench::SizeOptions {
    Options() {
        files = 10000;
        megabytes = 80;
        repetitions = 3;
    }
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void createFolders(platform::FileSystem& files, const std::string& folder) {
    if (folder.empty() || files.folderExists(folder)) {
        return;
    }
    createFolders(files, platform::Paths::parentFolderName(folder));
    files.createFolder(folder);
}

// One file back as the restore's copy action puts it.
void restoreFile(platform::FileSystem& files, const std::string& source, const std::string& destination) {
    createFolders(files, platform::Paths::parentFolderName(destination));
    if (files.fileExists(destination) && (files.attributes(destination) & platform::kAttrReadOnly) != 0) {
        files.setAttributes(destination,
                            files.attributes(destination) & ~std::uint32_t{platform::kAttrReadOnly});
    }
    files.copyFile(source, destination, true);
}

std::size_t countFiles(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    bench::parseSizeOptions(
        argc, argv, o, "restore_folder_bench [--files N] [--megabytes M] [--repetitions R] [--dir PARENT]");
    try {
        bench::ScratchFolder scratch(o.parent, "restore-folder-bench");
        const bench::DriveT drive(scratch.path());
        const fs::path& work = drive.root();
        platform::FileSystem& files = drive.files();

        std::printf("generating %zu files, %zu MB in one folder under %s\n", o.files, o.megabytes,
                    scratch.path().c_str());
        std::mt19937_64 random(20081203);
        const std::size_t mean = std::max<std::size_t>(1, (o.megabytes << 20) / o.files);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < o.files; ++i) {
            names.push_back(std::to_string(i) + ".vox");
            bench::writeRandomFile(work / "Stream Files" / "1" / names.back(),
                                   mean / 2 + random() % (mean + 1), random);
        }
        ::sync();

        std::size_t hashed = 0;
        platform::CopyObserver observer;
        observer.copied = [&](const platform::CopiedFile&) { ++hashed; };
        std::vector<double> backup, restore;
        for (int rep = 0; rep < o.repetitions; ++rep) {
            // Alternate which goes first, so that neither always meets the warmer machine.
            for (int turn = 0; turn < 2; ++turn) {
                const bool backupNow = (rep + turn) % 2 == 0;
                const fs::path dst = work / (backupNow ? "Backup" : "Restored");
                fs::remove_all(dst);
                ::sync();
                const auto start = Clock::now();
                if (backupNow) {
                    hashed = 0;
                    files.copyFolder("T:\\Stream Files", "T:\\Backup", false, observer);
                    if (hashed != o.files) {
                        throw std::runtime_error("the backup hashed " + std::to_string(hashed) + " files");
                    }
                } else {
                    for (const std::string& name : names) {
                        restoreFile(files, "T:\\Stream Files\\1\\" + name,
                                    "T:\\Restored\\Stream Files\\1\\" + name);
                    }
                }
                const double seconds = secondsSince(start);
                (backupNow ? backup : restore).push_back(seconds);
                const fs::path folder = backupNow ? dst / "1" : dst / "Stream Files" / "1";
                if (countFiles(folder) != o.files) {
                    throw std::runtime_error(std::string(backupNow ? "the backup" : "the restore") +
                                             " wrote a different number of files");
                }
                std::printf("  repetition %d  %-8s %.3f s\n", rep + 1, backupNow ? "backup" : "restore",
                            seconds);
                std::fflush(stdout);
            }
        }
        const double b = bench::median(backup), r = bench::median(restore);
        std::printf("files %zu in one folder\nbackup  median %.3f s\nrestore median %.3f s\nratio   %.3f "
                    "(goal <= 1.00)%s\n",
                    o.files, b, r, r / b, r / b <= 1.0 ? "" : "  ** above goal");
        bench::printFigure("restore of one folder / its backup", r / b, "x", "<= 1.00", r / b <= 1.0);
    } catch (const platform::Error& e) {
        std::fprintf(stderr, "error %ld: %s\n", e.number(), e.description().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
