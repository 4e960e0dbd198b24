#pragma once
// The About window (frmAbout) as a form model: the program's version and the place where the user
// switches the program's language. The main window shows it modally; OK only hides it, so that a
// later opening shows the same window without loading it again (same version text, same language
// menu). Closing it with the window's close box unloads it; the next opening loads it afresh.
//
// While loaded it is listed among the program's windows with its caption routine, so that a
// language switch re-captions it; the version text keeps the " Build" of the language that was
// current when the window loaded.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ravenhold/ui/controls.h"

namespace ravenhold {

class Program;

// An entry of the language menu: its tag holds a Windows language identifier in decimal.
class LanguageMenuEntry : public ui::MenuItem {
public:
    using ui::MenuItem::MenuItem;
    std::string Tag;
};

// A label the user can click.
class ClickableLabel : public ui::Label {
public:
    using ui::Label::Label;
    std::function<void()> onClick;
    void click() {
        if (enabled() && onClick) {
            onClick();
        }
    }
};

// The version text of a program version: the major number with a blank reserved for its sign, ".",
// the minor number, `build` (message 124, " Build") and the revision with a blank for its sign
// (1.1 revision 16: " 1.1 Build 16").
std::string VersionText(int major, int minor, int revision, const std::string& build);

class frmAbout final : public ui::Form {
public:
    explicit frmAbout(Program& program);
    ~frmAbout() override;

    // --- Controls --------------------------------------------------------------------------------
    // The indexed label "Version:" (entry 1 carries the caption).
    ui::Label lblVersionTitle1{"lblVersionTitle(1)"};
    ui::Label lblVersion{"lblVersion"};
    ClickableLabel lblChangeLanguage{"lblChangeLanguage"};
    ui::Button cmdOK{"cmdOK"};
    // The pop-up menu "Select Language" and its entries (mnuLanguageList(0) from the window's
    // design, the others made while the window loads).
    ui::MenuItem mnuSelectLanguage{"mnuSelectLanguage"};
    LanguageMenuEntry& mnuLanguageList(std::size_t index) { return *languageList_.at(index); }
    std::size_t languageEntryCount() const { return languageList_.size(); }

    // --- Procedures ------------------------------------------------------------------------------------
    // Shows the window modally, loading it first when it is not loaded.
    void Show();
    // The load step: captions, version text, the installed languages and the language menu. A step
    // that fails shows "Error in FormLoad routine:" + description and the next step runs.
    void Form_Load();
    // Unloads the window: it leaves the program's list of windows and its run-time menu entries go.
    void Form_Unload();
    bool loaded() const { return loaded_; }
    // The caption routine: the language's fonts, then every caption from its message.
    void frmAbout_Auto_Init();
    // OK: hides the window; it stays loaded.
    void cmdOK_Click();
    // Pops up the language menu at the mouse position.
    void lblChangeLanguage_Click();
    // Switches the program to the language of entry `index`.
    void mnuLanguageList_Click(std::size_t index);

private:
    void buildLanguageMenu();
    LanguageMenuEntry& addLanguageEntry();

    Program& program_;
    std::vector<std::unique_ptr<LanguageMenuEntry>> languageList_;
    bool loaded_ = false;
};

} // namespace ravenhold
