/*
 * Runs the About window: it shows the version and offers a menu for changing the program's
 * language. The first Show loads the form, which fills in captions, the version and the language
 * menu; later calls reuse it until Form_Unload. Each language entry carries its language id as
 * text in its Tag, and a click reads that back and hands it to SwitchLanguage. Entry 0 exists from
 * construction to destruction, and the other entries are added at load and dropped at unload.
 */
#include "ravenhold/help/about/frm_about.h"

#include <cmath>
#include <cstdlib>

#include "ravenhold/common/attempt.h"
#include "ravenhold/localisation/language_switch.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/localisation/message_catalogue.h"
#include "ravenhold/program.h"

namespace ravenhold {

namespace {

// Str(): a number with one leading character reserved for its sign.
std::string withSign(int n) {
    return (n < 0 ? "" : " ") + std::to_string(n);
}

// The numeric value of a tag, rounded to a whole number; 0 when it holds no number.
int tagValue(const std::string& tag) {
    // Reads the number at the start of the text and ignores what follows, so "1036x" gives 1036
    // and an empty tag gives 0.
    const double value = std::strtod(tag.c_str(), nullptr);
    return static_cast<int>(std::lround(value));
}

} // namespace

// The major number and the revision bring their own leading blank, while the minor number has
// none: 3, 2, 7 and " Build" give " 3.2 Build 7".
std::string VersionText(int major, int minor, int revision, const std::string& build) {
    return withSign(major) + "." + std::to_string(minor) + build + withSign(revision);
}

frmAbout::frmAbout(Program& program) : ui::Form("frmAbout"), program_(program) {
    add(lblVersionTitle1);
    add(lblVersion);
    add(lblChangeLanguage);
    add(cmdOK);
    add(mnuSelectLanguage);
    add(addLanguageEntry()); // entry 0 belongs to the window's design
    cmdOK.onClick = [this] { cmdOK_Click(); };
    lblChangeLanguage.onClick = [this] { lblChangeLanguage_Click(); };
    setVisible(false);
}

// The About window lives as long as the main window, which the program keeps to its end.
frmAbout::~frmAbout() = default;

LanguageMenuEntry& frmAbout::addLanguageEntry() {
    const std::size_t index = languageList_.size();
    // Each entry is allocated on its own so that its address stays the same when languageList_
    // grows, since the menu keeps raw pointers to the entries.
    auto entry = std::make_unique<LanguageMenuEntry>("mnuLanguageList(" + std::to_string(index) + ")");
    entry->onClick = [this, index] { mnuLanguageList_Click(index); };
    languageList_.push_back(std::move(entry));
    mnuSelectLanguage.entries.push_back(languageList_.back().get());
    return *languageList_.back();
}

void frmAbout::Show() {
    if (!loaded_) {
        Form_Load();
    }
    setVisible(true);
    program_.ui().showModal(*this);
    // The modal window has ended: hidden by OK, closed, or never shown (no screen).
    setVisible(false);
}

void frmAbout::Form_Load() {
    // Set before the work below, so a step that fails is reported once and is not repeated at the
    // next Show.
    loaded_ = true;
    // Registers the caption routine so that it can be run again while the window is loaded;
    // Form_Unload ends the registration.
    program_.windows().loaded(*this, [this] { frmAbout_Auto_Init(); });
    Localisation& lang = program_.localisation();
    const auto report = [this](const platform::Error& e) {
        program_.ui().messageBox("Error in FormLoad routine:" + e.description(), ui::vbOKOnly, kProgramName);
    };
    frmAbout_Auto_Init();
    Attempt(
        [&] {
            lblVersion.setCaption(VersionText(RH_VERSION_MAJOR, RH_VERSION_MINOR, RH_VERSION_PATCH,
                                              lang.mymyLoadString(msg::kBuild)));
        },
        report);
    // Comes before the menu is built, which asks for the installed codes. The two have separate
    // guards, so the menu is still tried when this fails.
    Attempt([&] { lang.InitalizeLanguages(); }, report);
    Attempt([&] { buildLanguageMenu(); }, report);
}

void frmAbout::Form_Unload() {
    if (!loaded_) {
        return;
    }
    loaded_ = false;
    setVisible(false);
    program_.windows().unloaded(*this);
    // The entries made at run time go with the window; entry 0 is part of its design.
    languageList_.resize(1);
    // Drops the menu's pointers to the entries just destroyed, so both lists again hold entry 0
    // alone.
    mnuSelectLanguage.entries.resize(1);
    languageList_[0]->setCaption("");
    languageList_[0]->Tag.clear();
}

void frmAbout::frmAbout_Auto_Init() {
    Localisation& lang = program_.localisation();
    AttemptQuietly([&] { lang.ApplyFormFonts(*this); });
    const auto caption = [&](ui::CaptionedControl& control, int message) {
        // Each caption has its own guard, so a text that cannot be loaded leaves that control as
        // it was and the rest are still set.
        AttemptQuietly([&] { control.setCaption(lang.mymyLoadString(message)); });
    };
    caption(*this, 76);
    caption(cmdOK, 59);
    caption(lblChangeLanguage, 22);
    caption(lblVersionTitle1, 80);
    caption(mnuSelectLanguage, 68);
}

void frmAbout::buildLanguageMenu() {
    Localisation& lang = program_.localisation();
    const std::vector<std::string> codes = lang.InstalledLanguageCodes();
    // With no code or a single one there is nothing to choose between, so entry 0 shows a message
    // instead of a language name.
    if (codes.size() <= 1) {
        LanguageMenuEntry& only = mnuLanguageList(0);
        only.setCaption(lang.mymyLoadString(msg::kNoLanguagesLoaded));
        only.Tag = "1033";
        return;
    }
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // Reuses entries that exist and adds the rest: after a fresh load with three codes, the
        // first goes into entry 0 and the other two get new entries.
        LanguageMenuEntry& entry = i < languageEntryCount() ? mnuLanguageList(i) : addLanguageEntry();
        entry.setCaption(lang.LanguageNameFromCode(codes[i]));
        entry.Tag = std::to_string(Localisation::LanguageIdFromCode(codes[i]));
    }
}

void frmAbout::cmdOK_Click() {
    // Only hides the window; it stays loaded, so the next Show keeps the menu already built.
    setVisible(false);
}

void frmAbout::lblChangeLanguage_Click() {
    program_.ui().popupMenu(mnuSelectLanguage);
}

void frmAbout::mnuLanguageList_Click(std::size_t index) {
    int languageId = 0;
    // If the tag cannot be read, the id stays 0 and SwitchLanguage is still called with it.
    AttemptQuietly([&] { languageId = tagValue(mnuLanguageList(index).Tag); });
    SwitchLanguage(program_.localisation(), program_.windows(), program_.ui(), languageId);
}

} // namespace ravenhold
