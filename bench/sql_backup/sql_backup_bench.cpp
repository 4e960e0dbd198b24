// Backup speed and memory of the embedded database service.
//
//   sql_backup_bench [MEGABYTES] [RUNS]     (defaults 300 and 3)
//
// Builds a demo machine whose KovraDB holds about MEGABYTES MB (in a child process, so that the
// building does not count towards this process's memory), then backs it up RUNS times through the
// facility (ServerSession::backupDatabase into a new backup file) and RUNS times with the sqlite3
// shell (`sqlite3 DB ".backup OUT"`), alternating, and prints each time, the ratio of the medians and
// this process's peak resident memory. Goals: ratio <= 1.10, peak memory < 64 MB.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_common/bench_support.h"
#include "bench/bench_common/figure.h"
#include "platform/core/machine_config.h"
#include "platform/core/paths.h"
#include "platform/sql/backup_format.h"
#include "platform/sql/demo_databases.h"
#include "platform/sql/sql_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// CPU time (user and system) of this process or of its waited-for children.
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double minimum(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Runs the sqlite3 shell; returns its wall time, or a negative number when it failed.
double shellBackup(const fs::path& db, const fs::path& out) {
    fs::remove(out);
    std::string dotCommand = ".backup " + out.string();
    auto start = Clock::now();
    const int rc = bench::runProgram({"sqlite3", db.string(), ".backup " + out.string()});
    double t = seconds(Clock::now() - start);
    return rc == 0 ? t : -1;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300;
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (megabytes == 0 || runs < 1) {
        std::fprintf(stderr, "usage: sql_backup_bench [MEGABYTES] [RUNS]\n");
        return 2;
    }

    std::optional<bench::ScratchFolder> scratch;
    try {
        scratch.emplace(bench::defaultScratchParent(), "sql-backup-bench");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    const fs::path machineDir = scratch->path();
    fs::create_directories(machineDir / "drive_c" / "Bench");
    std::ofstream(machineDir / "machine.ini") << "[drives]\nC=drive_c\n";

    std::printf("building a KovraDB of about %llu MB in %s ...\n", static_cast<unsigned long long>(megabytes),
                machineDir.c_str());
    if (!bench::runInChild([&] { platform::sql::createDemoHostDatabases(machineDir, {megabytes, 7}); })) {
        return 2;
    }
    fs::path db = machineDir / "sql" / "KovraDB.sqlite";
    std::printf("database: %.1f MB\n", static_cast<double>(fs::file_size(db)) / 1048576.0);

    platform::MachineConfig config = platform::MachineConfig::load(machineDir);
    platform::Paths paths(config, machineDir);
    auto server =
        platform::sql::makeSqlServer(config, paths, [] { return std::chrono::system_clock::now(); });
    fs::path target = machineDir / "drive_c" / "Bench" / "KovraDBBackUp.sql";
    fs::path shellOut = machineDir / "drive_c" / "Bench" / "shell.sqlite";

    // Wall times decide the ratio; CPU times are printed too, as they say more on a busy machine.
    std::vector<double> facility, shell;
    for (int i = 0; i < runs; ++i) {
        fs::remove(target);
        double cpu = cpuSeconds(RUSAGE_SELF);
        auto start = Clock::now();
        server->connect(platform::sql::LoginOptions{})
            ->backupDatabase("KovraDB", "C:\\Bench\\KovraDBBackUp.sql");
        facility.push_back(seconds(Clock::now() - start));
        double facilityCpu = cpuSeconds(RUSAGE_SELF) - cpu;
        cpu = cpuSeconds(RUSAGE_CHILDREN);
        double s = shellBackup(db, shellOut);
        if (s < 0) {
            std::fprintf(stderr, "the sqlite3 shell failed\n");
            return 2;
        }
        shell.push_back(s);
        std::printf("run %d: facility %.3f s (cpu %.3f s), sqlite3 .backup %.3f s (cpu %.3f s)\n", i + 1,
                    facility.back(), facilityCpu, s, cpuSeconds(RUSAGE_CHILDREN) - cpu);
    }

    auto sets = platform::sql::listBackupSets(target, true);
    bool good = sets.size() == 1 && sets[0].checksumOk;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    double ratio = bench::median(facility) / bench::median(shell);

    std::printf("backup set: %s, image %.1f MB\n", good ? "checksum ok" : "BAD",
                sets.empty() ? 0.0 : static_cast<double>(sets[0].header.imageSize) / 1048576.0);
    std::printf("median: facility %.3f s, sqlite3 .backup %.3f s, ratio %.3f (goal <= 1.10)%s\n",
                bench::median(facility), bench::median(shell), ratio, ratio <= 1.10 ? "" : "  ** above goal");
    bench::printFigure("database backup / sqlite3 .backup", ratio, "x", "<= 1.10", ratio <= 1.10);
    std::printf("best:   facility %.3f s, sqlite3 .backup %.3f s, ratio %.3f\n", minimum(facility),
                minimum(shell), minimum(facility) / minimum(shell));
    std::printf("peak resident memory: %.1f MB (goal < 64 MB)%s\n", peakMb,
                peakMb < 64 ? "" : "  ** above goal");

    return good ? 0 : 1;
}
