// Snapshots of a backup target of a demo host (greetings, voice names, configuration files; 1 GB by
// default) into a local restic repository: the first snapshot, then a second one of the unchanged
// target, side by side with a copy of the target by `cp -a`. The goals: the second snapshot stores
// less than 1 % new bytes and takes less than 0.3 times the first one's time.
//
//   offsite_snapshot_bench [--megabytes M] [--dir PARENT]
//
// Defaults: 1024 MB under $TMPDIR (else /tmp). Everything it creates is removed at the end, also
// after a failure. Exit code 0 when both goals are met, 1 otherwise.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <string>
#include <vector>

#include "bench/bench_common/figure.h"
#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/core/paths.h"
#include "platform/offsite/offsite_store.h"
#include "platform/process/processes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "offsite benchmark password";

struct Options {
    std::size_t megabytes = 1024;
    fs::path parent;
};

bool parse(int argc, char** argv, Options& options) {
    const char* tmp = std::getenv("TMPDIR");
    options.parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        if (arg == "--megabytes") {
            options.megabytes = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--dir") {
            options.parent = argv[++i];
        } else {
            return false;
        }
    }
    return options.megabytes > 0;
}

// Removes the folder at the end, whatever happens.
struct Scratch {
    fs::path path;
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Greetings of 64 KB to 2 MB of incompressible sound-like data, in folders of a hundred, and a few
// small configuration files: what a host's backup target mostly holds.
void makeTarget(const fs::path& target, std::size_t megabytes) {
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::size_t> size(64 << 10, 2 << 20);
    const std::size_t total = megabytes << 20;
    std::vector<char> buffer(2 << 20);
    std::size_t written = 0;
    for (std::size_t n = 0; written < total; ++n) {
        const fs::path folder = target / "Stream Files" / ("Greetings" + std::to_string(n / 100));
        fs::create_directories(folder);
        const std::size_t bytes = std::min(size(random), total - written);
        for (std::size_t i = 0; i < bytes; i += 8) {
            const std::uint64_t word = random();
            std::memcpy(buffer.data() + i, &word, std::min<std::size_t>(8, bytes - i));
        }
        std::ofstream(folder / ("greeting" + std::to_string(n) + ".wav"), std::ios::binary)
            .write(buffer.data(), static_cast<std::streamsize>(bytes));
        written += bytes;
    }
    fs::create_directories(target / "DefaultConfig");
    for (int i = 0; i < 50; ++i) {
        std::ofstream(target / "DefaultConfig" / ("switch" + std::to_string(i) + ".ini"))
            << "[Switch]\r\nPort=" << i << "\r\n";
    }
    std::ofstream(target / "KovraReg.reg") << "Windows Registry Editor Version 5.00\r\n";
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs `cp -a source destination` through the process layer; its time.
double copyTime(platform::Processes& processes, const fs::path& source, const fs::path& destination) {
    platform::HostCommand command;
    command.program = "cp";
    command.arguments = {"-a", source.string(), destination.string()};
    const auto start = Clock::now();
    auto process = processes.startHost(command);
    std::string line;
    while (process->nextLine(line, 3600 * 1000) == platform::HostProcess::Output::Line) {
    }
    if (process->wait(-1) != 0) {
        throw std::runtime_error("cp -a failed: " + process->errorOutput());
    }
    return seconds(Clock::now() - start);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: offsite_snapshot_bench [--megabytes M] [--dir PARENT]\n");
        return 2;
    }
    Scratch scratch{options.parent / ("offsite-bench-" + std::to_string(::getpid()))};
    try {
        const fs::path machine = scratch.path / "machine";
        const fs::path target = machine / "drive_d" / "KovraBackup";
        fs::create_directories(target);
        std::ofstream(machine / "machine.ini")
            << "[offsite]\nrepository=repository\npassword_file=offsite.secret\n"
               "cache_dir=restic-cache\ntimeout=600\n";
        std::ofstream(machine / "offsite.secret") << kPassword << "\n";
        fs::permissions(machine / "offsite.secret", fs::perms::owner_read | fs::perms::owner_write);
        std::printf("Making a backup target of %zu MB ...\n", options.megabytes);
        std::fflush(stdout);
        makeTarget(target, options.megabytes);

        const platform::MachineConfig config = platform::MachineConfig::load(machine);
        const platform::Paths paths(config, machine);
        auto processes = platform::makePosixProcesses(paths);
        auto store = platform::makeResticStore(*processes, *platform::OffsiteSettings::fromConfig(config));
        store->init();

        platform::OffsiteBackupRequest request;
        request.folder = target;
        request.host = "KOVRA1";
        auto start = Clock::now();
        const platform::OffsiteBackupResult first = store->backup(request, {});
        const double firstTime = seconds(Clock::now() - start);
        start = Clock::now();
        const platform::OffsiteBackupResult second = store->backup(request, {});
        const double secondTime = seconds(Clock::now() - start);
        const double copy = copyTime(*processes, target, scratch.path / "copy");

        const double newShare =
            100.0 * static_cast<double>(second.bytesAdded) / static_cast<double>(second.bytes);
        const double timeRatio = secondTime / firstTime;
        std::printf("\n%-34s %10s %16s %14s\n", "", "seconds", "bytes", "new bytes");
        std::printf("%-34s %10.2f %16llu %14s\n", "cp -a of the target", copy,
                    static_cast<unsigned long long>(first.bytes), "-");
        std::printf("%-34s %10.2f %16llu %14llu\n", "first snapshot", firstTime,
                    static_cast<unsigned long long>(first.bytes),
                    static_cast<unsigned long long>(first.bytesAdded));
        std::printf("%-34s %10.2f %16llu %14llu\n", "second snapshot, target unchanged", secondTime,
                    static_cast<unsigned long long>(second.bytes),
                    static_cast<unsigned long long>(second.bytesAdded));
        std::printf(
            "\nsecond snapshot: %.4f %% new bytes (goal < 1 %%), %.3f x the first one's time (goal < 0.3), "
            "%.3f x cp -a\n",
            newShare, timeRatio, secondTime / copy);
        bench::printFigure("second off-site snapshot, new bytes", newShare, "%", "< 1", newShare < 1.0);
        bench::printFigure("second off-site snapshot / first, time", timeRatio, "x", "< 0.30",
                           timeRatio < 0.3);
        return newShare < 1.0 && timeRatio < 0.3 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "offsite_snapshot_bench: %s\n", e.what());
        return 1;
    }
}
