#pragma once
// The task runner: starts the machine's tasks that are due now and records how they went. The
// host's cron (or a systemd timer) calls the runner program every minute; one call handles the
// trigger times of that moment.
//
// A task is due when it is enabled and one of its enabled triggers fired at or before now, no more
// than the catch-up time ago (so that a call a little late still starts it, and a machine that was
// off does not start yesterday's backup), after the minute the task was created or last changed
// (a task enabled at 14:05 does not catch up its 14:05 trigger: it first runs tomorrow, as the
// scheduler window's next run time says), and later than the trigger time of its last start: a task is never
// started twice for one trigger time, however often the runner is called.
//
// The catch-up time is real time: on the night the clock springs forward, a trigger time in the
// skipped hour (02:30 when 02:00 becomes 03:00) is due at the first call after the change, once,
// as cron does it. In the hour the clock falls back, a trigger time is started once. The
// runner marks the task as started (last run time now, outcome running) under the tasks folder's
// lock before it starts it, so that two runners called at once start it once.
//
// A due task's program is started through the process layer with its parameters, in its working
// folder (or the program's own folder), without a window; the runner waits for every task it
// started and records its exit code. A program that cannot be started is recorded as not started
// with the error. A run that ends with exit code 2 while another process holds the machine's run lock
// (the lock itself is asked, not the holder's record) was refused because another backup, restore
// or verify is running: it is recorded as skipped, not as failed.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/scheduler/scheduler.h"

namespace platform {

class Clock;
class Processes;

struct TaskRunnerSettings {
    // How long after its trigger time a task may still be started.
    int catchUpMinutes = 10;
    // The machine directory, for its run lock; empty: runs are never recorded as skipped.
    std::filesystem::path machineDirectory;
};

// One task the runner dealt with.
struct TaskRun {
    std::string name;
    TaskTime triggerTime;
    TaskStatus status; // as recorded at the end
};

// What the runner reports: the clock's local time when it happened, and what happened.
using TaskRunnerReport = std::function<void(const TaskTime& at, const std::string& text)>;

// Starts every due task, waits for them and records their outcome. `report` (optional) is told of
// each start and end as it happens (an end with the time it ended), for the runner's output. A
// task that cannot be recorded as started is not started. Raises platform::Error only when the
// tasks cannot be listed.
std::vector<TaskRun> runDueTasks(TaskScheduler& scheduler, Processes& processes, const Clock& clock,
                                 const TaskRunnerSettings& settings, const TaskRunnerReport& report = {});

// The trigger time for which a task is due at `now`, if it is (see above): its latest trigger time
// from `notBefore` (the catch-up time ago, or the minute after the task's changedTime when later)
// through `now`.
std::optional<TaskTime> dueTriggerTime(const ScheduledTask& task, const TaskTime& now,
                                       const TaskTime& notBefore);
// The same with the catch-up time counted back on the local clock from `now`.
std::optional<TaskTime> dueTriggerTime(const ScheduledTask& task, const TaskTime& now, int catchUpMinutes);

} // namespace platform
