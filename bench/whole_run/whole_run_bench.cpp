// The whole unattended run as an administrator's scheduler starts it — `Ravenhold.exe /Silent OffLine
// skipvorn` as a process, from its start to its exit — against the floor of the same work done by
// the system's own tools (`cp -a` of the same folder trees and files, the sqlite3 shell's ".backup"
// of both databases), in pairs: program, floor, program, floor. Prints each pair, the medians and
// their ratio, and the program's peak resident memory (the largest of its runs).
//
//   whole_run_bench [--shape small-files|large-files] [--files N] [--kilobytes K] [--megabytes M]
//                   [--pairs P] [--dir PARENT]
//
// The host is the demo machine (made by provision-machine) with its message backup turned off (the
// floor copies no mailbox), given N more greeting files of K KiB in folders of 200 and a KovraDB of
// about M MB. Shapes: small-files (default) is 20,000 files of 48 KiB and the demo KovraDB;
// large-files is 500 files of 2 MiB and a KovraDB of 300 MB; the other options change either. With
// --pairs 1 and many files it measures memory and time per file. Goals: ratio <= 1.00, peak resident
// memory <= 32 MiB. Everything created is removed at the end; exit code 1 when a run or tool failed.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common/bench_support.h"
#include "bench/bench_common/figure.h"
#include "platform/core/machine_config.h"
#include "platform/registry/registry.h"
#include "platform/sql/demo_databases.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string shape = "small-files";
    std::size_t files = 0;
    std::size_t kilobytes = 0;
    std::size_t megabytes = 0;
    fs::path parent = bench::defaultScratchParent();
};

struct ProgramRun {
    int exitCode = -1; // -1: it could not start or ended by a signal
    double seconds = 0;
    double peakMiB = 0;
};

// Runs the program with `args` on the machine in `machineDir` and waits for it, with its own
// resource usage.
ProgramRun runProgram(const fs::path& program, const std::vector<std::string>& args,
                      const fs::path& machineDir) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "RAVENHOLD_MACHINE=", 18) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back("RAVENHOLD_MACHINE=" + machineDir.string());
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    ProgramRun run;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return run;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The demo host made larger: more greetings, a larger KovraDB, no message backup.
void growHost(const fs::path& machineDir, const Options& options) {
    std::mt19937_64 random(7);
    const fs::path bulk = machineDir / "drive_c" / "Kovra" / "Stream Files" / "Bulk";
    for (std::size_t i = 0; i < options.files; ++i) {
        bench::writeRandomFile(bulk / std::to_string(i / 200) / (std::to_string(i) + ".vox"),
                               options.kilobytes * 1024, random);
    }
    if (options.megabytes > 0) {
        platform::sql::createDemoHostDatabases(machineDir, {options.megabytes, 7});
    }
    auto registry = platform::makeHiveRegistry(platform::MachineConfig::load(machineDir));
    registry->update([](platform::Registry& r) {
        r.setValue("Software\\Tarnwick\\DisasterRecovery\\Settings",
                   platform::RegValue::dword("IncludeMessages", 0));
    });
}

// Empties a folder, keeping the folder itself.
void emptyFolder(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        fs::remove_all(entry.path(), ec);
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::optional<std::size_t> files, kilobytes, megabytes;
    int pairs = 3;
    const char* usage =
        "usage: whole_run_bench [--shape small-files|large-files] [--files N] [--kilobytes K] "
        "[--megabytes M] [--pairs P] [--dir PARENT]\n";
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (i + 1 >= argc) {
            std::fputs(usage, stderr);
            return 2;
        }
        const char* value = argv[i + 1];
        if (key == "--shape") {
            options.shape = value;
        } else if (key == "--files") {
            files = std::strtoull(value, nullptr, 10);
        } else if (key == "--kilobytes") {
            kilobytes = std::strtoull(value, nullptr, 10);
        } else if (key == "--megabytes") {
            megabytes = std::strtoull(value, nullptr, 10);
        } else if (key == "--pairs") {
            pairs = std::atoi(value);
        } else if (key == "--dir") {
            options.parent = value;
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (options.shape == "small-files") {
        options.files = files.value_or(20000);
        options.kilobytes = kilobytes.value_or(48);
        options.megabytes = megabytes.value_or(0);
    } else if (options.shape == "large-files") {
        options.files = files.value_or(500);
        options.kilobytes = kilobytes.value_or(2048);
        options.megabytes = megabytes.value_or(300);
    } else {
        std::fprintf(stderr, "whole_run_bench: unknown shape %s\n", options.shape.c_str());
        return 2;
    }
    if (pairs < 1) {
        std::fprintf(stderr, "whole_run_bench: --pairs must be at least 1\n");
        return 2;
    }

    std::optional<bench::ScratchFolder> scratch;
    try {
        scratch.emplace(options.parent, "whole-run-bench");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    const fs::path machineDir = scratch->path() / "machine";
    if (bench::runProgram({RH_TOOLS_DIR "/provision-machine", machineDir.string()}) != 0) {
        std::fprintf(stderr, "whole_run_bench: provision-machine failed\n");
        return 2;
    }
    std::printf("host: the demo machine with %zu more greeting files of %zu KiB and %s, in %s\n",
                options.files, options.kilobytes,
                options.megabytes > 0
                    ? ("a KovraDB of about " + std::to_string(options.megabytes) + " MB").c_str()
                    : "the demo KovraDB",
                machineDir.c_str());
    std::fflush(stdout);
    if (!bench::runInChild([&] { growHost(machineDir, options); })) {
        return 2;
    }

    const fs::path program =
        machineDir / "drive_c" / "Program Files" / "Tarnwick" / "Ravenhold" / "Ravenhold.exe";
    const fs::path target = machineDir / "drive_d" / "KovraBackup";
    const fs::path floorOut = scratch->path() / "floor";
    std::vector<double> ours, floor;
    double peak = 0;
    int result = 0;
    for (int i = 0; i < pairs; ++i) {
        emptyFolder(target);
        const ProgramRun run = runProgram(program, {"/Silent", "OffLine", "skipvorn"}, machineDir);
        const auto start = Clock::now();
        const bool toolsOk =
            bench::copyHostWithTools(machineDir / "drive_c" / "Kovra", machineDir / "sql", floorOut);
        const double tools = std::chrono::duration<double>(Clock::now() - start).count();
        std::error_code ec;
        fs::remove_all(floorOut, ec);
        std::printf("pair %d: program %.3f s (exit code %d, peak %.1f MiB), floor %.3f s\n", i + 1,
                    run.seconds, run.exitCode, run.peakMiB, tools);
        std::fflush(stdout);
        if (run.exitCode != 0 || !toolsOk) {
            std::fprintf(stderr, "%s\n",
                         run.exitCode != 0 ? "the run did not end cleanly (see the log in the target)"
                                           : "a tool failed");
            result = 1;
        }
        ours.push_back(run.seconds);
        floor.push_back(tools);
        peak = std::max(peak, run.peakMiB);
    }
    const double ratio = bench::median(ours) / bench::median(floor);
    const std::size_t total = options.files + 60; // the demo host's own files besides
    std::printf("median: program %.3f s, floor %.3f s, ratio %.3f (goal <= 1.00)%s\n", bench::median(ours),
                bench::median(floor), ratio, ratio <= 1.00 ? "" : "  ** above goal");
    bench::printFigure(options.shape == "small-files" ? "whole run / floor, many small files"
                                                      : "whole run / floor, large files and database",
                       ratio, "x", "<= 1.00", ratio <= 1.00);
    bench::printFigure("whole run, peak resident memory", peak, "MiB", "<= 32", peak <= 32);
    bench::printFigure("whole run, time per file", bench::median(ours) * 1e6 / static_cast<double>(total),
                       "us", "(none)", true);
    std::printf("per file: %.1f us; peak resident memory: %.1f MiB (goal <= 32)%s\n",
                bench::median(ours) * 1e6 / static_cast<double>(total), peak,
                peak <= 32 ? "" : "  ** above goal");
    return result;
}
