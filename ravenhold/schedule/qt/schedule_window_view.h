#pragma once
// The scheduler window on the screen: a modal dialog bound both ways to the frmSchedule form model
// (the list of tasks, the selected task's details and schedule, the four buttons), and the task's
// property sheet (task_properties_dialog.h) behind the model's ShowProperties. Each time the dialog
// becomes active the model's activation check runs; when the model unloads, the dialog closes.
//
// Every widget carries its control's name as its object name (lstTasks, lblInfo(3), cmdNew, ...).

#include <QDialog>

#include <functional>
#include <utility>
#include <vector>

#include "ravenhold/ui/controls.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace platform {
class TaskScheduler;
class RegionalFormats;
} // namespace platform

namespace ravenhold {

class frmSchedule;
namespace ui {
class UiPort;
}

class ScheduleWindowView : public QDialog {
public:
    // `scheduler` is the machine's, which the property sheet changes.
    ScheduleWindowView(frmSchedule& model, platform::TaskScheduler& scheduler, ui::UiPort& ui,
                       QWidget* parent = nullptr);
    ~ScheduleWindowView() override;

    // Shows the window modally for a loaded model; returns when the model has unloaded.
    void showModal();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void command(const std::function<void()>& body);
    void watch(ui::Observable& observable, std::function<void()> update);
    void bind(ui::Control& control, QWidget* widget);
    QLabel* label(ui::Label& model);
    QPushButton* button(ui::Button& model);
    void showList(QListWidget* list);

    frmSchedule& model_;
    platform::TaskScheduler& scheduler_;
    ui::UiPort& ui_;
    std::vector<std::pair<ui::Observable*, int>> observers_;
};

} // namespace ravenhold
