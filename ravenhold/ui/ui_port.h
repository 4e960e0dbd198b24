#pragma once
// Everything that needs a person goes through this port: message boxes, input boxes, the folder
// picker, the busy pointer, and letting pending window events run. Three implementations: the Qt
// one (interactive), a headless one for silent runs (never waits: a message box's text goes to the
// application event log and its default answer is taken), and a scripted one for tests.

#include <optional>
#include <string>
#include <string_view>

namespace ravenhold::ui {

class Form;
class MenuItem;

// Message box styles and answers with the Visual Basic values.
enum MsgBoxStyle : int {
    vbOKOnly = 0,
    vbOKCancel = 1,
    vbAbortRetryIgnore = 2,
    vbYesNoCancel = 3,
    vbYesNo = 4,
    vbRetryCancel = 5,
    vbCritical = 16,
    vbQuestion = 32,
    vbExclamation = 48,
    vbInformation = 64,
    vbDefaultButton2 = 256,
    vbDefaultButton3 = 512,
};

enum MsgBoxResult : int {
    vbOK = 1,
    vbCancel = 2,
    vbAbort = 3,
    vbRetry = 4,
    vbIgnore = 5,
    vbYes = 6,
    vbNo = 7,
};

// The answer a box gives without a person: its default button.
MsgBoxResult defaultAnswer(int style);

class UiPort {
public:
    virtual ~UiPort() = default;
    // MsgBox: shows `text` with the buttons and icon of `style` and waits for the answer.
    virtual MsgBoxResult messageBox(std::string_view text, int style, std::string_view title) = 0;
    // InputBox: nullopt when cancelled.
    virtual std::optional<std::string> inputBox(std::string_view prompt, std::string_view title,
                                                std::string_view defaultText) = 0;
    // The folder-browsing dialog: the chosen folder as a Windows path, or "" when cancelled.
    // `restricted` leaves out network folders below the domain level.
    virtual std::string selectFolder(bool restricted) = 0;
    // The busy (hourglass) pointer over the main window, or the normal one.
    virtual void setBusy(bool busy) = 0;
    // DoEvents: lets pending window events run (repaint, input).
    virtual void doEvents() = 0;
    // Shows a loaded window modally (Show vbModal) and returns once it is hidden or unloaded again.
    // Without a screen there is nobody to use it: the default returns at once.
    virtual void showModal(Form& form) { (void)form; }
    // PopupMenu: shows the entries of `menu` at the mouse position and returns once the user has
    // chosen one (its click has run by then) or dismissed the menu. Without a screen nothing is
    // chosen.
    virtual void popupMenu(MenuItem& menu) { (void)menu; }
    // The program's language is now `languageId` (a Windows language identifier): the toolkit's own
    // texts (standard buttons, the folder dialog) follow it where the toolkit has a translation, and
    // are English otherwise. Never fails; without a screen there is nothing to translate.
    virtual void languageChanged(int languageId) { (void)languageId; }
};

} // namespace ravenhold::ui
