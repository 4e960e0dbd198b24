// The task runner: a due task starts once for its trigger time, its exit code is recorded, and a
// run refused because another run holds the machine's run lock counts as skipped.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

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
    m_->scheduler().add(dailyTask("Nightly"));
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
        m_->scheduler().add(t);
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
    m_->scheduler().add(missing);
    m_->scheduler().add(dailyTask("Failing"));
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
    m_->scheduler().add(dailyTask("Nightly"));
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
    m_->scheduler().add(dailyTask("Nightly"));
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

} // namespace
