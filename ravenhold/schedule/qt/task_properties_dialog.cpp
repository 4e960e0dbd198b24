/*
 * Shows one task's settings as form fields and writes them back on OK. The constructor reads the
 * task and keeps its first trigger, or a daily default, in original_; triggerFromFields later
 * combines that trigger with the fields, and accept hands the result to StoreTaskProperties under
 * the task's name. When either step reports a problem, the text is shown and the sheet stays open
 * with the user's entries intact. Nothing is written to the task before accept, so Cancel needs no
 * undoing.
 */
#include "ravenhold/schedule/qt/task_properties_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimeEdit>

#include <algorithm>
#include <optional>

#include "ravenhold/program.h"
#include "ravenhold/schedule/task_properties.h"
#include "ravenhold/ui/qt/qt_text.h"
#include "ravenhold/ui/ui_port.h"

namespace ravenhold {

using ui::toQ;

namespace {

using platform::TriggerType;

// The position is the bit number in the trigger's weekday mask: Tue, at index 2, stands for the
// value 4. Reordering the names would mislabel the boxes.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

} // namespace

TaskPropertiesDialog::TaskPropertiesDialog(platform::TaskScheduler& scheduler, const std::string& taskName,
                                           ui::UiPort& ui, QWidget* parent)
    : QDialog(parent), scheduler_(scheduler), name_(taskName), ui_(ui) {
    // Read before any widget is made: if this raises, construction ends and no sheet appears.
    const platform::ScheduledTask task = scheduler_.task(taskName);
    setObjectName("TaskProperties");
    setWindowTitle(toQ(task.name));
    setModal(true);
    if (!task.triggers.empty()) {
        // Only the first trigger is edited here.
        original_ = task.triggers.front();
    } else {
        original_.type = TriggerType::Daily;
        // The date field needs a valid date to start from; the remaining members keep the defaults
        // of the trigger type.
        original_.beginDay = platform::TaskTime{2000, 1, 1};
    }

    auto* form = new QFormLayout(this);
    enabled_ = new QCheckBox(QStringLiteral("Enabled (the task runs at the time it is scheduled)"), this);
    enabled_->setObjectName("enabled");
    enabled_->setChecked(!task.disabled());
    form->addRow(enabled_);
    account_ = new QLineEdit(toQ(task.account), this);
    account_->setObjectName("account");
    form->addRow(QStringLiteral("Run as:"), account_);

    kind_ = new QComboBox(this);
    kind_->setObjectName("triggerKind");
    // Each entry carries its trigger type as data, and all lookups go by that data, so the
    // entries' order and wording can change freely.
    kind_->addItem(QStringLiteral("Once"), static_cast<int>(TriggerType::Once));
    kind_->addItem(QStringLiteral("Daily"), static_cast<int>(TriggerType::Daily));
    kind_->addItem(QStringLiteral("Weekly"), static_cast<int>(TriggerType::Weekly));
    kind_->addItem(QStringLiteral("Monthly, on days of the month"),
                   static_cast<int>(TriggerType::MonthlyDate));
    kind_->addItem(QStringLiteral("Monthly, on a weekday of a week"),
                   static_cast<int>(TriggerType::MonthlyDow));
    kind_->setCurrentIndex(kind_->findData(static_cast<int>(original_.type)));
    form->addRow(QStringLiteral("Schedule task:"), kind_);

    startDate_ =
        new QDateEdit(QDate(original_.beginDay.year, original_.beginDay.month, original_.beginDay.day), this);
    startDate_->setObjectName("startDate");
    startDate_->setCalendarPopup(true);
    startDate_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    form->addRow(QStringLiteral("Start date:"), startDate_);
    startTime_ = new QTimeEdit(QTime(original_.startHour, original_.startMinute), this);
    startTime_->setObjectName("startTime");
    startTime_->setDisplayFormat(QStringLiteral("HH:mm"));
    form->addRow(QStringLiteral("Start time:"), startTime_);

    interval_ = new QSpinBox(this);
    interval_->setObjectName("interval");
    interval_->setRange(1, 365);
    // One box serves both intervals: a weekly trigger fills it with weeks, every other kind with
    // days. The range set above applies here too, so a stored 0 appears as 1.
    interval_->setValue(original_.type == TriggerType::Weekly ? original_.weeksInterval
                                                              : original_.daysInterval);
    form->addRow(QStringLiteral("Every (days or weeks):"), interval_);

    auto* days = new QHBoxLayout;
    for (int i = 0; i < 7; ++i) {
        auto* box = new QCheckBox(QString::fromLatin1(kDayNames[i]), this);
        box->setObjectName(QStringLiteral("weekday%1").arg(i));
        // Bit i stands for weekday i, with Sunday as bit 0: a mask of 10 (2 + 8) checks Mon and
        // Wed.
        box->setChecked((original_.daysOfTheWeek & (1u << i)) != 0);
        days->addWidget(box);
        weekdays_[static_cast<std::size_t>(i)] = box;
    }
    form->addRow(QStringLiteral("On:"), days);

    QStringList dayList;
    for (int d = 1; d <= 31; ++d) {
        // Day d is bit d - 1, so a mask of 16385 (1 + 16384) gives the text "1, 15".
        if ((original_.days & (1u << (d - 1))) != 0) {
            dayList << QString::number(d);
        }
    }
    daysOfMonth_ = new QLineEdit(dayList.join(QStringLiteral(", ")), this);
    daysOfMonth_->setObjectName("daysOfMonth");
    form->addRow(QStringLiteral("Days of the month:"), daysOfMonth_);

    whichWeek_ = new QComboBox(this);
    whichWeek_->setObjectName("whichWeek");
    for (const char* week : {"first", "second", "third", "fourth", "last"}) {
        whichWeek_->addItem(QString::fromLatin1(week));
    }
    // Weeks count from 1 and entries from 0: week 5 selects "last" at index 4. A stored value
    // outside 1 to 5 is moved to the nearer end.
    whichWeek_->setCurrentIndex(std::clamp(original_.whichWeek, 1, 5) - 1);
    form->addRow(QStringLiteral("Week of the month:"), whichWeek_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("buttons");
    // accept is virtual, so OK runs this class's version, which can refuse to close.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);

    connect(kind_, &QComboBox::currentIndexChanged, this, [this] { showKind(); });
    // The kind was selected before the signal was connected, so the first enabling has to be done
    // by hand.
    showKind();
}

// Disabling a field leaves its value in place: switching the kind and back loses no entry, and
// triggerFromFields still reads every field, whatever the kind.
void TaskPropertiesDialog::showKind() {
    const auto kind = static_cast<TriggerType>(kind_->currentData().toInt());
    interval_->setEnabled(kind == TriggerType::Daily || kind == TriggerType::Weekly);
    for (QCheckBox* box : weekdays_) {
        box->setEnabled(kind == TriggerType::Weekly || kind == TriggerType::MonthlyDow);
    }
    daysOfMonth_->setEnabled(kind == TriggerType::MonthlyDate);
    whichWeek_->setEnabled(kind == TriggerType::MonthlyDow);
}

bool TaskPropertiesDialog::triggerFromFields(platform::TaskTrigger& trigger) const {
    TriggerFields fields;
    fields.type = static_cast<TriggerType>(kind_->currentData().toInt());
    const QDate date = startDate_->date();
    fields.beginDay = platform::TaskTime{date.year(), date.month(), date.day()};
    fields.startHour = startTime_->time().hour();
    fields.startMinute = startTime_->time().minute();
    fields.interval = interval_->value();
    for (std::size_t i = 0; i < weekdays_.size(); ++i) {
        if (weekdays_[i]->isChecked()) {
            // The reverse of the constructor's test: Mon and Wed checked give 2 + 8 = 10.
            fields.weekdays |= static_cast<std::uint16_t>(1u << i);
        }
    }
    fields.daysOfMonth = daysOfMonth_->text().toStdString();
    // Back to counting from 1: "last", at index 4, becomes 5.
    fields.whichWeek = whichWeek_->currentIndex() + 1;
    std::string problem;
    // original_ goes in along with the fields because a trigger has parts that no field shows,
    // such as its months. It is not changed here, so a further attempt starts from the same
    // trigger.
    const std::optional<platform::TaskTrigger> described = TriggerFromFields(original_, fields, problem);
    if (!described) {
        ui_.messageBox(problem, ui::vbOKOnly, kProgramName);
        return false;
    }
    // The caller's trigger is written only on success; after a false return it is as it was.
    trigger = *described;
    return true;
}

void TaskPropertiesDialog::accept() {
    platform::TaskTrigger trigger;
    // The fields are checked first, so the store step is never reached with a trigger that could
    // not be described.
    if (!triggerFromFields(trigger)) {
        return;
    }
    // A returned text means the store failed; an empty optional means success. Blanks around the
    // account name are cut off before it is passed on.
    if (const std::optional<std::string> problem = StoreTaskProperties(
            scheduler_, name_, trigger, enabled_->isChecked(), account_->text().trimmed().toStdString())) {
        ui_.messageBox(*problem, ui::vbOKOnly | ui::vbExclamation, kProgramName);
        return;
    }
    // Only the base version closes the dialog, and it is reached only after a successful store.
    QDialog::accept();
}

} // namespace ravenhold
