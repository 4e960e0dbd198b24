// Writes 100 000 stamped lines through the backup log's line writer on a temporary machine and
// prints the lines per second. Every line is converted to the ANSI code page, written and pushed to
// the file system on its own, as a run does; window events are a no-op here.

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/machine.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/ui/scripted_ui.h"
#include "tests/support/temp_machine.h"

int main() {
    constexpr int kLines = 100000;
    testing_support::TempMachine dir;
    std::filesystem::create_directories(dir.driveD() / "Backup");
    auto machine = platform::Machine::open(dir.dir());
    ravenhold::ui::ScriptedUi ui; // nobody answers: every box takes its default
    ravenhold::LogContext context;
    context.targetPath = "D:\\Backup\\";
    ravenhold::BackupLog log(*machine, ui, [&] { return context; });
    log.StartLog(log.GenerateNewLogFileName());

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) {
        log.WriteLogLine(i % 100 == 0 ? "    (error):53 (File not found) in procedure Copy of Module Module1"
                                      : "    Copying D:\\Kovra\\Stream Files\\greeting.wav",
                         true);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    log.CloseLog();

    std::printf("%d lines in %.3f s: %.0f lines per second (%d counted as errors)\n", kLines, elapsed.count(),
                kLines / elapsed.count(), log.LogErrorCount());
    return 0;
}
