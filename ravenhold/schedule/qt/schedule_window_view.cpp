/*
 * Builds the scheduler dialog's widgets and ties them to the form model. State flows to the screen
 * through watch, which copies it into a widget at once and again at each change notice; user
 * actions flow back as model procedures run inside command, which turns a standard exception into
 * a message box. Closing goes through the model as well: the close box and Escape call Unload, and
 * the onUnload hook ends the modal loop. The constructor leaves hooks and observers in the model
 * that point at this view and the destructor removes them, so the model must outlive the view.
 */
#include "ravenhold/schedule/qt/schedule_window_view.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

#include "platform/core/error.h"
#include "ravenhold/program.h"
#include "ravenhold/schedule/frm_schedule.h"
#include "ravenhold/schedule/qt/task_properties_dialog.h"
#include "ravenhold/ui/qt/qt_text.h"

namespace ravenhold {

using ui::toQ;

ScheduleWindowView::ScheduleWindowView(frmSchedule& model, platform::TaskScheduler& scheduler, ui::UiPort& ui,
                                       QWidget* parent)
    : QDialog(parent), model_(model), scheduler_(scheduler), ui_(ui) {
    setObjectName(toQ(model.name()));
    setModal(true);
    watch(model_, [this] { setWindowTitle(toQ(model_.caption())); });

    auto* layout = new QHBoxLayout(this);
    auto* list = new QListWidget(this);
    bind(model_.lstTasks, list);
    // The bind above carries only the name, enabled state and font; entries and selection need
    // this second observer.
    watch(model_.lstTasks, [this, list] { showList(list); });
    // The user's selection goes to the model, whose click handling shows the task.
    connect(list, &QListWidget::currentRowChanged, this, [this](int row) {
        // A row the model already holds is not sent back, so only a real change of selection
        // reaches setListIndex.
        if (row != model_.lstTasks.listIndex()) {
            command([&] { model_.lstTasks.setListIndex(row); });
        }
    });
    layout->addWidget(list, 1);

    auto* details = new QVBoxLayout;
    auto* grid = new QGridLayout;
    // Each caption label with its value label beside it.
    const std::pair<int, int> rows[] = {{0, 0}, {1, 1}, {4, 3}, {5, 4}, {6, 5}};
    int row = 0;
    // The numbers are the model's label indexes, not grid rows: the third pair, {4, 3}, puts
    // caption 4 beside value 3 in grid row 2.
    for (const auto& [caption, value] : rows) {
        grid->addWidget(label(model_.lbLabels(caption)), row, 0, Qt::AlignTop);
        QLabel* info = label(model_.lblInfo(value));
        info->setTextInteractionFlags(Qt::TextSelectableByMouse);
        info->setWordWrap(true);
        grid->addWidget(info, row, 1);
        ++row;
    }
    // The loop has left row at 5, the first free grid row.
    grid->addWidget(label(model_.lbLabels(7)), row, 0, Qt::AlignTop);
    auto* schedule = new QPlainTextEdit(this);
    bind(model_.txtSchedule, schedule);
    schedule->setReadOnly(true);
    watch(model_.txtSchedule, [this, schedule] {
        QString text = toQ(model_.txtSchedule.text());
        // One closing line break is dropped after the conversion, so "a\r\nb\r\n" shows as two
        // lines without an empty third.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (text.endsWith('\n')) {
            text.chop(1);
        }
        schedule->setPlainText(text);
    });
    grid->addWidget(schedule, row, 1);
    grid->setColumnStretch(1, 1);
    details->addLayout(grid, 1);

    auto* buttons = new QHBoxLayout;
    for (ui::Button* b : {&model_.cmdNew, &model_.cmdProps, &model_.cdmDelete}) {
        buttons->addWidget(button(*b));
    }
    buttons->addStretch(1);
    buttons->addWidget(button(model_.cmdClose));
    details->addLayout(buttons);
    layout->addLayout(details, 2);

    // Ends the exec call that showModal is waiting in.
    model_.onUnload = [this] { done(QDialog::Accepted); };
    model_.ShowProperties = [this](const std::string& name) {
        // The sheet lives only for this call. Its constructor reads the task, so an error raised
        // there passes out to whoever called ShowProperties.
        TaskPropertiesDialog sheet(scheduler_, name, ui_, this);
        sheet.exec();
    };
    resize(720, 360);
}

ScheduleWindowView::~ScheduleWindowView() {
    model_.onUnload = nullptr;
    model_.ShowProperties = nullptr;
    // The child widgets are deleted later, by the base class destructor; the updates holding
    // pointers to them must be gone before that.
    for (const auto& [observable, token] : observers_) {
        observable->removeObserver(token);
    }
}

void ScheduleWindowView::showModal() {
    // An unloaded model has already had its onUnload call, so that hook could no longer end the
    // loop.
    if (!model_.loaded()) {
        return;
    }
    exec();
}

void ScheduleWindowView::command(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        // A failure that no handler took: the user learns of it, and the window stays usable. The
        // program ending inside a command (ProgramEnded) is no std::exception and goes on up.
        ui_.messageBox(e.what(), ui::vbOKOnly | ui::vbCritical, kProgramName);
    }
}

void ScheduleWindowView::watch(ui::Observable& observable, std::function<void()> update) {
    // Without this first run the widget would stay unset until the model next changes.
    update();
    observers_.emplace_back(&observable, observable.addObserver(std::move(update)));
}

void ScheduleWindowView::bind(ui::Control& control, QWidget* widget) {
    widget->setObjectName(toQ(control.name()));
    watch(control, [&control, widget] {
        widget->setEnabled(control.enabled());
        QFont font = widget->font();
        // An empty font name means the widget keeps its own font.
        if (!control.font().name.empty()) {
            font.setFamilies({toQ(control.font().name), font.family()});
        }
        widget->setFont(font);
    });
}

QLabel* ScheduleWindowView::label(ui::Label& model) {
    auto* widget = new QLabel(this);
    // A task's text containing something like <b> is shown literally instead of being taken as
    // rich text.
    widget->setTextFormat(Qt::PlainText);
    bind(model, widget);
    watch(model, [&model, widget] { widget->setText(toQ(model.caption())); });
    return widget;
}

QPushButton* ScheduleWindowView::button(ui::Button& model) {
    auto* widget = new QPushButton(this);
    // Push buttons in a QDialog are auto-default, so Enter could otherwise press one that the user
    // did not choose, such as the delete button.
    widget->setAutoDefault(false);
    bind(model, widget);
    watch(model, [&model, widget] { widget->setText(toQ(model.caption())); });
    connect(widget, &QPushButton::clicked, this, [this, &model] { command([&] { model.click(); }); });
    return widget;
}

void ScheduleWindowView::showList(QListWidget* list) {
    const auto& items = model_.lstTasks.items();
    QStringList wanted;
    for (const std::string& item : items) {
        wanted << toQ(item);
    }
    QStringList shown;
    for (int i = 0; i < list->count(); ++i) {
        shown << list->item(i)->text();
    }
    // Unblocked, clear would emit row -1 and the model's selection would be lost before the last
    // line here reads it.
    const QSignalBlocker quiet(list); // the model already knows
    // An unchanged list is not rebuilt, which keeps its scroll position when only the selection
    // moved.
    if (shown != wanted) {
        list->clear();
        list->addItems(wanted);
    }
    list->setCurrentRow(model_.lstTasks.listIndex());
}

bool ScheduleWindowView::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // Opening the window can bring both events, so Form_Activate must bear being run more than
    // once. With this as the timer's context, a pending check is dropped if the dialog is
    // destroyed first.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show) {
        // After the event: the window is on the screen when the check may close it again.
        QTimer::singleShot(0, this, [this] { command([&] { model_.Form_Activate(); }); });
    }
    return handled;
}

void ScheduleWindowView::closeEvent(QCloseEvent* event) {
    event->accept();
    // Hiding the window alone would leave the model loaded.
    command([&] { model_.Unload(); });
}

void ScheduleWindowView::reject() {
    // Escape closes the window as its Close button does.
    command([&] { model_.Unload(); });
    // Sets the result to Rejected, and closes the dialog even when the model was already unloaded
    // and Unload had nothing to do.
    QDialog::reject();
}

} // namespace ravenhold
