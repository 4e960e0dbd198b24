#include "ravenhold/backup/mainwindow/qt/main_window_view.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

#include "platform/core/error.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/backup/mainwindow/run_monitor.h"
#include "ravenhold/program.h"
#include "ravenhold/ui/qt/qt_text.h"

namespace ravenhold {

using ui::toQ;
using ui::toQFont;

namespace {

// Bytes as people read them.
QString byteCount(std::uint64_t bytes) {
    const double b = static_cast<double>(bytes);
    if (b >= 1024.0 * 1024 * 1024) {
        return QStringLiteral("%1 GB").arg(b / (1024.0 * 1024 * 1024), 0, 'f', 2);
    }
    if (b >= 1024.0 * 1024) {
        return QStringLiteral("%1 MB").arg(b / (1024.0 * 1024), 0, 'f', 1);
    }
    if (b >= 1024.0) {
        return QStringLiteral("%1 KB").arg(b / 1024.0, 0, 'f', 0);
    }
    return QStringLiteral("%1 bytes").arg(bytes);
}

// Repaints of the copy progress while the run does not yield: often enough to move, rarely enough
// not to slow the copy.
constexpr std::chrono::milliseconds kCopyRepaintInterval{100};

} // namespace

MainWindowView::MainWindowView(frmMain& model, ui::UiPort& ui, QWidget* parent)
    : QMainWindow(parent), model_(model), ui_(ui) {
    setObjectName(toQ(model.name()));
    watch(model_, [this] { setWindowTitle(toQ(model_.caption())); });

    auto* central = new QWidget(this);
    central->setObjectName("central");
    auto* layout = new QVBoxLayout(central);

    // Backup target.
    QGroupBox* location = frame(model_.frameBackupLocation, central);
    auto* locationRow = new QHBoxLayout(location);
    QLineEdit* target = textBox(model_.txtTargetPath, location);
    locationRow->addWidget(target, 1);
    locationRow->addWidget(button(model_.cmdBrowse, location));
    layout->addWidget(location);

    // Options.
    QGroupBox* options = frame(model_.frmOptions, central);
    auto* optionRows = new QVBoxLayout(options);
    optionRows->addWidget(checkBox(model_.chkBackupReportData, options));
    optionRows->addWidget(checkBox(model_.chkIncludeMessages, options));
    auto* mailbox = new QVBoxLayout;
    mailbox->setContentsMargins(24, 0, 0, 0);
    for (ui::CheckBox* box :
         {&model_.chkGetInbox, &model_.chkGetDeletedItems, &model_.chkGetSentItems, &model_.chkGetAllBox}) {
        mailbox->addWidget(checkBox(*box, options));
    }
    optionRows->addLayout(mailbox);
    optionRows->addWidget(checkBox(model_.chkUseTwoHopSQLBackup, options));
    optionRows->addWidget(label(model_.lblLocalPath, options));
    auto* localRow = new QHBoxLayout;
    localRow->addWidget(textBox(model_.txtLocalBackupLocation, options), 1);
    localRow->addWidget(button(model_.cmdBrowseForLocalLocation, options));
    optionRows->addLayout(localRow);
    optionRows->addWidget(checkBox(model_.chkIncludeCertificates, options));
    optionRows->addStretch(1);

    // Progress: the boxes show no text of their own; the label beside each does.
    QGroupBox* progress = frame(model_.frameProgress, central);
    auto* grid = new QGridLayout(progress);
    for (int row = 0; row < 8; ++row) {
        const auto box = static_cast<ProgressBox>(row + 1);
        grid->addWidget(checkBox(model_.progressBox(box), progress, false), row, 0);
        grid->addWidget(label(model_.progressLabel(box), progress), row, 1);
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(8, 1);

    // Options and progress side by side: stacked, they would push the buttons below the edge of a
    // 1024 x 768 screen.
    auto* panels = new QHBoxLayout;
    panels->addWidget(options, 3);
    panels->addWidget(progress, 2);
    layout->addLayout(panels);

    layout->addWidget(buildRunView(central), 1);

    // Buttons: "Backup Now" on the left, "Exit" on the right; first and second in the tab order.
    auto* buttons = new QHBoxLayout;
    QPushButton* backup = button(model_.cmdBackup, central);
    QPushButton* exit = button(model_.cmdExit, central);
    buttons->addWidget(backup);
    buttons->addStretch(1);
    buttons->addWidget(exit);
    layout->addLayout(buttons);
    setCentralWidget(central);

    QWidget::setTabOrder(backup, exit);
    QWidget::setTabOrder(exit, target);
    backup->setFocus();

    buildMenus();
    central->installEventFilter(this);
    resize(QSize(860, 640).expandedTo(minimumSizeHint()));
}

MainWindowView::~MainWindowView() {
    for (const auto& [observable, token] : observers_) {
        observable->removeObserver(token);
    }
}

void MainWindowView::command(const std::function<void()>& body) {
    try {
        body();
    } catch (const ProgramEnded& end) {
        if (onProgramEnded) {
            onProgramEnded(end.exitCode);
        }
    } catch (const platform::Error& e) {
        // A failure that no handler took: the user learns of it, and the window stays usable.
        ui_.messageBox(e.description(), ui::vbOKOnly | ui::vbCritical, kProgramName);
    } catch (const std::exception& e) {
        ui_.messageBox(e.what(), ui::vbOKOnly | ui::vbCritical, kProgramName);
    }
}

void MainWindowView::watch(ui::Observable& observable, std::function<void()> update) {
    update();
    observers_.emplace_back(&observable, observable.addObserver(std::move(update)));
}

void MainWindowView::bindControl(ui::Control& control, QWidget* widget) {
    widget->setObjectName(toQ(control.name()));
    watch(control, [this, &control, widget] {
        // A run disables both buttons. Left to Qt, the focus would travel along the tab order to the
        // target box and select its text, so that one keystroke after the run would replace the
        // target that Exit then saves. It waits on the window instead and goes to the first button
        // that is enabled again.
        if (!control.enabled() && widget->window()->focusWidget() == widget && centralWidget() != nullptr) {
            centralWidget()->setFocus(Qt::OtherFocusReason);
            focusParked_ = true;
        }
        widget->setEnabled(control.enabled());
        if (focusParked_ && control.enabled() && qobject_cast<QAbstractButton*>(widget) != nullptr) {
            focusParked_ = false;
            widget->setFocus(Qt::OtherFocusReason);
        }
        // Shown again only when the model hid it: before the window is first shown no widget is
        // visible, and showing one then would make it a window of its own.
        if (!control.visible()) {
            widget->setProperty("hiddenByModel", true);
            widget->setVisible(false);
        } else if (widget->property("hiddenByModel").toBool()) {
            widget->setProperty("hiddenByModel", false);
            widget->setVisible(true);
        }
        if (control.hasFont()) {
            widget->setFont(toQFont(control.font()));
        }
    });
}

QCheckBox* MainWindowView::checkBox(ui::CheckBox& model, QWidget* parent, bool withCaption) {
    auto* widget = new QCheckBox(parent);
    bindControl(model, widget);
    watch(model, [&model, widget, withCaption] {
        widget->setChecked(model.value() == 1);
        if (withCaption) {
            widget->setText(toQ(model.caption()));
        }
    });
    // `clicked` comes from the user only; the model decides the state (a handler may undo it).
    connect(widget, &QCheckBox::clicked, this, [this, &model, widget](bool checked) {
        command([&] { model.setValue(checked ? 1 : 0); });
        widget->setChecked(model.value() == 1);
    });
    return widget;
}

QPushButton* MainWindowView::button(ui::Button& model, QWidget* parent) {
    auto* widget = new QPushButton(parent);
    widget->setAutoDefault(false);
    bindControl(model, widget);
    watch(model, [&model, widget] { widget->setText(toQ(model.caption())); });
    connect(widget, &QPushButton::clicked, this, [this, &model] { command([&] { model.click(); }); });
    return widget;
}

QLineEdit* MainWindowView::textBox(ui::TextBox& model, QWidget* parent) {
    auto* widget = new QLineEdit(parent);
    bindControl(model, widget);
    watch(model, [&model, widget] {
        widget->setReadOnly(model.readOnly());
        const QString text = toQ(model.text());
        if (widget->text() != text) {
            widget->setText(text);
        }
    });
    connect(widget, &QLineEdit::textEdited, this,
            [this, &model](const QString& text) { command([&] { model.setText(text.toStdString()); }); });
    return widget;
}

QLabel* MainWindowView::label(ui::Label& model, QWidget* parent) {
    auto* widget = new QLabel(parent);
    bindControl(model, widget);
    watch(model, [&model, widget] { widget->setText(toQ(model.caption())); });
    return widget;
}

QGroupBox* MainWindowView::frame(ui::Frame& model, QWidget* parent) {
    auto* widget = new QGroupBox(parent);
    bindControl(model, widget);
    watch(model, [&model, widget] { widget->setTitle(toQ(model.caption())); });
    return widget;
}

void MainWindowView::buildMenus() {
    for (ui::MenuItem* top : model_.menus()) {
        QMenu* menu = menuBar()->addMenu(QString());
        menu->setObjectName(toQ(top->name()));
        watch(*top, [top, menu] {
            menu->setTitle(toQ(top->caption()));
            menu->menuAction()->setEnabled(top->enabled());
            menu->menuAction()->setVisible(top->visible());
        });
        for (ui::MenuItem* entry : top->entries) {
            if (entry->isSeparator) {
                menu->addSeparator()->setObjectName(toQ(entry->name()));
                continue;
            }
            QAction* action = menu->addAction(QString());
            action->setObjectName(toQ(entry->name()));
            watch(*entry, [entry, action] {
                action->setText(toQ(entry->caption()));
                action->setEnabled(entry->enabled());
                action->setVisible(entry->visible());
            });
            connect(action, &QAction::triggered, this, [this, entry] { command([&] { entry->click(); }); });
        }
    }
}

QWidget* MainWindowView::buildRunView(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName("runView");
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);

    logView_ = new QPlainTextEdit(box);
    logView_->setObjectName("logView");
    logView_->setReadOnly(true);
    logView_->setLineWrapMode(QPlainTextEdit::NoWrap);
    logView_->setMaximumBlockCount(20000);
    logView_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    logView_->setMinimumHeight(120);
    rows->addWidget(logView_, 1);

    auto* copyRow = new QHBoxLayout;
    copyBar_ = new QProgressBar(box);
    copyBar_->setObjectName("copyProgress");
    copyBar_->setTextVisible(false);
    copyBar_->setRange(0, 1);
    copyBar_->setValue(0);
    copyBar_->setMaximumWidth(140);
    copyText_ = new QLabel(box);
    copyText_->setObjectName("copyText");
    copyText_->setTextFormat(Qt::PlainText);
    // A long file name is cut at the window's edge rather than widening the window beyond the screen.
    copyText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    copyRow->addWidget(copyBar_);
    copyRow->addWidget(copyText_, 1);
    // Shown from the first long copy on.
    copyBar_->hide();
    copyText_->hide();
    rows->addLayout(copyRow);

    // The newest line stays in view unless the user scrolls back to read older ones; scrolling to
    // the end again resumes following.
    QScrollBar* scroll = logView_->verticalScrollBar();
    connect(scroll, &QAbstractSlider::actionTriggered, this, [this, scroll] {
        QTimer::singleShot(0, this, [this, scroll] { followLog_ = scroll->value() >= scroll->maximum(); });
    });

    watch(model_.runMonitor, [this] { showRunMonitor(); });
    return box;
}

void MainWindowView::showRunMonitor() {
    const RunMonitor& monitor = model_.runMonitor;
    const auto& lines = monitor.lines();
    if (linesShown_ > lines.size()) {
        linesShown_ = 0;
    }
    const bool added = linesShown_ < lines.size();
    for (; linesShown_ < lines.size(); ++linesShown_) {
        // A line may hold line ends of its own (the log's header does).
        QString line = toQ(lines[linesShown_]);
        line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        logView_->appendPlainText(line);
    }
    if (added && followLog_) {
        scrollLogToEnd();
    }

    const RunMonitor::Copy& copy = monitor.copy();
    if (copy.active && copyBar_->isHidden()) {
        copyBar_->show();
        copyText_->show();
    }
    const auto countText = [](std::uint64_t files, std::uint64_t bytes) {
        return QStringLiteral("%1 file(s), %2 copied").arg(files).arg(byteCount(bytes));
    };
    if (copy.active) {
        const QString counts = countText(copy.filesCopied, copy.bytesCopied);
        copyBar_->setRange(0, 0); // no total is known: the bar shows that the copy goes on
        copyText_->setText(copy.currentFile.empty() ? counts
                                                    : counts + QStringLiteral(": ") + toQ(copy.currentFile));
        // The run does not yield during a copy; the progress paints itself now and then.
        const auto now = std::chrono::steady_clock::now();
        if (isVisible() && now - lastCopyPaint_ >= kCopyRepaintInterval) {
            lastCopyPaint_ = now;
            copyBar_->repaint();
            copyText_->repaint();
        }
    } else {
        // Between copies and after the run: what the run has copied so far, all copies together.
        const bool copied = monitor.totalFiles() > 0 || monitor.totalBytes() > 0;
        copyBar_->setRange(0, 1);
        copyBar_->setValue(copied ? 1 : 0);
        copyText_->setText(copied ? countText(monitor.totalFiles(), monitor.totalBytes()) : QString());
    }
}

void MainWindowView::scrollLogToEnd() {
    QScrollBar* scroll = logView_->verticalScrollBar();
    scroll->setValue(scroll->maximum());
    // The text is laid out lazily: once more when the window next gets to run its events.
    if (!scrollPending_) {
        scrollPending_ = true;
        QTimer::singleShot(0, this, [this] {
            scrollPending_ = false;
            if (followLog_) {
                QScrollBar* s = logView_->verticalScrollBar();
                s->setValue(s->maximum());
            }
        });
    }
}

void MainWindowView::closeEvent(QCloseEvent* event) {
    // Closing the window cannot be refused: it ends the program.
    event->accept();
    command([&] { model_.Form_Unload(); });
}

bool MainWindowView::eventFilter(QObject* watched, QEvent* event) {
    if (!painted_ && event->type() == QEvent::Paint && watched == centralWidget()) {
        painted_ = true;
        if (onFirstPaint) {
            // After this paint has been done and shown.
            QTimer::singleShot(0, this, [this] { onFirstPaint(); });
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace ravenhold
