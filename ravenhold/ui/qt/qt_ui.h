#pragma once
// The user-interface port of the interactive program, over Qt Widgets: message boxes and input
// boxes owned by the main window, the folder picker over the machine's drives, the busy pointer,
// and DoEvents as one pass of Qt's event processing. Needs a QApplication.

#include <QPointer>
#include <QTranslator>
#include <QWidget>

#include <functional>
#include <memory>

#include "platform/core/paths.h"
#include "ravenhold/ui/ui_port.h"

namespace ravenhold::ui {

class QtUi : public UiPort {
public:
    // `paths` turns the folder the user picks into its Windows name.
    explicit QtUi(const platform::Paths& paths);
    ~QtUi() override;

    // The window that owns the boxes and dialogs, and over which the busy pointer shows. Until it
    // is set (and while it is hidden, during start-up) the boxes have no owner.
    void setMainWindow(QWidget* window) { mainWindow_ = window; }

    // A QMessageBox with the buttons, icon and default button of `style` (the Visual Basic
    // values); Escape answers Cancel, or the only button. Modal: it waits for the answer.
    MsgBoxResult messageBox(std::string_view text, int style, std::string_view title) override;
    std::optional<std::string> inputBox(std::string_view prompt, std::string_view title,
                                        std::string_view defaultText) override;
    // The program's folder picker (FolderPicker): the machine's drives, and unless `restricted` its
    // network shares, as roots under their Windows names, starting at drive C. Only an existing
    // folder can be chosen; new ones can be made. The choice is returned as its Windows name
    // through the machine's drive and share maps; "" when cancelled.
    std::string selectFolder(bool restricted) override;
    // The wait cursor over the whole application, or the normal one. Nested calls are not
    // counted: busy is a state, as the screen pointer is.
    void setBusy(bool busy) override;
    // Lets pending window events run: repaint, input, the user's commands.
    void doEvents() override;
    // Hands the window to the presenter, which shows its view modally (the views of the windows
    // are above this port; the program sets the presenter). Without one nothing is shown.
    void showModal(Form& form) override;
    void setModalPresenter(std::function<void(Form&)> presenter) { modalPresenter_ = std::move(presenter); }
    // A QMenu of the entries at the mouse position; the chosen entry's click runs before it returns.
    void popupMenu(MenuItem& menu) override;
    // Installs Qt's own translation of the language's primary language (qtbase_de.qm for any German,
    // from Qt's translations folder, QLibraryInfo::TranslationsPath) in place of the previous one;
    // English, or a language without such a file, leaves Qt's built-in English texts.
    void languageChanged(int languageId) override;

private:
    QWidget* owner() const;

    const platform::Paths& paths_;
    QPointer<QWidget> mainWindow_;
    bool busy_ = false;
    std::function<void(Form&)> modalPresenter_;
    std::unique_ptr<QTranslator> qtTranslation_;
};

} // namespace ravenhold::ui
