#include "ravenhold/ui/qt/qt_ui.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "ravenhold/ui/controls.h"
#include "ravenhold/ui/qt/folder_picker.h"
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

// The locale of a Windows language identifier, by its primary language (the low ten bits), for the
// languages Qt ships translations of; nullopt for the others.
std::optional<QLocale> qtLocaleOf(int languageId) {
    struct Row {
        int primary;
        QLocale::Language language;
    };
    static constexpr Row kRows[] = {
        {0x01, QLocale::Arabic},    {0x02, QLocale::Bulgarian},  {0x03, QLocale::Catalan},
        {0x05, QLocale::Czech},     {0x06, QLocale::Danish},     {0x07, QLocale::German},
        {0x08, QLocale::Greek},     {0x09, QLocale::English},    {0x0A, QLocale::Spanish},
        {0x0B, QLocale::Finnish},   {0x0C, QLocale::French},     {0x0D, QLocale::Hebrew},
        {0x0E, QLocale::Hungarian}, {0x10, QLocale::Italian},    {0x11, QLocale::Japanese},
        {0x12, QLocale::Korean},    {0x13, QLocale::Dutch},      {0x14, QLocale::NorwegianBokmal},
        {0x15, QLocale::Polish},    {0x16, QLocale::Portuguese}, {0x19, QLocale::Russian},
        {0x1B, QLocale::Slovak},    {0x1D, QLocale::Swedish},    {0x1F, QLocale::Turkish},
        {0x22, QLocale::Ukrainian},
    };
    const int primary = languageId & 0x3FF;
    if (primary == 0x04) {
        // Taiwan and Hong Kong write the traditional script, the PRC and Singapore the simplified.
        const bool traditional = languageId == 1028 || languageId == 3076;
        return traditional ? QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan)
                           : QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    }
    for (const Row& row : kRows) {
        if (row.primary == primary) {
            return QLocale(row.language);
        }
    }
    return std::nullopt;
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
    FolderPicker picker(paths_, restricted, owner());
    if (busy_) {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    const bool chosen = picker.exec() == QDialog::Accepted;
    if (busy_) {
        QApplication::restoreOverrideCursor();
    }
    if (!chosen) {
        return {};
    }
    return picker.folder().value_or(std::string());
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

void QtUi::languageChanged(int languageId) {
    if (qtTranslation_) {
        QCoreApplication::removeTranslator(qtTranslation_.get());
        qtTranslation_.reset();
    }
    const std::optional<QLocale> locale = qtLocaleOf(languageId);
    if (!locale || locale->language() == QLocale::English) {
        return;
    }
    auto translation = std::make_unique<QTranslator>();
    if (translation->load(*locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translation.get());
        qtTranslation_ = std::move(translation);
    }
}

} // namespace ravenhold::ui
