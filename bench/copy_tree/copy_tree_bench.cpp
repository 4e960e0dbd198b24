// Copies a generated folder tree with FileSystem::copyFolder and with `cp -a`, several times each on
// a fresh destination, and prints the median times and their ratio. The goal is a ratio of at most
// 1.10: the program's copies of greetings folders should cost no more than the system's own tool.
// The backup run's copies compute each file's SHA-256 for the backup's manifest as they copy (the
// kernel's direct copy, read back from the page cache and hashed on a second thread); "--hash no"
// measures the plain copy. On two processors the hash of large files is the floor: SHA-256 runs at
// about 1.5 GB/s on one core, while the kernel copies cached files several times faster.
//
//   copy_tree_bench [--files N] [--megabytes M] [--repetitions R] [--dir PARENT] [--hash yes|no]
//                   [--cold yes|no]
//
// "--cold yes" drops the source's pages from the page cache before each copy, so that both copies
// read from the disk.
//
// Defaults: 3000 files, 300 MB, 5 repetitions, under $TMPDIR (else /tmp), hashing. Everything it creates is
// removed at the end, also after a failure.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common/bench_support.h"
#include "bench/bench_common/figure.h"
#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/core/paths.h"
#include "platform/files/filesystem.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options : bench::SizeOptions {
    Options() {
        files = 3000;
        megabytes = 300;
    }
    bool hash = true;
    bool cold = false;
};

Options parseOptions(int argc, char** argv) {
    Options o;
    bench::parseSizeOptions(
        argc, argv, o,
        "copy_tree_bench [--files N] [--megabytes M] [--repetitions R] [--dir PARENT] [--hash yes|no] "
        "[--cold yes|no]",
        [&](const std::string& key, const char* value) {
            if (key == "--hash") {
                o.hash = std::string(value) != "no";
            } else if (key == "--cold") {
                o.cold = std::string(value) == "yes";
            } else {
                return false;
            }
            return true;
        });
    return o;
}

// A tree shaped like a greetings store: folders two levels deep, many small files and a few large
// ones carrying most of the bytes, contents that do not compress.
void generateTree(const fs::path& root, const Options& o) {
    std::mt19937_64 rng(20081203);
    const std::size_t total = o.megabytes << 20;
    const std::size_t large = std::max<std::size_t>(1, o.files / 20);
    const std::size_t largeBytes = total * 7 / 10;
    const std::size_t smallBytes = total - largeBytes;
    const std::size_t folders = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(o.files)));
    for (std::size_t i = 0; i < o.files; ++i) {
        fs::path folder =
            root / ("group" + std::to_string(i % folders / 8)) / ("box" + std::to_string(i % folders));
        bool isLarge = i % (o.files / large) == 0;
        std::size_t mean = isLarge ? largeBytes / large : smallBytes / (o.files - large);
        bench::writeRandomFile(folder / ("message" + std::to_string(i) + ".wav"),
                               mean / 2 + rng() % (mean + 1), rng);
    }
}

struct TreeSize {
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    bool operator==(const TreeSize&) const = default;
};

TreeSize measure(const fs::path& root) {
    TreeSize t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) {
            ++t.files;
            t.bytes += e.file_size();
        }
    }
    return t;
}

// Starts every timed copy alike: no destination, no dirty pages of the previous copy still being
// written back.
void freshDestination(const fs::path& dst) {
    fs::remove_all(dst);
    ::sync();
}

// Drops the pages of every file below `root` from the page cache (they are clean after a sync), so
// that the next copy reads them from the disk.
void evict(const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) {
            continue;
        }
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    Options o = parseOptions(argc, argv);
    try {
        bench::ScratchFolder scratch(o.parent, "copy-tree-bench");
        const bench::DriveT drive(scratch.path());
        const fs::path& work = drive.root();
        platform::FileSystem& files = drive.files();

        std::printf("generating %zu files, %zu MB under %s\n", o.files, o.megabytes, scratch.path().c_str());
        generateTree(work / "Stream Files", o);
        const TreeSize source = measure(work / "Stream Files");
        ::sync();

        std::size_t hashed = 0;
        platform::CopyObserver observer;
        if (o.hash) {
            observer.copied = [&](const platform::CopiedFile&) { ++hashed; };
        }
        std::vector<double> ours, cp;
        for (int rep = 0; rep < o.repetitions; ++rep) {
            // Alternate which copy goes first, so that neither always meets the warmer machine.
            for (int turn = 0; turn < 2; ++turn) {
                bool oursNow = (rep + turn) % 2 == 0;
                fs::path dst = work / (oursNow ? "CopyOurs" : "CopyCp");
                freshDestination(dst);
                if (o.cold) {
                    evict(work / "Stream Files");
                }
                auto start = Clock::now();
                if (oursNow) {
                    hashed = 0;
                    files.copyFolder("T:\\Stream Files", "T:\\CopyOurs", false, observer);
                    if (o.hash && hashed != source.files) {
                        throw std::runtime_error("the copy hashed " + std::to_string(hashed) + " files");
                    }
                } else if (bench::runProgram({"cp", "-a", (work / "Stream Files").string(), dst.string()}) !=
                           0) {
                    throw std::runtime_error("cp -a failed");
                }
                double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                (oursNow ? ours : cp).push_back(seconds);
                if (!(measure(dst) == source)) {
                    throw std::runtime_error(std::string(oursNow ? "copyFolder" : "cp -a") +
                                             " copied a different tree");
                }
                std::printf("  repetition %d  %-10s %.3f s\n", rep + 1, oursNow ? "copyFolder" : "cp -a",
                            seconds);
            }
        }
        double a = bench::median(ours), b = bench::median(cp);
        std::printf("files %zu, bytes %ju, %s%s\n", source.files, source.bytes,
                    o.hash ? "hashing (SHA-256 while copying)" : "plain copy",
                    o.cold ? ", from the disk" : "");
        std::printf("copyFolder median %.3f s\ncp -a      median %.3f s\nratio      %.3f (goal <= 1.00)\n", a,
                    b, a / b);
        bench::printFigure(o.hash ? "folder copy with hashing / cp -a" : "folder copy / cp -a", a / b, "x",
                           "<= 1.00", a / b <= 1.00);
    } catch (const platform::Error& e) {
        std::fprintf(stderr, "error %ld: %s\n", e.number(), e.description().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
