#pragma once
// The machine's task scheduler: named tasks that start a program at the times their triggers say,
// as the Windows task scheduler keeps them (one file per task in its tasks folder; the numbering of
// trigger types, days, months and flags is Windows' own). Here the tasks live in the folder "tasks"
// of the machine directory, one text file per task (task_file.h describes the format), and the
// project's task runner, called every minute by the host's cron or a systemd timer, starts the tasks
// that are due (task_runner.h).
//
// Task names are compared without regard to letter case, as Windows compares the file names of its
// tasks; a name keeps the spelling it was created with.
//
// Threads: a TaskScheduler keeps no changing state of its own and is used by one thread at a time.
// Several processes may use one machine's tasks at once (the window and the task runner): every
// change is a read-modify-write under an advisory lock of the tasks folder, and a task file is
// replaced atomically, so that a reader sees either the old or the new task.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/machine_config.h"

namespace platform {

class RegionalFormats;

// TASK_TRIGGER_TYPE.
enum class TriggerType : int {
    Once = 0,        // TASK_TIME_TRIGGER_ONCE
    Daily = 1,       // TASK_TIME_TRIGGER_DAILY
    Weekly = 2,      // TASK_TIME_TRIGGER_WEEKLY
    MonthlyDate = 3, // TASK_TIME_TRIGGER_MONTHLYDATE: days of the month
    MonthlyDow = 4,  // TASK_TIME_TRIGGER_MONTHLYDOW: a weekday of a week of the month
};

// Days of the week (TASK_SUNDAY ... TASK_SATURDAY) and months (TASK_JANUARY ... TASK_DECEMBER).
enum : std::uint16_t {
    kSunday = 0x1,
    kMonday = 0x2,
    kTuesday = 0x4,
    kWednesday = 0x8,
    kThursday = 0x10,
    kFriday = 0x20,
    kSaturday = 0x40,
    kEveryDay = 0x7f,
    kEveryMonth = 0xfff, // TASK_JANUARY 0x1 ... TASK_DECEMBER 0x800
};

// TASK_FIRST_WEEK ... TASK_LAST_WEEK.
enum WhichWeek : int { kFirstWeek = 1, kSecondWeek = 2, kThirdWeek = 3, kFourthWeek = 4, kLastWeek = 5 };

// Task flags (TASK_FLAG_DISABLED) and trigger flags (TASK_TRIGGER_FLAG_DISABLED).
enum : std::uint32_t { kTaskDisabled = 0x4, kTriggerDisabled = 0x4 };

// A date (the time of day unused) or a date and time of the machine's clock.
using TaskTime = LocalDateTime;

struct TaskTrigger {
    TriggerType type = TriggerType::Daily;
    TaskTime beginDay;               // the first day it may fire (time of day unused)
    std::optional<TaskTime> endDay;  // the last day it may fire; none: no end
    int startHour = 0;               // 0-23
    int startMinute = 0;             // 0-59
    int daysInterval = 1;            // Daily: every n days from beginDay
    int weeksInterval = 1;           // Weekly: every n weeks from beginDay's week (weeks begin on Sunday)
    std::uint16_t daysOfTheWeek = 0; // Weekly, MonthlyDow: kSunday...kSaturday
    std::uint32_t days = 0;          // MonthlyDate: bit n-1 for day n (1-31)
    std::uint16_t months = 0;        // MonthlyDate, MonthlyDow: bit m-1 for month m
    int whichWeek = kFirstWeek;      // MonthlyDow
    std::uint32_t flags = 0;         // kTriggerDisabled

    bool disabled() const { return (flags & kTriggerDisabled) != 0; }
    bool operator==(const TaskTrigger&) const = default;
};

// How the latest run of a task went.
enum class RunOutcome {
    None,       // never run
    Running,    // started, not ended yet
    Ended,      // ended with exitCode
    Skipped,    // not run because another run held the machine's run lock (exitCode as it ended)
    NotStarted, // the program could not be started (exitCode: the error number; note: its description)
};

struct TaskStatus {
    std::optional<TaskTime> lastRunTime;     // when the runner last started the task
    std::optional<TaskTime> lastTriggerTime; // the trigger time of that start (never started twice)
    RunOutcome outcome = RunOutcome::None;
    int exitCode = 0;
    std::string note;
    bool operator==(const TaskStatus&) const = default;
};

struct ScheduledTask {
    std::string name;
    std::string applicationName;  // the program, a Windows path
    std::string parameters;       // its arguments (the task's command line)
    std::string workingDirectory; // a Windows path; empty: the program's folder
    std::string creator;
    std::string comment;
    std::string account;     // the account it runs as, as the property sheet names it (no password is kept)
    std::uint32_t flags = 0; // kTaskDisabled
    std::vector<TaskTrigger> triggers;
    TaskStatus status;
    // When the task was created, or anything but its status last changed (set by the scheduler,
    // not by its callers); none in a file written before it was kept. A trigger time in its minute
    // or before is never caught up: a task enabled at 14:05 for a daily 14:05 first runs tomorrow.
    std::optional<TaskTime> changedTime;

    bool disabled() const { return (flags & kTaskDisabled) != 0; }
    bool operator==(const ScheduledTask&) const = default;
};

// A task file that cannot be read or parsed: its task's name and what is wrong with it.
struct UnreadableTask {
    std::string name;
    std::string file;   // the host file, for the runner's report
    std::string reason; // the file's name, line and what is wrong there ("Nightly.task, line 2: ...")
};

// Whether a Windows task name can be a task: not empty, no character that a Windows file name may
// not hold (\ / : * ? " < > | and control characters), not ending in a blank or a dot.
bool isValidTaskName(std::string_view name);

class TaskScheduler {
public:
    virtual ~TaskScheduler() = default;

    // Every task, ordered by name without regard to case. A task file is "<task name>.task", the
    // extension in any letter case, as Windows reads it. A task file that cannot be read or parsed
    // is passed over (it stays on disk untouched). Raises platform::Error when the tasks folder
    // exists but cannot be listed (70 when it may not be read); a missing folder holds no task.
    virtual std::vector<ScheduledTask> tasks() const = 0;

    // Every task file that tasks() passes over because it cannot be read or parsed, in the same
    // order, so that it can be shown, mended or deleted. Raises as tasks().
    virtual std::vector<UnreadableTask> unreadableTasks() const = 0;

    // The task of that name (any case). Raises 53 "File not found" when there is none, and the
    // error of the failure when its file cannot be read (a damaged file: 13 "Type mismatch" with
    // the file and line in the error's context).
    virtual ScheduledTask task(std::string_view name) const = 0;

    // Stores a new task (NewWorkItem followed by Save), its changedTime now. Raises 58 "File
    // already exists" when a task of that name exists in any case (a damaged task file too), 52
    // "Bad file name or number" for a name isValidTaskName refuses, and the error of the failure
    // when the file cannot be written (the tasks folder is created when missing). Nothing is stored
    // when it raises.
    virtual void add(const ScheduledTask& task) = 0;

    // Changes a stored task: reads it, hands it to `change` and stores the result, all under the
    // folder's lock so that a change made meanwhile by another process is not lost. The name is
    // kept (a change of task.name is ignored), and changedTime becomes now when anything but the
    // status changed (the runner's records of its runs are no change of the task). Raises 53 when
    // there is no such task and the error of the failure when it cannot be read or written; an
    // exception from `change` leaves the task as it was and is passed on.
    virtual void modify(std::string_view name, const std::function<void(ScheduledTask&)>& change) = 0;

    // Deletes the task of that name (any case). Raises 53 when there is none, and the error of the
    // failure when its file cannot be deleted.
    virtual void remove(std::string_view name) = 0;
};

// The machine's tasks: the folder "tasks" of the machine directory. `now` gives the machine's local
// time for the tasks' changedTime.
std::unique_ptr<TaskScheduler> makeTaskScheduler(const MachineConfig& config, std::function<TaskTime()> now);

// Forwards every call to another scheduler; tests derive from it to inject faults in one call.
class TaskSchedulerWrapper : public TaskScheduler {
public:
    explicit TaskSchedulerWrapper(TaskScheduler& target) : target_(target) {}
    std::vector<ScheduledTask> tasks() const override { return target_.tasks(); }
    std::vector<UnreadableTask> unreadableTasks() const override { return target_.unreadableTasks(); }
    ScheduledTask task(std::string_view name) const override { return target_.task(name); }
    void add(const ScheduledTask& task) override { target_.add(task); }
    void modify(std::string_view name, const std::function<void(ScheduledTask&)>& change) override {
        target_.modify(name, change);
    }
    void remove(std::string_view name) override { target_.remove(name); }

protected:
    TaskScheduler& target_;
};

// --- When triggers fire ------------------------------------------------------------------------
// A trigger fires at its start time on every day its kind and fields select, from beginDay through
// endDay: Once on beginDay; Daily every daysInterval days counted from beginDay; Weekly on the
// selected weekdays of every weeksInterval-th week counted from the week holding beginDay; MonthlyDate
// on the selected days of the selected months (a day the month does not have is passed over);
// MonthlyDow on the selected weekdays of the selected week of the selected months (kLastWeek: the
// last seven days of the month). Trigger times have no seconds.

// The first time the trigger fires at or after `from`; none when it never fires again (or is
// disabled).
std::optional<TaskTime> nextTriggerTime(const TaskTrigger& trigger, const TaskTime& from);
// The latest time the trigger fired at or before `at` and not before `notBefore`; none when there
// is no such time (or it is disabled).
std::optional<TaskTime> latestTriggerTime(const TaskTrigger& trigger, const TaskTime& at,
                                          const TaskTime& notBefore);

// The task's next run time after `now` (strictly later, to the minute: a time that has just fired
// is not next): the earliest of its enabled triggers; none for a disabled task or one with no
// trigger that fires again.
std::optional<TaskTime> nextRunTime(const ScheduledTask& task, const TaskTime& now);

// The trigger's description as the Windows task scheduler writes it, in the machine's regional
// formats: "At 3:45 PM every day, starting 12/3/2008".
std::string triggerText(const TaskTrigger& trigger, const RegionalFormats& formats);

} // namespace platform
