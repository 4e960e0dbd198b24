// task-runner: starts the scheduled tasks of the modelled Windows machine (the machine named by
// RAVENHOLD_MACHINE) that are due now, waits for them and records their last run time and exit
// code in their task files. Called every minute by the host's cron or a systemd timer; a call that
// finds nothing due does nothing and says nothing. A task is never started twice for one trigger
// time, so calling it more often (or twice at once) is harmless.
//
// machine.ini [scheduler] catch_up_minutes (default 10): how long after its trigger time a task may
// still be started, for a call that comes late.
//
// Writes one line per task started and ended to standard output, each with the time it happened
// (the machine's general date format). A task file (<name>.task, the extension in any case) that cannot be
// read (damaged by hand, say) is named on standard error with what is wrong in it, every time: its task does
// not run until it is mended. Exit codes: 0 done (whatever the tasks' own exit codes), 1 the tasks (or one of
// them) could not be read, 2 the machine could not be opened.

#include <iostream>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/machine_config.h"
#include "platform/machine.h"
#include "platform/scheduler/task_runner.h"

int main() {
    using namespace platform;
    std::unique_ptr<Machine> machine;
    try {
        machine = Machine::fromEnvironment();
    } catch (const std::exception& e) {
        std::cerr << "task-runner: " << e.what() << "\n";
        return 2;
    }
    TaskRunnerSettings settings;
    settings.machineDirectory = machine->directory();
    if (const auto minutes = machine->config().ini.get("scheduler", "catch_up_minutes")) {
        try {
            settings.catchUpMinutes = std::stoi(*minutes);
        } catch (const std::exception&) {
            std::cerr << "task-runner: [scheduler] catch_up_minutes is not a number: " << *minutes << "\n";
            return 2;
        }
    }
    // The listing passes over the files it cannot read; each one is a task that would never run
    // without a word, so it is named here.
    int exitCode = 0;
    try {
        for (const UnreadableTask& damaged : machine->scheduler().unreadableTasks()) {
            std::cerr << "task-runner: the task file " << damaged.file
                      << " cannot be read, its task does not run: " << damaged.reason << "\n";
            exitCode = 1;
        }
        // Each line carries the time it happened: an end line the time the task ended.
        const RegionalFormats& formats = machine->formats();
        runDueTasks(machine->scheduler(), machine->processes(), machine->clock(), settings,
                    [&formats](const TaskTime& at, const std::string& line) {
                        std::cout << formats.generalDate(at) << " " << line << std::endl;
                    });
    } catch (const Error& e) {
        std::cerr << "task-runner: the scheduled tasks cannot be read: " << e.detail() << "\n";
        return 1;
    }
    return exitCode;
}
