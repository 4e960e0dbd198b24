#include "platform/scheduler/task_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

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

std::optional<TaskTime> dueTriggerTime(const ScheduledTask& task, const TaskTime& now,
                                       const TaskTime& notBefore) {
    if (task.disabled()) {
        return std::nullopt;
    }
    // The minute after the change, where the window's next run time starts too.
    TaskTime from = notBefore;
    if (task.changedTime) {
        TaskTime changedMinute = *task.changedTime;
        changedMinute.second = 0;
        from = std::max(from, minutesBefore(changedMinute, -1));
    }
    std::optional<TaskTime> due;
    for (const TaskTrigger& trigger : task.triggers) {
        const auto t = latestTriggerTime(trigger, now, from);
        if (t && (!task.status.lastTriggerTime || *t > *task.status.lastTriggerTime) && (!due || *t > *due)) {
            due = t;
        }
    }
    return due;
}

std::optional<TaskTime> dueTriggerTime(const ScheduledTask& task, const TaskTime& now, int catchUpMinutes) {
    return dueTriggerTime(task, now, minutesBefore(now, std::max(catchUpMinutes, 0)));
}

std::vector<TaskRun> runDueTasks(TaskScheduler& scheduler, Processes& processes, const Clock& clock,
                                 const TaskRunnerSettings& settings, const TaskRunnerReport& report) {
    const auto say = [&](const std::string& text) {
        if (report) {
            report(clock.localNow(), text);
        }
    };
    const auto realNow = clock.now();
    const TaskTime now = clock.toLocal(realNow);
    // The catch-up time counted back in real time reaches over an hour the clock skipped, counted
    // back on the clock it reaches over an hour the clock repeated: the earlier of the two.
    const int catchUp = std::max(settings.catchUpMinutes, 0);
    const TaskTime byRealTime = clock.toLocal(realNow - std::chrono::minutes(catchUp));
    const TaskTime byClock = minutesBefore(now, catchUp);
    const TaskTime notBefore = std::min(byRealTime, byClock);
    std::vector<Started> started;
    for (const ScheduledTask& listed : scheduler.tasks()) {
        if (!dueTriggerTime(listed, now, notBefore)) {
            continue;
        }
        // Claimed under the folder's lock: the task as stored now decides, so that a runner called
        // at the same time, or a change made since the listing, is respected.
        std::optional<TaskTime> claimed;
        ScheduledTask task;
        try {
            scheduler.modify(listed.name, [&](ScheduledTask& stored) {
                claimed = dueTriggerTime(stored, now, notBefore);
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
