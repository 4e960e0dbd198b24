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

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_common/bench_support.h"
#include "bench/bench_common/figure.h"
#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/core/paths.h"
#include "platform/files/filesystem.h"
#include "ravenhold/backup/manifest.h"
#include "ravenhold/backup/restore/verify.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options : bench::SizeOptions {
    Options() {
        files = 2000;
        megabytes = 500;
    }
};

Options parseOptions(int argc, char** argv) {
    Options o;
    bench::parseSizeOptions(
        argc, argv, o, "verify_folder_bench [--files N] [--megabytes M] [--repetitions R] [--dir PARENT]");
    return o;
}

// A backup folder's shape: a few large files (the database backups) carrying half of the bytes, and
// many small ones (greetings) in folders; contents that do not compress.
std::vector<std::string> generateFolder(const fs::path& root, const Options& o) {
    std::mt19937_64 rng(20081203);
    const std::size_t total = o.megabytes << 20;
    std::vector<std::string> paths;
    const auto writeFile = [&](const std::string& relative, std::size_t size) {
        bench::writeRandomFile(root / relative, size, rng);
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

} // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    try {
        bench::ScratchFolder scratch(o.parent, "verify-folder-bench");
        const bench::DriveT drive(scratch.path());
        const fs::path& work = drive.root();
        fs::create_directories(work / "Backup");
        platform::FileSystem& files = drive.files();

        std::printf("generating %zu files, %zu MB under %s\n", o.files, o.megabytes, scratch.path().c_str());
        ravenhold::Manifest manifest;
        for (const std::string& path : generateFolder(work / "Backup", o)) {
            std::string windows = "T:\\Backup\\" + path;
            std::replace(windows.begin(), windows.end(), '/', '\\');
            manifest.entries.push_back({path, ravenhold::HashFile(files, windows)});
        }
        std::ofstream(work / "Backup" / ravenhold::kManifestFile) << ravenhold::FormatManifest(manifest);
        ::sync();

        const auto ours = [&] {
            const ravenhold::VerifyOutcome r =
                ravenhold::VerifyBackupFolder(files, "T:\\Backup", [](const std::string& line) {
                    throw std::runtime_error("verification found " + line);
                });
            if (r.exitCode != ravenhold::kVerifyWhole) {
                throw std::runtime_error("the verification did not find the folder whole");
            }
        };
        const auto theirs = [&] {
            if (bench::runProgram({"sha256sum", "--quiet", "-c", std::string(ravenhold::kManifestFile)},
                                  work / "Backup") != 0) {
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
        const double a = bench::median(oursTimes), b = bench::median(theirTimes);
        std::printf("files %zu, %zu MB\n", manifest.entries.size(), o.megabytes);
        std::printf(
            "/Verify      median %.3f s\nsha256sum -c median %.3f s\nratio        %.3f (goal <= 1.00)\n", a,
            b, a / b);
        bench::printFigure("/Verify / sha256sum -c", a / b, "x", "<= 1.00", a / b <= 1.00);
    } catch (const platform::Error& e) {
        std::fprintf(stderr, "error %ld: %s\n", e.number(), e.description().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
