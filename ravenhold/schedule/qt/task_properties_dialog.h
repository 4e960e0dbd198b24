#pragma once
// A task's property sheet: whether the task is enabled, the account it runs as, and its (first)
// trigger - the kind (once, daily, weekly, monthly on days of the month, monthly on a weekday of a
// week), the start date and time, the interval, the weekdays, the days of the month and the week
// of the month. OK stores the changes into the task (the task's other triggers, its months and its
// run status are kept); Cancel leaves it as it was. A task without a trigger gets one.
//
// Widgets carry object names: enabled, account, triggerKind, startDate, startTime, interval,
// weekday0 ... weekday6 (Sunday to Saturday), daysOfMonth ("1, 15"), whichWeek, buttons.

#include <QDialog>

#include <array>
#include <string>

#include "platform/scheduler/scheduler.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QSpinBox;
class QTimeEdit;

namespace ravenhold {

namespace ui {
class UiPort;
}

class TaskPropertiesDialog : public QDialog {
public:
    // Reads the task; raises platform::Error when it cannot be read.
    TaskPropertiesDialog(platform::TaskScheduler& scheduler, const std::string& taskName, ui::UiPort& ui,
                         QWidget* parent = nullptr);

    // The trigger the fields describe now; false (after saying why) when they describe none.
    bool triggerFromFields(platform::TaskTrigger& trigger) const;

protected:
    void accept() override;

private:
    void showKind();

    platform::TaskScheduler& scheduler_;
    std::string name_;
    ui::UiPort& ui_;
    platform::TaskTrigger original_;

    QCheckBox* enabled_;
    QLineEdit* account_;
    QComboBox* kind_;
    QDateEdit* startDate_;
    QTimeEdit* startTime_;
    QSpinBox* interval_;
    std::array<QCheckBox*, 7> weekdays_{};
    QLineEdit* daysOfMonth_;
    QComboBox* whichWeek_;
};

} // namespace ravenhold
