// Speed and memory of the backup run's capture steps (registry exports, configuration files,
// greetings folders, event-monitoring database, KovraDB and ReportDB backups) on a large host,
// against the system's own tools doing the same copies in the same run: `cp -a` of the same folder
// trees and files and the sqlite3 shell's ".backup" of the same databases.
//
//   capture_run_bench [--files N] [--megabytes M] [--runs R] [--dir PARENT]
//
// Defaults: 20000 greeting files, a KovraDB of about 300 MB, 3 runs, under $TMPDIR (else /tmp).
// The host is built in a child process, so that building it does not count towards this process's
// memory. Each run captures into a fresh target, then the tools copy into another, alternately; the
// medians of the wall times give the ratio. Goals: ratio <= 1.00, peak resident memory <= 32 MiB.
// Everything created is removed at the end.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common/bench_support.h"
#include "bench/bench_common/figure.h"
#include "platform/machine.h"
#include "platform/registry/registry.h"
#include "platform/sql/demo_databases.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/backup/run_context.h"
#include "ravenhold/backup/step_table.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/program.h"
#include "ravenhold/ui/headless_ui.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options : bench::SizeOptions {
    Options() {
        files = 20000;
        megabytes = 300;
        repetitions = 3;
    }
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The host server: its registry, greetings (voice files of 2 to 14 KB in folders of 200), default
// greetings, switch files, event-monitoring database, and the two databases.
void buildHost(const fs::path& machineDir, const Options& options) {
    std::mt19937_64 random(7);
    const fs::path root = machineDir / "drive_c" / "Kovra";
    for (std::size_t i = 0; i < options.files; ++i) {
        bench::writeRandomFile(root / "Stream Files" / std::to_string(i / 200) / (std::to_string(i) + ".vox"),
                               2048 + random() % 12288, random);
    }
    for (int i = 0; i < 200; ++i) {
        bench::writeRandomFile(root / "Localize" / "DefaultConfiguration" /
                                   ("Prompt" + std::to_string(i) + ".wav"),
                               16384, random);
    }
    bench::writeRandomFile(root / "Support" / "Routing.rul", 4096, random);
    for (const char* name : {"Meridian1_DTMF.ini", "Definity_SMDI.ini", "Meridian1.TWD", "Definity.TWD"}) {
        bench::writeRandomFile(root / "Switch" / name, 2048, random);
    }
    bench::writeRandomFile(root / "EMS" / "database" / "Events.mdb", 8u << 20, random);

    auto registry = platform::makeHiveRegistry(platform::MachineConfig::load(machineDir));
    registry->update([](platform::Registry& r) {
        auto set = [&](const std::string& key, const std::string& name, const std::string& value) {
            r.createKey(key);
            r.setValue(key, platform::RegValue::string(name, value));
        };
        set("Software\\Tarnwick\\Brayfield\\1.0", "Root Path", "C:\\Kovra\\");
        set("Software\\Tarnwick\\Velt\\1.0\\Initialization", "Configuration File Path",
            "C:\\Kovra\\Switch\\");
        set("Software\\Tarnwick\\Velt\\1.0\\Initialization\\Switch 0", "Switch Configuration File",
            "Meridian1_DTMF.ini");
        set("Software\\Tarnwick\\Velt\\1.0\\Initialization\\Integrations\\Integration1",
            "Switch Configuration File", "Definity_SMDI.ini");
        set("SOFTWARE\\Tarnwick\\Mossvale\\Diagnostic Tools\\Event Monitoring Service", "Path",
            "%Brayfield%\\EMS\\bin\\EmsService.exe");
        set("Software\\Halvex Systems, Inc.\\Halvex TSP", "Version", "2.1.4");
        for (int i = 0; i < 500; ++i) {
            set("Software\\Tarnwick\\Brayfield\\1.0\\Subscribers\\" + std::to_string(i), "Name",
                "Subscriber " + std::to_string(i));
        }
    });
    platform::sql::createDemoHostDatabases(machineDir, {options.megabytes, 7});
}

// Steps 1 to 7 of the run into D:\<name>\, as the run calls them; the number of failures, whose
// lines are printed.
int captureSteps(platform::Machine& machine, const std::string& name) {
    ravenhold::ui::HeadlessUi ui(machine.eventLog(), "Ravenhold");
    ravenhold::Program program(machine, ui, "", [](int code) { std::exit(code); });
    ravenhold::frmMain& window = program.mainWindow();
    const std::string target = "D:\\" + name + "\\";
    window.txtTargetPath.setText(target);
    window.chkBackupReportData.setValue(1);
    program.log().StartLog(program.log().GenerateNewLogFileName());
    ravenhold::RunContext run(program, window);
    run.setTarget(target);
    for (const ravenhold::BackupStep& step : ravenhold::BuildStepTable(ravenhold::InstalledCaptureSteps())) {
        if (step.number > 7) {
            break;
        }
        if (step.progress) {
            run.setProgress(*step.progress);
        }
        if (step.action) {
            run.attempt([&] { step.action(run); });
        }
    }
    program.log().CloseLog();
    if (run.failures() != 0) {
        std::ifstream log(machine.paths().toHost(program.log().LogFileName()));
        for (std::string line; std::getline(log, line);) {
            if (line.find("(error)") != std::string::npos) {
                std::fprintf(stderr, "%s\n", line.c_str());
            }
        }
    }
    return run.failures();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    bench::parseSizeOptions(argc, argv, options,
                            "capture_run_bench [--files N] [--megabytes M] [--runs R] [--dir PARENT]",
                            [&](const std::string& key, const char* value) {
                                if (key != "--runs") {
                                    return false;
                                }
                                options.repetitions = std::atoi(value);
                                return true;
                            });
    std::optional<bench::ScratchFolder> scratch;
    try {
        scratch.emplace(options.parent, "capture-run-bench");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    const fs::path machineDir = scratch->path();
    fs::create_directories(machineDir / "drive_c" / "Program Files" / "Tarnwick" / "Ravenhold");
    fs::create_directories(machineDir / "drive_d");
    std::ofstream(machineDir / "machine.ini")
        << "[drives]\nC=drive_c\nD=drive_d\n[clock]\nfixed = 2008-12-03 "
           "15:45:07\n[programs]\nregedit = " RH_TOOLS_DIR "/regedit\n";

    std::printf("building a host with %zu greeting files and a KovraDB of about %llu MB in %s ...\n",
                options.files, static_cast<unsigned long long>(options.megabytes), machineDir.c_str());
    const bool built = bench::runInChild([&] { buildHost(machineDir, options); });
    int result = 0;
    if (!built) {
        result = 2;
    } else {
        auto machine = platform::Machine::open(machineDir, machineDir / "drive_c" / "Program Files" /
                                                               "Tarnwick" / "Ravenhold");
        std::vector<double> ours, tools;
        for (int i = 0; i < options.repetitions && result == 0; ++i) {
            const std::string name = "Capture" + std::to_string(i);
            fs::create_directories(machineDir / "drive_d" / name); // the run's target exists
            auto start = Clock::now();
            const int failures = captureSteps(*machine, name);
            ours.push_back(seconds(Clock::now() - start));
            start = Clock::now();
            const bool toolsOk =
                bench::copyHostWithTools(machineDir / "drive_c" / "Kovra", machineDir / "sql",
                                         machineDir / "drive_d" / ("Tools" + std::to_string(i)));
            tools.push_back(seconds(Clock::now() - start));
            std::printf("run %d: capture steps %.3f s (%d failures), cp -a and sqlite3 .backup %.3f s\n",
                        i + 1, ours.back(), failures, tools.back());
            std::fflush(stdout);
            if (failures != 0 || !toolsOk) {
                std::fprintf(stderr, "%s\n",
                             failures != 0 ? "the capture steps met failures" : "a tool failed");
                result = 1;
            }
            std::error_code ec;
            fs::remove_all(machineDir / "drive_d" / name, ec);
            fs::remove_all(machineDir / "drive_d" / ("Tools" + std::to_string(i)), ec);
        }
        if (!ours.empty()) {
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            const double peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
            const double ratio = bench::median(ours) / bench::median(tools);
            std::printf("median: capture steps %.3f s, tools %.3f s, ratio %.3f (goal <= 1.00)%s\n",
                        bench::median(ours), bench::median(tools), ratio,
                        ratio <= 1.00 ? "" : "  ** above goal");
            bench::printFigure("capture steps / floor", ratio, "x", "<= 1.00", ratio <= 1.00);
            bench::printFigure("capture steps, peak resident memory", peakMb, "MiB", "<= 32", peakMb <= 32);
            std::printf("peak resident memory: %.1f MB (goal < 64 MB)%s\n", peakMb,
                        peakMb < 64 ? "" : "  ** above goal");
        }
    }
    return result;
}
