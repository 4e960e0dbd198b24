// The task runner: a due task starts once for its trigger time (never for one before the task was
// made or changed, once on the nights the clock changes), its exit code is recorded, and a run
// refused because another run holds the machine's run lock counts as skipped.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/core/clock.h"
#include "platform/machine.h"
#include "platform/scheduler/task_runner.h"
#include "platform/system/run_lock.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;
using testing_support::TempMachine;

// An environment variable set for the life of a test (the started programs inherit it).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { ::unsetenv(name_); }

private:
    const char* name_;
};

class TaskRunner : public testing::Test {
protected:
    // The machine's clock stands at 15:46:07, a minute after the daily trigger time 15:45.
    TaskRunner() : machine_("[clock]\nfixed = 2008-12-03 15:46:07\n") {
        fs::create_directories(machine_.driveC() / "Tools");
        fs::copy_file(RH_RECORD_PROGRAM, machine_.driveC() / "Tools" / "job.exe");
        open();
        settings_.machineDirectory = machine_.dir();
    }
    void open() { m_ = Machine::open(machine_.dir()); }

    ScheduledTask dailyTask(const std::string& name) {
        ScheduledTask task;
        task.name = name;
        task.applicationName = "C:\\Tools\\job.exe";
        task.parameters = "/Silent";
        TaskTrigger daily;
        daily.type = TriggerType::Daily;
        daily.beginDay = TaskTime{2008, 12, 1};
        daily.startHour = 15;
        daily.startMinute = 45;
        task.triggers = {daily};
        return task;
    }

    // Stores a task as made the day before: a trigger time before a task was made is never
    // caught up.
    void addTask(const ScheduledTask& task) {
        auto clock = m_->replaceClock(makeFixedClock(TaskTime{2008, 12, 2, 9, 0, 0}));
        m_->scheduler().add(task);
        m_->replaceClock(std::move(clock));
    }

    std::vector<TaskRun> run() {
        return runDueTasks(m_->scheduler(), m_->processes(), m_->clock(), settings_);
    }
    std::size_t startsRecorded() const {
        const std::string text = testing_support::readHostFile(record_);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    TempMachine machine_;
    std::unique_ptr<Machine> m_;
    TaskRunnerSettings settings_;
    fs::path record_ = machine_.dir() / "recorded.jsonl";
    ScopedEnv recordFile_{"RECORD_FILE", record_.string()};
};

TEST_F(TaskRunner, StartsADueTaskOnceForItsTriggerTime) {
    addTask(dailyTask("Nightly"));
    const auto runs = run();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].triggerTime, (TaskTime{2008, 12, 3, 15, 45, 0}));
    const std::string record = testing_support::readHostFile(record_);
    EXPECT_NE(record.find(R"("commandLine":"\"C:\\Tools\\job.exe\" /Silent")"), std::string::npos) << record;
    EXPECT_NE(record.find(R"("currentDirectory":"C:\\Tools")"), std::string::npos) << record;

    const TaskStatus status = m_->scheduler().task("Nightly").status;
    EXPECT_EQ(status.outcome, RunOutcome::Ended);
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_EQ(status.lastRunTime, (TaskTime{2008, 12, 3, 15, 46, 7}));
    EXPECT_EQ(status.lastTriggerTime, (TaskTime{2008, 12, 3, 15, 45, 0}));

    // Called again in the same minute, or by another runner: nothing starts.
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(startsRecorded(), 1u);
}

TEST_F(TaskRunner, LeavesTasksThatAreNotDue) {
    ScheduledTask disabled = dailyTask("Disabled");
    disabled.flags = kTaskDisabled;
    ScheduledTask triggerOff = dailyTask("Trigger off");
    triggerOff.triggers[0].flags = kTriggerDisabled;
    ScheduledTask later = dailyTask("Later");
    later.triggers[0].startMinute = 47;
    ScheduledTask tooLongAgo = dailyTask("Too long ago");
    tooLongAgo.triggers[0].startHour = 15;
    tooLongAgo.triggers[0].startMinute = 30;
    for (const auto& t : {disabled, triggerOff, later, tooLongAgo}) {
        addTask(t);
    }
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(startsRecorded(), 0u);
    // A longer catch-up time reaches the one that fired sixteen minutes ago.
    settings_.catchUpMinutes = 20;
    const auto runs = run();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].name, "Too long ago");
}

TEST_F(TaskRunner, RecordsTheExitCodeAndAProgramThatCannotStart) {
    ScheduledTask missing = dailyTask("Missing");
    missing.applicationName = "C:\\Tools\\gone.exe";
    addTask(missing);
    addTask(dailyTask("Failing"));
    const ScopedEnv exitCode("RECORD_EXIT_CODE", "1");
    run();
    const TaskStatus failing = m_->scheduler().task("Failing").status;
    EXPECT_EQ(failing.outcome, RunOutcome::Ended);
    EXPECT_EQ(failing.exitCode, 1);
    const TaskStatus notStarted = m_->scheduler().task("Missing").status;
    EXPECT_EQ(notStarted.outcome, RunOutcome::NotStarted);
    EXPECT_EQ(notStarted.exitCode, 53);
    EXPECT_EQ(notStarted.note, "File not found");
    // Not started is still this trigger time's turn: the next call does not try again.
    EXPECT_TRUE(run().empty());
}

TEST_F(TaskRunner, ARunRefusedByAnotherBackupIsSkippedNotFailed) {
    addTask(dailyTask("Nightly"));
    const ScopedEnv exitCode("RECORD_EXIT_CODE", "2");
    {
        // Another backup (this test process) holds the machine's run lock.
        RunLockHolder holder;
        const auto lock = RunLock::tryTake(machine_.dir(), "12/3/2008 3:40:00 PM", holder);
        ASSERT_NE(lock, nullptr);
        run();
    }
    TaskStatus status = m_->scheduler().task("Nightly").status;
    EXPECT_EQ(status.outcome, RunOutcome::Skipped);
    EXPECT_EQ(status.exitCode, 2);
    EXPECT_NE(status.note.find("another backup was running"), std::string::npos) << status.note;

    // Refused with nobody else holding the lock (the holder recorded has ended): a failure.
    m_->scheduler().modify("Nightly", [](ScheduledTask& t) { t.status = {}; });
    run();
    status = m_->scheduler().task("Nightly").status;
    EXPECT_EQ(status.outcome, RunOutcome::Ended);
    EXPECT_EQ(status.exitCode, 2);
}

// A run that ended without giving the lock up (a process that ends at once runs no destructor) left
// its record, and the process it names lives on: a refusal for another reason is still a failure.
TEST_F(TaskRunner, ARefusalWhileOnlyARecordIsLeftIsAFailure) {
    addTask(dailyTask("Nightly"));
    const ScopedEnv exitCode("RECORD_EXIT_CODE", "2");
    {
        RunLockHolder holder;
        auto lock = RunLock::tryTake(machine_.dir(), "12/3/2008 3:40:00 PM", holder);
        ASSERT_NE(lock, nullptr);
        const std::string record = testing_support::readHostFile(RunLock::file(machine_.dir()));
        lock.reset();
        testing_support::writeHostFile(RunLock::file(machine_.dir()), record);
    }
    ASSERT_EQ(RunLock::recordedHolder(machine_.dir()).processId, ::getpid());
    run();
    const TaskStatus status = m_->scheduler().task("Nightly").status;
    EXPECT_EQ(status.outcome, RunOutcome::Ended) << status.note;
    EXPECT_EQ(status.exitCode, 2);
}

// A task made, enabled or changed after its trigger time does not catch it up: it first runs at
// the next run time the scheduler window showed right after the change. A change of its status
// alone (the runner's own record) is no change.
TEST_F(TaskRunner, ATriggerTimeBeforeTheTaskWasMadeOrChangedIsNotCaughtUp) {
    const auto at = [](int hour, int minute, int second) {
        return TaskTime{2008, 12, 3, hour, minute, second};
    };
    const auto disabled = [](ScheduledTask& t) { t.flags = kTaskDisabled; };
    const auto enable = [](ScheduledTask& t) { t.flags = 0; };
    const struct {
        const char* what;
        std::function<void(ScheduledTask&)> made; // as made the day before
        std::optional<TaskTime> changeAt;
        std::function<void(ScheduledTask&)> change;
        bool runs;
    } cases[] = {
        {"made the day before", {}, std::nullopt, {}, true},
        {"enabled a second before", disabled, at(15, 44, 59), enable, true},
        {"enabled at the trigger time", disabled, at(15, 45, 0), enable, false},
        {"enabled after", disabled, at(15, 45, 30), enable, false},
        {"moved to a time just past", [](ScheduledTask& t) { t.triggers[0].startMinute = 0; }, at(15, 46, 0),
         [](ScheduledTask& t) { t.triggers[0].startMinute = 45; }, false},
        {"its status changed after", {}, at(15, 46, 0), [](ScheduledTask& t) { t.status.note = "x"; }, true},
    };
    for (const auto& c : cases) {
        ScheduledTask task = dailyTask(c.what);
        if (c.made) {
            c.made(task);
        }
        addTask(task);
        if (c.changeAt) {
            auto clock = m_->replaceClock(makeFixedClock(*c.changeAt));
            m_->scheduler().modify(c.what, c.change);
            m_->replaceClock(std::move(clock));
        }
    }
    const auto runs = run(); // at 15:46:07
    for (const auto& c : cases) {
        const auto ran =
            std::find_if(runs.begin(), runs.end(), [&](const TaskRun& r) { return r.name == c.what; });
        EXPECT_EQ(ran != runs.end(), c.runs) << c.what;
        // The runner starts no trigger time before the next run time the window showed right after
        // the change.
        const ScheduledTask stored = m_->scheduler().task(c.what);
        ASSERT_TRUE(stored.changedTime) << c.what;
        const auto shown = nextRunTime(stored, *stored.changedTime);
        ASSERT_TRUE(shown) << c.what;
        if (ran != runs.end()) {
            EXPECT_GE(ran->triggerTime, *shown) << c.what;
        } else {
            EXPECT_GT(*shown, at(15, 46, 7)) << c.what;
        }
    }
}

// A clock standing still at a point in time of a zone one hour ahead of UTC that moves to two hours
// ahead at `change` (spring forward), or the other way (fall back).
class ZoneClock : public Clock {
public:
    ZoneClock(std::chrono::system_clock::time_point change, int hoursBefore, int hoursAfter)
        : change_(change), before_(hoursBefore), after_(hoursAfter) {}
    std::chrono::system_clock::time_point now() const override { return now_; }
    LocalDateTime toLocal(std::chrono::system_clock::time_point t) const override {
        const auto local =
            std::chrono::floor<std::chrono::seconds>(t) + std::chrono::hours(t < change_ ? before_ : after_);
        const auto day = std::chrono::floor<std::chrono::days>(local);
        const std::chrono::year_month_day date{day};
        const std::chrono::hh_mm_ss time{local - day};
        return {int(date.year()),          int(unsigned(date.month())), int(unsigned(date.day())),
                int(time.hours().count()), int(time.minutes().count()), int(time.seconds().count())};
    }
    std::chrono::system_clock::time_point now_;

private:
    std::chrono::system_clock::time_point change_;
    int before_;
    int after_;
};

// On the nights the clock changes, a task with a trigger time in the hour skipped or repeated
// starts exactly once, called every minute as cron calls it: in the skipped hour at the first call
// after the change.
TEST_F(TaskRunner, ATriggerTimeInTheHourTheClockChangesRunsOnce) {
    using namespace std::chrono;
    const struct {
        const char* what;
        sys_days day;
        int hoursBefore;
        int hoursAfter;
        TaskTime firstStartAt; // local time of the call that starts it
    } cases[] = {
        {"spring forward", sys_days{2009y / March / 29}, 1, 2, TaskTime{2009, 3, 29, 3, 0, 0}},
        {"fall back", sys_days{2009y / October / 25}, 2, 1, TaskTime{2009, 10, 25, 2, 30, 0}},
    };
    for (const auto& c : cases) {
        // The change at 01:00 UTC: 02:00 becomes 03:00, or 03:00 becomes 02:00.
        ZoneClock clock(c.day + 1h, c.hoursBefore, c.hoursAfter);
        ScheduledTask task = dailyTask(c.what);
        task.triggers[0].beginDay = TaskTime{2009, 1, 1};
        task.triggers[0].startHour = 2;
        task.triggers[0].startMinute = 30;
        addTask(task);
        std::vector<TaskTime> startedAt;
        for (sys_time<minutes> t = c.day - 1h; t <= c.day + 3h; t += 1min) {
            clock.now_ = t;
            for (const TaskRun& r : runDueTasks(m_->scheduler(), m_->processes(), clock, settings_)) {
                if (r.name != c.what) {
                    continue; // the task of the case before
                }
                EXPECT_EQ(r.triggerTime,
                          (TaskTime{c.firstStartAt.year, c.firstStartAt.month, c.firstStartAt.day, 2, 30, 0}))
                    << c.what;
                startedAt.push_back(clock.localNow());
            }
        }
        EXPECT_EQ(startedAt, std::vector<TaskTime>{c.firstStartAt}) << c.what;
    }
}

// A clock that moves on a minute each time it is read.
class MovingClock : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return now_ += std::chrono::minutes(1); }
    LocalDateTime toLocal(std::chrono::system_clock::time_point t) const override {
        return ZoneClock(t, 0, 0).toLocal(t);
    }

private:
    mutable std::chrono::system_clock::time_point now_ =
        std::chrono::sys_days{std::chrono::year{2008} / 12 / 3} + std::chrono::hours(15) +
        std::chrono::minutes(45);
};

// Each line the runner reports carries the time it happened: the end of a task the time it ended,
// after its start.
TEST_F(TaskRunner, TheEndOfATaskIsReportedWithTheTimeItEnded) {
    addTask(dailyTask("Nightly"));
    const MovingClock clock;
    std::vector<std::pair<TaskTime, std::string>> lines;
    runDueTasks(m_->scheduler(), m_->processes(), clock, settings_,
                [&](const TaskTime& at, const std::string& text) { lines.emplace_back(at, text); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].second.find("started"), std::string::npos) << lines[0].second;
    EXPECT_NE(lines[1].second.find("ended with exit code 0"), std::string::npos) << lines[1].second;
    EXPECT_GT(lines[1].first, lines[0].first);
    EXPECT_GT(lines[0].first, m_->scheduler().task("Nightly").status.lastRunTime.value());
}

} // namespace
