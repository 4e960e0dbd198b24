// The machine's tasks as files: what is stored reads back, names are compared without case, and a
// failed or refused change leaves the tasks as they were.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/core/error.h"
#include "platform/scheduler/scheduler.h"
#include "platform/scheduler/task_file.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;
using testing_support::TempMachine;

// Gives most fields a telling value, so that one lost on the way to the file and back shows up in
// a comparison. Several tests rely on the details: the task starts out disabled, has two triggers
// with the daily one first, and carries the parameters "/Silent".
ScheduledTask sampleTask(const std::string& name) {
    ScheduledTask task;
    task.name = name;
    task.applicationName = "C:\\Program Files\\Tarnwick\\Ravenhold\\Ravenhold.exe";
    task.parameters = "/Silent";
    task.creator = "Kovra Disaster Recovery Backup";
    task.account = "CORP\\svc-backup";
    task.flags = kTaskDisabled;
    TaskTrigger daily;
    daily.type = TriggerType::Daily;
    daily.beginDay = TaskTime{2008, 12, 3};
    daily.startHour = 15;
    daily.startMinute = 45;
    TaskTrigger monthly;
    monthly.type = TriggerType::MonthlyDow;
    monthly.beginDay = TaskTime{2009, 1, 1};
    monthly.endDay = TaskTime{2010, 6, 30};
    monthly.daysOfTheWeek = kSaturday | kSunday;
    monthly.whichWeek = kLastWeek;
    monthly.months = 0x801;
    monthly.days = 1u << 30;
    monthly.flags = kTriggerDisabled;
    task.triggers = {daily, monthly};
    // A finished run's record, so the status has to survive storing as well as the settings.
    task.status.lastRunTime = TaskTime{2008, 12, 3, 15, 46, 7};
    task.status.lastTriggerTime = TaskTime{2008, 12, 3, 15, 45, 0};
    task.status.outcome = RunOutcome::Skipped;
    task.status.exitCode = 2;
    task.status.note = "another backup was running";
    return task;
}

// Gives a test its own machine folder and a scheduler working on it, with the time under the
// test's control.
class TaskStore : public testing::Test {
protected:
    TempMachine machine_;
    TaskTime now_{2008, 12, 3, 14, 5, 9};
    // The lambda reads now_ at the moment the scheduler asks, so a test moves time on by assigning
    // to now_. It captures this, and the scheduler is built from machine_, so both members must
    // stay declared above it: they are then built first and destroyed last.
    std::unique_ptr<TaskScheduler> scheduler_ = makeTaskScheduler(machine_.config(), [this] { return now_; });
};

TEST_F(TaskStore, AStoredTaskReadsBackWhole) {
    EXPECT_TRUE(scheduler_->tasks().empty()); // no tasks folder yet
    const ScheduledTask task = sampleTask("Kovra Disaster Recovery Backup");
    scheduler_->add(task);
    // What comes back differs from what was given only in the time stamp, which the scheduler sets
    // itself.
    ScheduledTask stored = task;
    stored.changedTime = now_; // created now
    EXPECT_EQ(scheduler_->task("KOVRA disaster recovery backup"), stored);
    // The file name keeps the letter case given to add, although the lookup above used another.
    EXPECT_TRUE(fs::exists(machine_.dir() / "tasks" / "Kovra Disaster Recovery Backup.task"));
}

TEST_F(TaskStore, ListsEveryTaskByNameWithoutCase) {
    // Added out of order, so the list expected below cannot be just the order of adding.
    for (const char* name : {"zeta", "Alpha", "beta"}) {
        scheduler_->add(sampleTask(name));
    }
    // A file that is no task file and a damaged task file are passed over.
    machine_.writeFile("tasks/notes.txt", "x");
    machine_.writeFile("tasks/Broken.task", "[Task]\nFlags = many\n");
    std::vector<std::string> names;
    for (const auto& t : scheduler_->tasks()) {
        names.push_back(t.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "zeta"}));
    // Asked for by name, a damaged file raises instead of being passed over as in the list, and
    // the error tells the line and the field.
    try {
        scheduler_->task("broken");
        FAIL() << "a damaged task file was read";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), kTypeMismatch);
        EXPECT_NE(e.context().find("line 2: Flags is not a number"), std::string::npos) << e.context();
    }
}

TEST_F(TaskStore, RefusesADuplicateNameInAnyCaseAndBadNames) {
    scheduler_->add(sampleTask("Nightly"));
    ScheduledTask other = sampleTask("NIGHTLY");
    // Differs from the stored task, so the last check can tell whether a refused add overwrote it.
    other.parameters = "/other";
    const struct {
        std::string name;
        long number;
    } cases[] = {{"NIGHTLY", kFileAlreadyExists},
                 {"", kBadFileNameOrNumber},
                 {"a/b", kBadFileNameOrNumber},
                 {"what?", kBadFileNameOrNumber},
                 {"trailing.", kBadFileNameOrNumber}};
    for (const auto& c : cases) {
        other.name = c.name;
        try {
            scheduler_->add(other);
            // ADD_FAILURE lets the loop go on to the remaining names, where FAIL would leave the
            // test at the first one wrongly stored.
            ADD_FAILURE() << "stored " << c.name;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), c.number) << c.name;
        }
    }
    // Five refused adds have left neither an extra task nor an extra entry in the list.
    ASSERT_EQ(scheduler_->tasks().size(), 1u);
    EXPECT_EQ(scheduler_->task("nightly").parameters, "/Silent");
}

TEST_F(TaskStore, ModifyKeepsTheNameAndAFailedChangeLeavesTheTask) {
    scheduler_->add(sampleTask("Nightly"));
    // The callback edits the task it is handed, and modify stores the result. The new name is
    // dropped while the other two edits are kept, so the task is still found as "Nightly" below.
    scheduler_->modify("NIGHTLY", [](ScheduledTask& t) {
        t.name = "renamed";
        t.flags = 0;
        t.triggers.resize(1);
    });
    ScheduledTask stored = scheduler_->task("Nightly");
    EXPECT_EQ(stored.name, "Nightly");
    EXPECT_FALSE(stored.disabled());
    EXPECT_EQ(stored.triggers.size(), 1u);

    // The callback sets the flag and only then throws. The task was enabled by the step before, so
    // finding it disabled afterwards would mean that a half-made change had been stored.
    EXPECT_THROW(scheduler_->modify("Nightly",
                                    [](ScheduledTask& t) {
                                        t.flags = kTaskDisabled;
                                        throw Error(kDeviceIOError);
                                    }),
                 Error);
    EXPECT_FALSE(scheduler_->task("Nightly").disabled());

    // Changing, removing and reading must all report a missing task with the same error number.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { scheduler_->modify("missing", [](ScheduledTask&) {}); },
             [&] { scheduler_->remove("missing"); }, [&] { scheduler_->task("missing"); }}) {
        try {
            call();
            ADD_FAILURE() << "a missing task was found";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), kFileNotFound);
        }
    }
}

// The runner catches up no trigger time before the task was created or changed: the scheduler
// stamps the time of every change of the task itself, and none of the runner's records.
TEST_F(TaskStore, ChangedTimeIsWhenTheTaskWasCreatedOrLastChanged) {
    ScheduledTask given = sampleTask("Nightly");
    given.changedTime = TaskTime{2001, 1, 1}; // a caller's value is not kept
    scheduler_->add(given);
    EXPECT_EQ(scheduler_->task("Nightly").changedTime, now_);

    // Later than the time of creation, 14:05:09, so a fresh stamp can be told from the old one.
    TaskTime later{2008, 12, 3, 16, 0, 0};
    const struct {
        const char* what;
        std::function<void(ScheduledTask&)> change;
        bool stamped;
    } cases[] = {
        {"nothing", [](ScheduledTask&) {}, false},
        {"the runner's record", [](ScheduledTask& t) { t.status.outcome = RunOutcome::Running; }, false},
        {"a caller's changedTime",
         [](ScheduledTask& t) {
             // Overwriting the stamp neither takes effect nor counts as a change that earns a new
             // one.
             t.changedTime = TaskTime{2001, 1, 1};
         },
         false},
        {"enabled", [](ScheduledTask& t) { t.flags = 0; }, true},
        {"a trigger's time", [](ScheduledTask& t) { t.triggers[0].startMinute = 50; }, true},
        {"the account", [](ScheduledTask& t) { t.account = "CORP\\other"; }, true},
    };
    // The cases run one after another on the same task, so each starts from what the one before
    // left. The first three, at 16:00 to 16:02, keep the stamp 14:05:09; "enabled" then moves it
    // to 16:03, the trigger's time to 16:04 and the account to 16:05.
    for (const auto& c : cases) {
        // Read before the change, as this is the value expected when no stamp is due.
        const std::optional<TaskTime> before = scheduler_->task("Nightly").changedTime;
        now_ = later;
        scheduler_->modify("Nightly", c.change);
        EXPECT_EQ(scheduler_->task("Nightly").changedTime, c.stamped ? std::optional(later) : before)
            << c.what;
        // A new minute for the next case keeps its stamp distinct from the one just made.
        later.minute += 1;
    }
    // Kept in the file.
    const ScheduledTask read = scheduler_detail::readTaskFile(
        scheduler_detail::writeTaskFile(scheduler_->task("Nightly")), "Nightly", "Nightly.task");
    EXPECT_EQ(read.changedTime, scheduler_->task("Nightly").changedTime);
}

// A damaged task file, whatever the letter case of its extension, is listed with what is wrong in
// it (its file named, not the host's folder) and its name stays taken.
TEST_F(TaskStore, UnreadableTaskFilesAreListedWithTheirReasonAndKeepTheirName) {
    scheduler_->add(sampleTask("Good"));
    machine_.writeFile("tasks/Broken.task", "[Task]\nFlags = many\n");
    machine_.writeFile("tasks/Shouting.TASK", "[Trigger 1]\nType = hourly\nBeginDay = 2008-12-03\n");
    // Readable although it has no trigger and an extension in mixed case, so it belongs in the
    // ordinary list and not among the damaged.
    machine_.writeFile("tasks/Mixed.Task", "[Task]\nApplicationName = C:\\m.exe\n");
    machine_.writeFile("tasks/notes.txt", "x");
    std::vector<std::string> names;
    for (const auto& t : scheduler_->tasks()) {
        names.push_back(t.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Good", "Mixed"}));

    const std::vector<UnreadableTask> damaged = scheduler_->unreadableTasks();
    // ASSERT and not EXPECT: the loop below indexes expected by the position in damaged, and a
    // longer list would run past its end.
    ASSERT_EQ(damaged.size(), 2u);
    const std::pair<const char*, const char*> expected[] = {
        {"Broken", "Broken.task, line 2: Flags is not a number: many"},
        {"Shouting", "Shouting.TASK, line 2: Type is not one of"},
    };
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        EXPECT_EQ(damaged[i].name, expected[i].first);
        // rfind with position 0 can match only at the start, so this checks that the reason begins
        // with the expected text, file name first.
        EXPECT_EQ(damaged[i].reason.rfind(expected[i].second, 0), 0u) << damaged[i].reason;
        // The full path is kept in its own field, apart from the reason.
        EXPECT_EQ(fs::path(damaged[i].file).parent_path(), machine_.dir() / "tasks");
    }
    for (const char* taken : {"broken", "SHOUTING"}) {
        try {
            scheduler_->add(sampleTask(taken));
            ADD_FAILURE() << "stored " << taken;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), kFileAlreadyExists) << taken;
        }
    }
    // A damaged task can be removed by name, in any letter case, without being readable; only
    // Broken is left.
    scheduler_->remove("shouting");
    EXPECT_EQ(scheduler_->unreadableTasks().size(), 1u);
}

TEST_F(TaskStore, RemoveDeletesOnlyThatTask) {
    scheduler_->add(sampleTask("One"));
    scheduler_->add(sampleTask("Two"));
    // Removing ignores letter case too, as looking up does.
    scheduler_->remove("one");
    ASSERT_EQ(scheduler_->tasks().size(), 1u);
    EXPECT_EQ(scheduler_->tasks()[0].name, "Two");
}

TEST_F(TaskStore, AnUnwritableFolderRaisesAndKeepsTheTasks) {
    if (::geteuid() == 0) {
        // Root writes whatever the permission bits say; a file in the folder's place blocks it instead.
        machine_.writeFile("tasks", "not a folder");
        EXPECT_THROW(scheduler_->add(sampleTask("One")), Error);
        // With a plain file where the folder belongs, listing gives an empty result and does not
        // raise.
        EXPECT_TRUE(scheduler_->tasks().empty());
        return;
    }
    scheduler_->add(sampleTask("One"));
    // Without write permission no entry can be created, renamed or deleted in the folder, while
    // its files can still be listed and opened.
    fs::permissions(machine_.dir() / "tasks", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(scheduler_->modify("One", [](ScheduledTask& t) { t.flags = 0; }), Error);
    // Reached even when the check above fails, since EXPECT_THROW does not leave the test. The
    // folder must not stay locked, or its entries could not be deleted later.
    fs::permissions(machine_.dir() / "tasks", fs::perms::owner_all);
    // Still disabled as sampleTask made it, so the refused change to flags = 0 did not reach the
    // file.
    EXPECT_TRUE(scheduler_->task("One").disabled());
}

TEST(TaskFileTest, ReportsTheLineOfAValueItCannotRead) {
    const std::pair<const char*, const char*> cases[] = {
        {"[Trigger 1]\nType = hourly\nBeginDay = 2008-12-03\n", "line 2: Type is not one of"},
        {"[Trigger 1]\nType = daily\nBeginDay = 2008-13-03\n", "line 3: BeginDay is not a date"},
        {"[Trigger 1]\nType = daily\nBeginDay = 2008-12-03\nStartTime = 25:00\n",
         "line 4: StartTime is not a time"},
        {"[Trigger 1]\nType = weekly\nBeginDay = 2008-12-03\nDaysOfTheWeek = Mon Funday\n",
         "unknown name: Funday"},
        {"[Trigger 1]\nType = daily\n", "line 1: the trigger has no BeginDay"},
        {"Flags = 4\n", "line 1: a value before the first section"},
        {"[Task]\nno equals sign\n", "line 2: a line that is neither"},
    };
    for (const auto& [text, expected] : cases) {
        try {
            scheduler_detail::readTaskFile(text, "t", "t.task");
            ADD_FAILURE() << text;
        } catch (const Error& e) {
            EXPECT_NE(e.context().find(expected), std::string::npos) << e.context();
        }
    }
    // A line break in a value cannot end the value early or start a section.
    ScheduledTask task = sampleTask("t");
    // Written as it stands, this comment would add a third trigger section to the file. The breaks
    // become blanks instead, so the two triggers and the whole text, now on one line, come back.
    task.comment = "first\n[Trigger 9]\nType = once";
    const ScheduledTask read =
        scheduler_detail::readTaskFile(scheduler_detail::writeTaskFile(task), "t", "t.task");
    EXPECT_EQ(read.triggers.size(), 2u);
    EXPECT_EQ(read.comment, "first [Trigger 9] Type = once");
}

// A file written by another editor may hold a carriage return inside a line: it is a line break
// in the value, read as a blank as the value would be written, so that reading and saving again
// gives the same task.
TEST(TaskFileTest, ACarriageReturnInsideALineIsABlankOfTheValue) {
    // The carriage return before each line feed belongs to the line end. The one after "R.exe" is
    // inside the line and becomes a blank, giving "C:\R.exe junk"; the extra one after "a" stands
    // at the end of the value and leaves nothing behind.
    const ScheduledTask read = scheduler_detail::readTaskFile(
        "[Task]\r\nApplicationName = C:\\R.exe\rjunk\r\nComment = a\r\r\n", "t", "t.task");
    EXPECT_EQ(read.applicationName, "C:\\R.exe junk");
    EXPECT_EQ(read.comment, "a");
    // Equality after a second pass shows that the first reading already gave the settled form.
    EXPECT_EQ(scheduler_detail::readTaskFile(scheduler_detail::writeTaskFile(read), "t", "t.task"), read);
}

} // namespace
