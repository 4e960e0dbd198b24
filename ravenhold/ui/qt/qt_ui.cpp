#include "ravenhold/ui/qt/qt_ui.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "ravenhold/ui/controls.h"
#include "ravenhold/ui/qt/qt_text.h"

namespace ravenhold::ui {

namespace {

struct ButtonSet {
    std::vector<std::pair<QMessageBox::StandardButton, MsgBoxResult>> buttons;
    MsgBoxResult escape;
};

ButtonSet buttonsOf(int style) {
    using B = QMessageBox;
    switch (style & 7) {
    case vbOKCancel:
        return {{{B::Ok, vbOK}, {B::Cancel, vbCancel}}, vbCancel};
    case vbAbortRetryIgnore:
        return {{{B::Abort, vbAbort}, {B::Retry, vbRetry}, {B::Ignore, vbIgnore}}, vbAbort};
    case vbYesNoCancel:
        return {{{B::Yes, vbYes}, {B::No, vbNo}, {B::Cancel, vbCancel}}, vbCancel};
    case vbYesNo:
        return {{{B::Yes, vbYes}, {B::No, vbNo}}, vbNo};
    case vbRetryCancel:
        return {{{B::Retry, vbRetry}, {B::Cancel, vbCancel}}, vbCancel};
    default:
        return {{{B::Ok, vbOK}}, vbOK};
    }
}

QMessageBox::Icon iconOf(int style) {
    switch (style & 0x70) {
    case vbCritical:
        return QMessageBox::Critical;
    case vbQuestion:
        return QMessageBox::Question;
    case vbExclamation:
        return QMessageBox::Warning;
    case vbInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

QtUi::QtUi(const platform::Paths& paths) : paths_(paths) {}

QtUi::~QtUi() {
    if (busy_) {
        QApplication::restoreOverrideCursor();
    }
}

QWidget* QtUi::owner() const {
    QWidget* window = mainWindow_.data();
    if (window == nullptr || !window->isVisible()) {
        return nullptr;
    }
    return window;
}

MsgBoxResult QtUi::messageBox(std::string_view text, int style, std::string_view title) {
    const ButtonSet set = buttonsOf(style);
    QMessageBox box(owner());
    box.setWindowTitle(toQ(title));
    box.setText(toQ(text));
    box.setTextFormat(Qt::PlainText);
    box.setIcon(iconOf(style));
    const std::size_t defaultIndex = (style & vbDefaultButton3) ? 2 : (style & vbDefaultButton2) ? 1 : 0;
    std::vector<std::pair<QAbstractButton*, MsgBoxResult>> made;
    for (std::size_t i = 0; i < set.buttons.size(); ++i) {
        QPushButton* button = box.addButton(set.buttons[i].first);
        made.emplace_back(button, set.buttons[i].second);
        if (i == defaultIndex) {
            box.setDefaultButton(button);
        }
        if (set.buttons[i].second == set.escape) {
            box.setEscapeButton(button);
        }
    }
    // The pointer over a box is the normal one, even in the middle of a run.
    if (busy_) {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    box.exec();
    if (busy_) {
        QApplication::restoreOverrideCursor();
    }
    for (const auto& [button, result] : made) {
        if (box.clickedButton() == button) {
            return result;
        }
    }
    return set.escape;
}

std::optional<std::string> QtUi::inputBox(std::string_view prompt, std::string_view title,
                                          std::string_view defaultText) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(owner(), toQ(title), toQ(prompt), QLineEdit::Normal, toQ(defaultText), &ok);
    if (!ok) {
        return std::nullopt;
    }
    return text.toStdString();
}

std::string QtUi::selectFolder(bool restricted) {
    const platform::MachineConfig& config = paths_.config();
    QList<QUrl> places;
    for (const auto& [letter, host] : config.drives) {
        places << QUrl::fromLocalFile(QString::fromStdString(host.string()));
    }
    if (!restricted) {
        for (const auto& [share, host] : config.shares) {
            places << QUrl::fromLocalFile(QString::fromStdString(host.string()));
        }
    }
    QString start;
    if (auto c = config.drives.find('C'); c != config.drives.end()) {
        start = QString::fromStdString(c->second.string());
    }

    QFileDialog dialog(owner(), QString(), start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setSidebarUrls(places);
    if (busy_) {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (busy_) {
        QApplication::restoreOverrideCursor();
    }
    if (!chosen) {
        return {};
    }
    const std::filesystem::path host = dialog.selectedFiles().constFirst().toStdString();
    return paths_.toWindows(host).value_or(std::string());
}

void QtUi::setBusy(bool busy) {
    if (busy == busy_) {
        return;
    }
    busy_ = busy;
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void QtUi::doEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtUi::showModal(Form& form) {
    if (modalPresenter_) {
        modalPresenter_(form);
    }
}

void QtUi::popupMenu(MenuItem& menu) {
    QMenu popup(owner());
    popup.setObjectName(toQ(menu.name()));
    std::vector<std::pair<QAction*, MenuItem*>> actions;
    for (MenuItem* entry : menu.entries) {
        if (entry->isSeparator) {
            popup.addSeparator();
            continue;
        }
        QAction* action = popup.addAction(toQ(entry->caption()));
        action->setObjectName(toQ(entry->name()));
        action->setEnabled(entry->enabled());
        action->setVisible(entry->visible());
        actions.emplace_back(action, entry);
    }
    QAction* chosen = popup.exec(QCursor::pos());
    for (const auto& [action, entry] : actions) {
        if (action == chosen) {
            entry->click();
        }
    }
}

} // namespace ravenhold::ui
