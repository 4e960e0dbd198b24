#pragma once
// The scheduler window (frmSchedule) as a form model: the list of the machine's scheduled tasks
// (every task, not only the program's own), the selected task's program, command line, last and
// next run time, creator and triggers, and the commands that create the unattended backup task,
// show a task's property sheet and delete a task. Opened modally from the main window; it closes
// itself when it becomes active while the main window has no usable backup target.
//
// The window keeps no task data of its own: every display reads the machine's tasks again. A task
// whose file cannot be read is listed all the same, marked "(damaged)", and selecting it shows what
// is wrong with the file, so that it can be mended or deleted.
// Failures of the list, property sheet and delete commands are shown in a message box and leave the
// tasks as they were; a new task under a name that is taken (in any case, by a damaged task file
// too) gives message 61; other failures while a new task is made go to the backup log.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/scheduler/scheduler.h"
#include "ravenhold/ui/controls.h"

namespace ravenhold {

class Program;

class frmSchedule final : public ui::Form {
public:
    explicit frmSchedule(Program& program);
    // Unloads the window when it is still loaded.
    ~frmSchedule() override;

    // --- Controls ------------------------------------------------------------------------------
    ui::ListBox lstTasks{"lstTasks"};
    // Caption labels, indexes 0, 1, 4, 5, 6 and 7; the value label of the same row beside each.
    ui::Label& lbLabels(int index) { return lbLabels_.at(index); }
    // Value labels: 0 program file, 1 command line, 3 last run time, 4 next run time, 5 creator.
    ui::Label& lblInfo(int index) { return lblInfo_.at(index); }
    ui::TextBox txtSchedule{"txtSchedule"}; // one line per trigger
    ui::Button cmdNew{"cmdNew"};
    ui::Button cmdProps{"cmdProps"};
    ui::Button cdmDelete{"cdmDelete"};
    ui::Button cmdClose{"cmdClose"};

    // --- Procedures ----------------------------------------------------------------------------
    // Loading: lists the window among the loaded ones, sets its captions, fills the list.
    void Form_Load();
    // Each time the window becomes active: message 20 and unload when the main window's target path
    // is shorter than three characters.
    void Form_Activate();
    // Unloads the window: leaves the program's window list and tells the view to close. Harmless
    // when it is not loaded.
    void Unload();
    bool loaded() const { return loaded_; }

    // Adapts the fonts to the current language and sets every caption from its message.
    void frmSchedule_Auto_Init();
    // Refills the list with every task's name, in the scheduler's order; a task whose file cannot
    // be read with the mark "(damaged)" after its name.
    void RefreshList();

    // --- Handlers ------------------------------------------------------------------------------
    void lstTasks_Click();
    void cmdNew_Click();
    void cmdProps_Click();
    void cdmDelete_Click();
    void cmdClose_Click() { Unload(); }

    // Shows the named task's property sheet, owned by this window, and returns when it is closed
    // (the sheet stores what the user changed). Raises platform::Error when the task cannot be
    // shown. Set by the view; without a screen nothing is shown.
    std::function<void(const std::string& taskName)> ShowProperties;
    // Runs once when the window unloads (the view closes itself).
    std::function<void()> onUnload;

    // A date and time as the window shows it: "HH:MM:SS DD-MMM-YYYY" (14:05:09 16-Mar-2010).
    static std::string FormatTaskTime(const platform::TaskTime& t);

private:
    void showFailure(const std::string& what, const platform::Error& error);
    void clearDetails();
    // The task name of the selected entry (the list shows a damaged task with a mark).
    std::string selectedName() const;

    Program& program_;
    std::map<int, ui::Label> lbLabels_;
    std::map<int, ui::Label> lblInfo_;
    std::vector<std::string> listedNames_; // the task of each list entry, as RefreshList filled it
    bool loaded_ = false;
    bool activating_ = false; // the activation check's message box may activate the window again
};

} // namespace ravenhold
