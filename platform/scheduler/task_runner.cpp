#include "platform/scheduler/task_runner.h"

#include <algorithm>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/process/processes.h"
#include "platform/system/run_lock.h"

namespace platform {

namespace {

// The exit code of a run that was refused (it backed nothing up).
constexpr int kRefused = 2;

TaskTime minutesBefore(const TaskTime& t, int minutes) {
    const long total = dayNumber(t) * 1440 + t.hour * 60 + t.minute - minutes;
    const long day = total >= 0 ? total / 1440 : (total - 1439) / 1440;
    const long inDay = total - day * 1440;
    TaskTime out = dateOfDayNumber(day);
    out.hour = static_cast<int>(inDay / 60);
    out.minute = static_cast<int>(inDay % 60);
    out.second = t.second;
    return out;
}

// The folder of a Windows path of a program ("C:\a\b.exe" -> "C:\a").
std::string folderOf(const std::string& program) {
    const auto at = program.find_last_of('\\');
    if (at == std::string::npos) {
        return {};
    }
    return at == 2 && program[1] == ':' ? program.substr(0, 3) : program.substr(0, at);
}

struct Started {
    std::string name;
    TaskTime triggerTime;
    std::uint32_t pid = 0;
    TaskStatus status;
};

} // namespace

std::optional<TaskTime> dueTriggerTime(const ScheduledTask& task, const TaskTime& now, int catchUpMinutes) {
    if (task.disabled()) {
        return std::nullopt;
    }
    const TaskTime notBefore = minutesBefore(now, std::max(catchUpMinutes, 0));
    std::optional<TaskTime> due;
    for (const TaskTrigger& trigger : task.triggers) {
        const auto t = latestTriggerTime(trigger, now, notBefore);
        if (t && (!task.status.lastTriggerTime || *t > *task.status.lastTriggerTime) && (!due || *t > *due)) {
            due = t;
        }
    }
    return due;
}

std::vector<TaskRun> runDueTasks(TaskScheduler& scheduler, Processes& processes, const Clock& clock,
                                 const TaskRunnerSettings& settings,
                                 const std::function<void(const std::string&)>& report) {
    const auto say = [&](const std::string& text) {
        if (report) {
            report(text);
        }
    };
    const TaskTime now = clock.localNow();
    std::vector<Started> started;
    for (const ScheduledTask& listed : scheduler.tasks()) {
        if (!dueTriggerTime(listed, now, settings.catchUpMinutes)) {
            continue;
        }
        // Claimed under the folder's lock: the task as stored now decides, so that a runner called
        // at the same time, or a change made since the listing, is respected.
        std::optional<TaskTime> claimed;
        ScheduledTask task;
        try {
            scheduler.modify(listed.name, [&](ScheduledTask& stored) {
                claimed = dueTriggerTime(stored, now, settings.catchUpMinutes);
                if (claimed) {
                    stored.status.lastTriggerTime = claimed;
                    stored.status.lastRunTime = now;
                    stored.status.outcome = RunOutcome::Running;
                    stored.status.exitCode = 0;
                    stored.status.note.clear();
                }
                task = stored;
            });
        } catch (const Error& e) {
            say("task " + listed.name + ": not started, it cannot be recorded: " + e.detail());
            continue;
        }
        if (!claimed) {
            continue;
        }
        Started run{task.name, *claimed, 0, task.status};
        const std::string commandLine =
            "\"" + task.applicationName + "\"" + (task.parameters.empty() ? "" : " " + task.parameters);
        const std::string folder =
            task.workingDirectory.empty() ? folderOf(task.applicationName) : task.workingDirectory;
        try {
            run.pid = processes.start(commandLine, kHide,
                                      folder.empty() ? std::nullopt : std::optional<std::string>(folder));
            say("task " + task.name + ": started " + commandLine + " (process " + std::to_string(run.pid) +
                ")");
        } catch (const Error& e) {
            run.status.outcome = RunOutcome::NotStarted;
            run.status.exitCode = static_cast<int>(e.number());
            run.status.note = e.description();
            say("task " + task.name + ": could not start " + commandLine + ": " + e.detail());
        }
        started.push_back(std::move(run));
    }

    std::vector<TaskRun> runs;
    for (Started& run : started) {
        if (run.status.outcome == RunOutcome::Running) {
            if (processes.wait(run.pid, -1) == WaitResult::Ended) {
                run.status.exitCode = processes.exitCode(run.pid).value_or(-1);
                run.status.outcome = RunOutcome::Ended;
                // Skipped only when another run holds the lock now: a record left by a run that has
                // ended says nothing about why this one was refused.
                if (run.status.exitCode == kRefused && !settings.machineDirectory.empty()) {
                    if (const auto holder = RunLock::liveHolder(settings.machineDirectory)) {
                        run.status.outcome = RunOutcome::Skipped;
                        run.status.note =
                            "another " + (holder->purpose.empty() ? "run" : holder->purpose) + " was running";
                        if (holder->processId != 0) {
                            run.status.note += " (process " + std::to_string(holder->processId) +
                                               ", started " + holder->startedAt + ")";
                        }
                    }
                }
            } else {
                run.status.outcome = RunOutcome::Ended;
                run.status.exitCode = -1;
                run.status.note = "its end could not be waited for";
            }
            say("task " + run.name + ": " +
                (run.status.outcome == RunOutcome::Skipped
                     ? "skipped, " + run.status.note
                     : "ended with exit code " + std::to_string(run.status.exitCode)));
        }
        try {
            // Only the outcome of this start is written: the rest of the task may have changed.
            scheduler.modify(run.name, [&](ScheduledTask& stored) {
                if (stored.status.lastTriggerTime == run.triggerTime) {
                    stored.status.outcome = run.status.outcome;
                    stored.status.exitCode = run.status.exitCode;
                    stored.status.note = run.status.note;
                }
            });
        } catch (const Error& e) {
            say("task " + run.name + ": its outcome cannot be recorded: " + e.detail());
        }
        runs.push_back({run.name, run.triggerTime, run.status});
    }
    return runs;
}

} // namespace platform
