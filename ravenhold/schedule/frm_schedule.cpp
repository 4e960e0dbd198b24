/*
 * Runs the window that lists the machine's scheduled tasks, shows the details of the selected one,
 * and creates, edits or deletes tasks. The scheduler is the source of truth: a click reads the
 * task again, and the buttons that change something end by refilling the list through RefreshList.
 * The names behind the rows are kept in listedNames_, in step with the list control, because a
 * damaged task's row shows more than its name. Form_Load has to run before Form_Activate or Unload
 * has any effect, as both check loaded_. Editing itself is left to the ShowProperties callback,
 * which may be unset.
 */
#include "ravenhold/schedule/frm_schedule.h"

#include "platform/core/clock.h"
#include "platform/core/regional_formats.h"
#include "platform/core/text.h"
#include "platform/machine.h"
#include "ravenhold/common/attempt.h"
#include "ravenhold/common/vb_text.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/localisation/message_catalogue.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/main_form.h"

namespace ravenhold {

namespace {

// The program the unattended backup task starts, in the program's folder, whatever the running
// file is called; and its switch.
constexpr const char* kBackupProgramFile = "Ravenhold.exe";
constexpr const char* kSilentSwitch = "/Silent";
// Shown instead of a time that does not exist.
constexpr const char* kNever = "Never";
constexpr const char* kDisabled = "Disabled";
// After the name of a task whose file cannot be read, in the list.
constexpr const char* kDamagedMark = "  (damaged)";

} // namespace

// The label indexes have gaps (no 2 or 3 in lbLabels, no 2 in lblInfo), so both are keyed by index
// rather than by position. Code that asks for a label has to use one of the indexes created here.
frmSchedule::frmSchedule(Program& program) : ui::Form("frmSchedule"), program_(program) {
    for (int i : {0, 1, 4, 5, 6, 7}) {
        lbLabels_.try_emplace(i, "lbLabels(" + std::to_string(i) + ")");
    }
    for (int i : {0, 1, 3, 4, 5}) {
        lblInfo_.try_emplace(i, "lblInfo(" + std::to_string(i) + ")");
    }
    // Control order: the list, then the rows of details top to bottom, then the buttons.
    add(lstTasks);
    // Each pair is a caption label and the value label beside it. The two numberings drift apart
    // after the first rows: caption 4 goes with value 3, 5 with 4 and 6 with 5. Caption 7 has no
    // value label, as it heads the schedule text box.
    const std::pair<int, int> rows[] = {{0, 0}, {1, 1}, {4, 3}, {5, 4}, {6, 5}};
    for (const auto& [label, info] : rows) {
        add(lbLabels(label));
        add(lblInfo(info));
    }
    add(lbLabels(7));
    add(txtSchedule);
    add(cmdNew);
    add(cmdProps);
    add(cdmDelete);
    add(cmdClose);
    txtSchedule.setReadOnly(true);

    lstTasks.onClick = [this] { lstTasks_Click(); };
    cmdNew.onClick = [this] { cmdNew_Click(); };
    cmdProps.onClick = [this] { cmdProps_Click(); };
    cdmDelete.onClick = [this] { cdmDelete_Click(); };
    cmdClose.onClick = [this] { cmdClose_Click(); };
}

// Unload still has to run here, to take the form off the program's window list before the object
// is gone. It does nothing if the form was already unloaded.
frmSchedule::~frmSchedule() {
    onUnload = nullptr; // the view may be gone already
    Unload();
}

void frmSchedule::Form_Load() {
    loaded_ = true;
    // The list keeps the caption routine along with the window, so the captions can be set again
    // later without loading the form anew.
    program_.windows().loaded(*this, [this] { frmSchedule_Auto_Init(); });
    frmSchedule_Auto_Init();
    RefreshList();
}

// Sends the user away when no backup target is set. A target needs at least 3 characters: "C:" has
// 2 and is refused, "C:\" has 3 and passes.
void frmSchedule::Form_Activate() {
    if (!loaded_ || activating_) {
        return;
    }
    if (Len(program_.mainForm().backupOptions().BackupTargetPath) < 3) {
        // Showing and closing a message box can activate the form again; the flag makes that
        // nested call return at once instead of opening a second box.
        activating_ = true;
        AttemptQuietly([&] {
            program_.ui().messageBox(program_.localisation().mymyLoadString(msg::kScheduleNeedsTarget),
                                     ui::vbOKOnly, kProgramName);
        });
        activating_ = false;
        Unload();
    }
}

void frmSchedule::Unload() {
    if (!loaded_) {
        return;
    }
    // Cleared before the callback runs, so an Unload called from inside onUnload returns at once
    // and the form leaves the window list just once.
    loaded_ = false;
    program_.windows().unloaded(*this);
    if (onUnload) {
        onUnload();
    }
}

void frmSchedule::frmSchedule_Auto_Init() {
    Localisation& lang = program_.localisation();
    AttemptQuietly([&] { lang.ApplyFormFonts(*this); });
    // Each caption is guarded on its own, so a text that fails to load leaves that one control
    // unchanged and the others are still set.
    const auto caption = [&](ui::CaptionedControl& control, int message) {
        AttemptQuietly([&] { control.setCaption(lang.mymyLoadString(message)); });
    };
    caption(*this, 36);
    caption(cmdClose, 24);
    caption(lbLabels(0), 62);
    caption(lbLabels(1), 25);
    caption(lbLabels(4), 53);
    caption(lbLabels(5), 56);
    caption(lbLabels(6), 28);
    caption(lbLabels(7), 65);
    caption(cmdNew, 66);
    caption(cmdProps, 71);
    caption(cdmDelete, 4);
}

// In this format "nn" stands for minutes, since "mm" would be read as the month.
std::string frmSchedule::FormatTaskTime(const platform::TaskTime& t) {
    return platform::RegionalFormats::vbFormat(t, "hh:nn:ss dd-mmm-yyyy");
}

void frmSchedule::showFailure(const std::string& what, const platform::Error& error) {
    program_.ui().messageBox(what + ": " + error.description(), ui::vbOKOnly | ui::vbExclamation,
                             kProgramName);
}

void frmSchedule::clearDetails() {
    for (auto& [index, label] : lblInfo_) {
        label.setCaption("");
    }
    txtSchedule.setText("");
}

// Clears the rows, the names behind them and the details before it asks the scheduler, so a failed
// read leaves an empty window rather than outdated tasks. The selection is not restored.
void frmSchedule::RefreshList() {
    lstTasks.clear();
    listedNames_.clear();
    clearDetails();
    std::vector<platform::ScheduledTask> tasks;
    std::vector<platform::UnreadableTask> damaged;
    try {
        tasks = program_.machine().scheduler().tasks();
        damaged = program_.machine().scheduler().unreadableTasks();
    } catch (const std::exception& e) {
        showFailure("The scheduled tasks cannot be read", ErrorFromException(e));
        return;
    }
    // Both in the scheduler's order: merged, a damaged task file listed where its name belongs
    // with a mark, so that it can be mended or deleted.
    auto next = damaged.begin();
    // Lists the damaged tasks whose names sort before the given one; a null name lists all that
    // remain. With readable tasks Alpha and Gamma and a damaged Beta, nothing is added before
    // Alpha, Beta goes in before Gamma, and the final null call finds none left. This relies on
    // both inputs being sorted without regard to case, as compareNoCase orders them.
    const auto listDamagedBefore = [&](const std::string* name) {
        for (; next != damaged.end() && (!name || platform::compareNoCase(next->name, *name) < 0); ++next) {
            lstTasks.addItem(next->name + kDamagedMark);
            // The bare name is stored, without the mark, because it is what the scheduler is asked
            // for later. Every addItem needs its matching push_back, or the rows and names no
            // longer line up.
            listedNames_.push_back(next->name);
        }
    };
    for (const auto& task : tasks) {
        listDamagedBefore(&task.name);
        lstTasks.addItem(task.name);
        listedNames_.push_back(task.name);
    }
    listDamagedBefore(nullptr);
}

// Turns the selected row into the task's real name. The row's text serves only as a fallback when
// the position lies outside the names or the rows.
std::string frmSchedule::selectedName() const {
    const int position = lstTasks.listIndex();
    if (position >= 0 && static_cast<std::size_t>(position) < listedNames_.size() &&
        static_cast<std::size_t>(position) < lstTasks.items().size()) {
        return listedNames_[static_cast<std::size_t>(position)];
    }
    return lstTasks.text();
}

void frmSchedule::lstTasks_Click() {
    const int position = lstTasks.listIndex();
    if (position < 0) {
        return;
    }
    const std::string name = selectedName();
    platform::Machine& machine = program_.machine();
    platform::ScheduledTask task;
    try {
        // Read again, by the name the list shows: another program may have changed the tasks
        // since the list was filled.
        task = machine.scheduler().task(name);
    } catch (const platform::Error& e) {
        clearDetails();
        // The scheduler reports a damaged task file with this error number, and the error's
        // context says what is wrong. It is shown in the schedule box, without a message box, so
        // damaged rows can be clicked through like the others.
        if (e.number() == platform::kTypeMismatch) {
            // A damaged task file: what is wrong with it, where the schedule would be.
            txtSchedule.setText("The task file is damaged; the task does not run until it is mended or "
                                "deleted.\r\n" +
                                e.context() + "\r\n");
            return;
        }
        showFailure("The task \"" + name + "\" cannot be read", e);
        return;
    } catch (const std::exception& e) {
        clearDetails();
        showFailure("The task \"" + name + "\" cannot be read", ErrorFromException(e));
        return;
    }
    lblInfo(0).setCaption(task.applicationName);
    lblInfo(1).setCaption(task.parameters);
    lblInfo(3).setCaption(task.status.lastRunTime ? FormatTaskTime(*task.status.lastRunTime) : kNever);
    const auto next = platform::nextRunTime(task, machine.clock().localNow());
    // A known next run time wins. Without one, a disabled task shows "Disabled" and an enabled
    // one, such as a task whose triggers have all run out, shows "Never".
    lblInfo(4).setCaption(next ? FormatTaskTime(*next) : task.disabled() ? kDisabled : kNever);
    lblInfo(5).setCaption(task.creator);
    std::string schedule;
    // One line of text per trigger; a task without triggers leaves the box empty.
    for (const auto& trigger : task.triggers) {
        schedule += platform::triggerText(trigger, machine.formats()) + "\r\n";
    }
    txtSchedule.setText(schedule);
}

// Asks for a name, checks it, adds a daily task for an unattended backup, then opens its
// properties so the user can adjust it. A cancelled input box counts as an empty name and ends the
// routine without a message.
void frmSchedule::cmdNew_Click() {
    Localisation& lang = program_.localisation();
    ui::UiPort& ui = program_.ui();
    const std::string name = ui.inputBox(lang.mymyLoadString(msg::kTypeTaskName), kProgramName,
                                         lang.mymyLoadString(msg::kProgramTitle))
                                 .value_or(std::string());
    if (name.empty()) {
        return;
    }
    const auto clash = [&] {
        ui.messageBox(lang.mymyLoadString(msg::kTaskNameTaken), ui::vbOKOnly, kProgramName);
    };
    std::vector<std::string> existing;
    try {
        platform::TaskScheduler& scheduler = program_.machine().scheduler();
        for (const auto& task : scheduler.tasks()) {
            existing.push_back(task.name);
        }
        // A damaged task file holds its name all the same.
        for (const auto& damaged : scheduler.unreadableTasks()) {
            existing.push_back(damaged.name);
        }
    } catch (const std::exception& e) {
        showFailure("The scheduled tasks cannot be read", ErrorFromException(e));
        return;
    }
    // Names are compared without regard to case, so "nightly" is refused when "Nightly" exists.
    for (const auto& taken : existing) {
        if (platform::equalsNoCase(taken, name)) {
            clash();
            return;
        }
    }
    if (!platform::isValidTaskName(name)) {
        ui.messageBox(
            "A task name cannot be empty, end with a blank or a dot, or contain any of the characters "
            "\\ / : * ? \" < > |. Please type another name.",
            ui::vbOKOnly, kProgramName);
        return;
    }

    // From here on, failures go to the backup log as error lines instead of message boxes.
    const auto report = [this](const platform::Error& e) {
        program_.log().WriteLogLine("Error in frmSchedule: cmdNew: " + e.description(), true);
    };
    platform::ScheduledTask task;
    task.name = name;
    Attempt(
        [&] {
            platform::Machine& machine = program_.machine();
            task.applicationName = WithFinalBackslash(program_.programFolder()) + kBackupProgramFile;
            task.parameters = kSilentSwitch;
            task.creator = lang.mymyLoadString(msg::kProgramTitle);
            const platform::TaskTime now = machine.clock().localNow();
            platform::TaskTrigger trigger;
            trigger.type = platform::TriggerType::Daily;
            // The trigger starts today at the current hour and minute, with the seconds dropped: a
            // task made at 14:37:20 gets a daily start at 14:37.
            trigger.beginDay = platform::TaskTime{now.year, now.month, now.day};
            trigger.startHour = now.hour;
            trigger.startMinute = now.minute;
            task.triggers.push_back(trigger);
            // The new task starts out disabled, so its provisional start time causes no backup
            // before the user has set the schedule and enabled it.
            task.flags = platform::kTaskDisabled;
        },
        report);
    try {
        program_.machine().scheduler().add(task);
    } catch (const platform::Error& e) {
        // The earlier name check cannot rule this out, as the scheduler may change between the two
        // calls. The list is refilled so that the other program's task shows up.
        if (e.number() == platform::kFileAlreadyExists) {
            clash(); // made by another program since the names were read
            RefreshList();
            return;
        }
        report(e);
    } catch (const std::exception& e) {
        report(ErrorFromException(e));
    }
    Attempt(
        [&] {
            if (ShowProperties) {
                ShowProperties(task.name);
            }
        },
        report);
    Attempt([&] { RefreshList(); }, report);
}

// The list is refilled even when the callback fails or is unset, since the task may have been
// changed or removed in the meantime.
void frmSchedule::cmdProps_Click() {
    if (lstTasks.listIndex() < 0) {
        return;
    }
    const std::string name = selectedName();
    try {
        if (ShowProperties) {
            ShowProperties(name);
        }
    } catch (const std::exception& e) {
        showFailure("The properties of the task \"" + name + "\" cannot be shown", ErrorFromException(e));
    }
    RefreshList();
}

// Works for damaged tasks too, because selectedName gives the name without the mark.
void frmSchedule::cdmDelete_Click() {
    if (lstTasks.listIndex() < 0) {
        return;
    }
    const std::string name = selectedName();
    // The code adds the name, the closing quote and the question mark, so the catalogue text has
    // to end with the opening quote in every language.
    const std::string question =
        program_.localisation().mymyLoadString(msg::kConfirmDeleteTask) + name + "\"?";
    if (program_.ui().messageBox(question, ui::vbYesNo, kProgramName) != ui::vbYes) {
        return;
    }
    try {
        program_.machine().scheduler().remove(name);
    } catch (const std::exception& e) {
        showFailure("The task \"" + name + "\" cannot be deleted", ErrorFromException(e));
    }
    // Also runs after a failed removal, so that the list shows what the scheduler really holds,
    // for instance when another program had already deleted the task.
    RefreshList();
}

} // namespace ravenhold
