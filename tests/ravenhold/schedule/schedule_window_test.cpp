// The scheduler window as a form model: what it lists and shows, the new backup task, delete, the
// property sheet, the activation check, its captions, and failures of the machine's tasks.

#include <gtest/gtest.h>

#include "ravenhold/log/backup_log.h"
#include "ravenhold/schedule/frm_schedule.h"
#include "tests/ravenhold/program_fixture.h"
#include "tests/ravenhold/schedule/sample_tasks.h"
#include "tests/support/fault_injection.h"

namespace {

using namespace ravenhold;
using platform::ScheduledTask;
using platform::TaskTime;
using ravenhold_test::ProgramFixture;
using testing_support::Fault;
using testing_support::FaultPlan;
using testing_support::ScopedFaults;

using schedule_test::kBackupTaskName;
using schedule_test::kMessage20;
using schedule_test::kMessage61;

// A task of another program: weekly and once more on 2 January 2009, run once already.
ScheduledTask otherProgramsTask() {
    ScheduledTask task = schedule_test::defragmentTask();
    platform::TaskTrigger once;
    once.type = platform::TriggerType::Once;
    once.beginDay = TaskTime{2009, 1, 2};
    once.startHour = 23;
    once.startMinute = 0;
    task.triggers.push_back(once);
    task.status.lastRunTime = TaskTime{2008, 11, 29, 2, 30, 4};
    task.status.outcome = platform::RunOutcome::Ended;
    return task;
}

class ScheduleWindow : public ProgramFixture {
protected:
    void SetUp() override {
        start();
        window().txtTargetPath.setText("D:\\Backup\\");
        schedule_ = std::make_unique<frmSchedule>(*program_);
        schedule_->ShowProperties = [this](const std::string& name) { propertySheets_.push_back(name); };
    }
    void TearDown() override { schedule_.reset(); }

    platform::TaskScheduler& tasks() { return machine_->scheduler(); }
    frmSchedule& load() {
        schedule_->Form_Load();
        schedule_->Form_Activate();
        return *schedule_;
    }
    void select(const std::string& name) {
        const auto& items = schedule_->lstTasks.items();
        const auto it = std::find(items.begin(), items.end(), name);
        ASSERT_NE(it, items.end()) << name;
        schedule_->lstTasks.setListIndex(static_cast<int>(it - items.begin()));
    }
    std::vector<std::string> taskNames() {
        std::vector<std::string> names;
        for (const auto& t : tasks().tasks()) {
            names.push_back(t.name);
        }
        return names;
    }

    std::unique_ptr<frmSchedule> schedule_;
    std::vector<std::string> propertySheets_;
};

TEST_F(ScheduleWindow, LoadingListsTheWindowCaptionsItAndListsEveryTask) {
    tasks().add(otherProgramsTask());
    frmSchedule& w = load();
    EXPECT_TRUE(w.loaded());
    const auto listed = program_->windows().forms();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1], &w);

    const std::pair<const ui::CaptionedControl*, const char*> captions[] = {
        {&w, "Disaster Recovery Backup Scheduler"},
        {&w.cmdClose, "Close"},
        {&w.lbLabels(0), "Program File:"},
        {&w.lbLabels(1), "Command Line:"},
        {&w.lbLabels(4), "Last Runtime:"},
        {&w.lbLabels(5), "Next Runtime:"},
        {&w.lbLabels(6), "Creator:"},
        {&w.lbLabels(7), "Schedule"},
        {&w.cmdNew, "Schedule Backup"},
        {&w.cmdProps, "Task Properties"},
        {&w.cdmDelete, "&Delete Task"},
    };
    for (const auto& [control, text] : captions) {
        EXPECT_EQ(control->caption(), text) << control->name();
    }
    EXPECT_EQ(w.lstTasks.items(), (std::vector<std::string>{"Defragment drive C"}));
    EXPECT_EQ(w.lstTasks.listIndex(), -1);

    // The caption routine listed with the window is the window's own.
    w.lbLabels(7).setCaption("");
    program_->windows().windows()[1].captionRoutine();
    EXPECT_EQ(w.lbLabels(7).caption(), "Schedule");

    w.cmdClose.click();
    EXPECT_FALSE(w.loaded());
    EXPECT_EQ(program_->windows().forms().size(), 1u);
}

TEST_F(ScheduleWindow, ATargetShorterThanThreeCharactersClosesItWithMessage20) {
    for (const char* target : {"", "D", "D:", "D:\\"}) {
        ui_.boxes.clear();
        window().txtTargetPath.setText(target);
        frmSchedule w(*program_);
        bool closed = false;
        w.onUnload = [&] { closed = true; };
        w.Form_Load();
        w.Form_Activate();
        const bool tooShort = std::string(target).size() < 3;
        EXPECT_EQ(closed, tooShort) << target;
        EXPECT_EQ(w.loaded(), !tooShort) << target;
        EXPECT_EQ(ui_.boxTexts(),
                  tooShort ? std::vector<std::string>{kMessage20} : std::vector<std::string>{})
            << target;
    }
}

TEST_F(ScheduleWindow, TheMainWindowsScheduleCommandOpensItModally) {
    // Shown, the window becomes active. Without a usable target it closes at once, having said why.
    ui_.onShowModal = [](ui::Form& form) { dynamic_cast<frmSchedule&>(form).Form_Activate(); };
    window().txtTargetPath.setText("D:");
    window().Schedule.click();
    EXPECT_EQ(ui_.modalWindows, std::vector<std::string>{"frmSchedule"});
    EXPECT_EQ(ui_.boxTexts(), std::vector<std::string>{kMessage20});
    EXPECT_EQ(program_->windows().forms().size(), 1u);

    window().txtTargetPath.setText("D:\\Backup\\");
    ui_.boxes.clear();
    std::vector<std::string> shown;
    ui_.onShowModal = [&](ui::Form& form) {
        auto& w = dynamic_cast<frmSchedule&>(form);
        w.Form_Activate();
        EXPECT_TRUE(w.loaded());
        shown = w.lstTasks.items();
        EXPECT_EQ(program_->windows().forms().back(), &w);
    };
    tasks().add(otherProgramsTask());
    window().Schedule.click();
    EXPECT_TRUE(ui_.boxTexts().empty());
    EXPECT_EQ(shown, (std::vector<std::string>{"Defragment drive C"}));
    EXPECT_EQ(program_->windows().forms().size(), 1u); // unloaded when it closed
}

TEST_F(ScheduleWindow, SelectingATaskShowsItsDetails) {
    tasks().add(otherProgramsTask());
    frmSchedule& w = load();
    select("Defragment drive C");
    EXPECT_EQ(w.lblInfo(0).caption(), "C:\\WINDOWS\\system32\\defrag.exe");
    EXPECT_EQ(w.lblInfo(1).caption(), "C: -f");
    EXPECT_EQ(w.lblInfo(3).caption(), "02:30:04 29-Nov-2008");
    EXPECT_EQ(w.lblInfo(4).caption(), "02:30:00 06-Dec-2008"); // the next Saturday after 3 December
    EXPECT_EQ(w.lblInfo(5).caption(), "Administrator");
    EXPECT_EQ(w.txtSchedule.text(),
              "At 2:30 AM every Sat of every week, starting 11/1/2008\r\nAt 11:00 PM on 1/2/2009\r\n");
}

TEST_F(ScheduleWindow, TimesReadHoursMinutesSecondsDayMonthYear) {
    EXPECT_EQ(frmSchedule::FormatTaskTime(TaskTime{2010, 3, 16, 14, 5, 9}), "14:05:09 16-Mar-2010");
    EXPECT_EQ(frmSchedule::FormatTaskTime(TaskTime{2008, 12, 3, 0, 0, 0}), "00:00:00 03-Dec-2008");
}

TEST_F(ScheduleWindow, TheNewBackupTaskIsStoredDisabledWithOneDailyTriggerFromNow) {
    frmSchedule& w = load();
    ui_.inputAnswers = {std::string(kBackupTaskName)};
    w.cmdNew.click();
    ASSERT_EQ(ui_.inputPrompts, std::vector<std::string>{"Type the task name"});
    EXPECT_TRUE(ui_.boxTexts().empty());

    const ScheduledTask task = tasks().task(kBackupTaskName);
    EXPECT_EQ(task.applicationName, "C:\\Program Files\\Tarnwick\\Ravenhold\\Ravenhold.exe");
    EXPECT_EQ(task.parameters, "/Silent");
    EXPECT_EQ(task.creator, "Kovra Disaster Recovery Backup");
    EXPECT_EQ(task.flags, platform::kTaskDisabled);
    ASSERT_EQ(task.triggers.size(), 1u);
    const platform::TaskTrigger& trigger = task.triggers[0];
    EXPECT_EQ(trigger.type, platform::TriggerType::Daily);
    EXPECT_EQ(trigger.beginDay, (TaskTime{2008, 12, 3}));
    EXPECT_EQ(trigger.startHour, 15);
    EXPECT_EQ(trigger.startMinute, 45);
    EXPECT_EQ(trigger.daysInterval, 1);
    EXPECT_FALSE(trigger.disabled());

    // Its property sheet was shown at once, and the list shows it.
    EXPECT_EQ(propertySheets_, std::vector<std::string>{kBackupTaskName});
    EXPECT_EQ(w.lstTasks.items(), std::vector<std::string>{kBackupTaskName});
    // It does not run until it is enabled.
    select(kBackupTaskName);
    EXPECT_EQ(w.lblInfo(3).caption(), "Never");
    EXPECT_EQ(w.lblInfo(4).caption(), "Disabled");
}

TEST_F(ScheduleWindow, ANameTakenInAnyCaseACancelledBoxAndABadNameCreateNothing) {
    tasks().add(otherProgramsTask());
    frmSchedule& w = load();
    const struct {
        std::optional<std::string> answer;
        std::vector<std::string> boxes;
    } cases[] = {
        {std::nullopt, {}},                   // cancelled
        {std::string(), {}},                  // emptied
        {"DEFRAGMENT DRIVE c", {kMessage61}}, // the other program's task in other letter case
        {"Backup: nightly",
         {"A task name cannot be empty, end with a blank or a dot, or contain any of the "
          "characters \\ / : * ? \" < > |. Please type another name."}},
    };
    for (const auto& c : cases) {
        ui_.boxes.clear();
        ui_.inputAnswers = {c.answer};
        w.cmdNew.click();
        EXPECT_EQ(ui_.boxTexts(), c.boxes) << c.answer.value_or("(cancelled)");
        EXPECT_EQ(taskNames(), std::vector<std::string>{"Defragment drive C"});
    }
    EXPECT_TRUE(propertySheets_.empty());
}

// A task file that cannot be read is listed where its name belongs, marked, and selecting it says
// what is wrong in it; its name is taken for a new task, and it can be deleted.
TEST_F(ScheduleWindow, ADamagedTaskIsListedWithItsReasonAndItsNameIsTaken) {
    tasks().add(otherProgramsTask());
    temp_.writeFile("tasks/Broken.task", "[Task]\nFlags = many\n");
    temp_.writeFile("tasks/Zed.TASK", "[Trigger 1]\nType = daily\n");
    frmSchedule& w = load();
    EXPECT_EQ(w.lstTasks.items(),
              (std::vector<std::string>{"Broken  (damaged)", "Defragment drive C", "Zed  (damaged)"}));

    select("Zed  (damaged)");
    EXPECT_TRUE(ui_.boxTexts().empty());
    EXPECT_EQ(w.lblInfo(0).caption(), "");
    EXPECT_EQ(w.txtSchedule.text(), "The task file is damaged; the task does not run until it is mended or "
                                    "deleted.\r\nZed.TASK, line 1: the trigger has no BeginDay\r\n");

    for (const char* taken : {"BROKEN", "zed"}) {
        ui_.boxes.clear();
        ui_.inputAnswers = {std::string(taken)};
        w.cmdNew.click();
        EXPECT_EQ(ui_.boxTexts(), std::vector<std::string>{kMessage61}) << taken;
    }
    EXPECT_TRUE(propertySheets_.empty());
    EXPECT_EQ(taskNames(), std::vector<std::string>{"Defragment drive C"});

    select("Broken  (damaged)");
    ui_.boxes.clear();
    ui_.boxAnswers = {ui::vbYes};
    w.cdmDelete.click();
    EXPECT_EQ(ui_.boxTexts(), std::vector<std::string>{"The operation can't be undone. Are you sure you "
                                                       "want to delete \"Broken\"?"});
    EXPECT_EQ(w.lstTasks.items(), (std::vector<std::string>{"Defragment drive C", "Zed  (damaged)"}));
}

// A task of that name made by another program after the names were read: message 61 all the same.
TEST_F(ScheduleWindow, ANameTakenMeanwhileGivesMessage61) {
    frmSchedule& w = load();
    FaultPlan plan;
    plan.fail(Fault{.operation = "add", .number = platform::kFileAlreadyExists});
    {
        const ScopedFaults faults(*machine_, plan, ScopedFaults::Scheduler);
        ui_.inputAnswers = {std::string("Nightly")};
        w.cmdNew.click();
    }
    EXPECT_EQ(ui_.boxTexts(), std::vector<std::string>{kMessage61});
    EXPECT_TRUE(propertySheets_.empty());
}

TEST_F(ScheduleWindow, ANewTaskThatCannotBeStoredGoesToTheBackupLog) {
    std::filesystem::create_directories(onD("Backup"));
    program_->log().StartLog("D:\\Backup\\schedule.log");
    frmSchedule& w = load();
    FaultPlan plan;
    plan.fail(Fault{.operation = "add"});
    {
        const ScopedFaults faults(*machine_, plan, ScopedFaults::Scheduler);
        ui_.inputAnswers = {std::string("Nightly")};
        w.cmdNew.click();
    }
    program_->log().CloseLog();
    EXPECT_TRUE(ui_.boxTexts().empty());
    EXPECT_TRUE(taskNames().empty());
    const std::string log = testing_support::readHostFile(onD("Backup/schedule.log"));
    EXPECT_NE(log.find("Error in frmSchedule: cmdNew: Device I/O error"), std::string::npos) << log;
}

TEST_F(ScheduleWindow, DeleteAsksFirstAndNoLeavesTheTask) {
    tasks().add(otherProgramsTask());
    ScheduledTask own = otherProgramsTask();
    own.name = kBackupTaskName;
    tasks().add(own);
    frmSchedule& w = load();

    select("Defragment drive C");
    ui_.boxAnswers = {ui::vbNo};
    w.cdmDelete.click();
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text,
              "The operation can't be undone. Are you sure you want to delete \"Defragment drive C\"?");
    EXPECT_EQ(ui_.boxes[0].style, ui::vbYesNo);
    EXPECT_EQ(taskNames().size(), 2u);
    EXPECT_EQ(w.lstTasks.items().size(), 2u);
    EXPECT_EQ(w.lstTasks.text(), "Defragment drive C");

    // Another program's task is deleted like the program's own.
    ui_.boxAnswers = {ui::vbYes};
    w.cdmDelete.click();
    EXPECT_EQ(taskNames(), std::vector<std::string>{kBackupTaskName});
    EXPECT_EQ(w.lstTasks.items(), std::vector<std::string>{kBackupTaskName});

    // Without a selection nothing is asked.
    ui_.boxes.clear();
    w.cdmDelete.click();
    w.cmdProps.click();
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_TRUE(propertySheets_.empty());
}

TEST_F(ScheduleWindow, PropertiesShowTheSelectedTasksSheetAndReadItAgain) {
    tasks().add(otherProgramsTask());
    frmSchedule& w = load();
    select("Defragment drive C");
    schedule_->ShowProperties = [this](const std::string& name) {
        propertySheets_.push_back(name);
        tasks().modify(name, [](ScheduledTask& t) { t.creator = "changed in the sheet"; });
    };
    w.cmdProps.click();
    EXPECT_EQ(propertySheets_, std::vector<std::string>{"Defragment drive C"});
    select("Defragment drive C");
    EXPECT_EQ(w.lblInfo(5).caption(), "changed in the sheet");
}

TEST_F(ScheduleWindow, FailuresOfTheTasksSayWhatFailedAndLeaveThemAsTheyWere) {
    tasks().add(otherProgramsTask());
    frmSchedule& w = load();
    select("Defragment drive C");
    FaultPlan plan;
    plan.fail(Fault{.operation = "remove"});
    plan.fail(Fault{.operation = "tasks"});
    const ScopedFaults faults(*machine_, plan, ScopedFaults::Scheduler);

    ui_.boxAnswers = {ui::vbYes};
    w.cdmDelete.click(); // the delete fails, then the list cannot be read again
    EXPECT_EQ(ui_.boxTexts(),
              (std::vector<std::string>{"The operation can't be undone. Are you sure you want to delete "
                                        "\"Defragment drive C\"?",
                                        "The task \"Defragment drive C\" cannot be deleted: Device I/O error",
                                        "The scheduled tasks cannot be read: Device I/O error"}));
    EXPECT_TRUE(w.lstTasks.items().empty());
    EXPECT_EQ(tasks().task("Defragment drive C").name, "Defragment drive C");

    schedule_->ShowProperties = [](const std::string&) { throw platform::Error(platform::kFileNotFound); };
    plan.fail(Fault{.operation = "task"});
    ui_.boxes.clear();
    w.lstTasks.addItem("Defragment drive C");
    w.lstTasks.setListIndex(0);
    w.cmdProps.click();
    EXPECT_EQ(ui_.boxTexts(), (std::vector<std::string>{
                                  "The task \"Defragment drive C\" cannot be read: Device I/O error",
                                  "The properties of the task \"Defragment drive C\" cannot be shown: File "
                                  "not found",
                                  "The scheduled tasks cannot be read: Device I/O error"}));
}

} // namespace
