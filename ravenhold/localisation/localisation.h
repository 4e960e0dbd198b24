#pragma once
// The program's language (module modLocalize): message texts by number in the current language,
// the language resource files beside the program, conversions between Windows language
// identifiers, three-letter codes and names, and the fonts that East Asian languages need.
//
// Messages come from the language resource file of the current language ("Ravenhold_DEU.dll" for
// German, loaded as data only) and fall back to the program's own English (United States) table.
// Nothing is cached: every call reads the resource again. One instance lives for the whole program.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/files/filesystem.h"
#include "platform/text/languages.h"
#include "ravenhold/ui/controls.h"
#include "ravenhold/ui/ui_port.h"

namespace platform {
class Machine;
}

namespace ravenhold {

class Localisation {
public:
    // The pseudo-language "English (TDD/TTY)" (hexadecimal 8409), the program's own identifier that
    // Windows does not define; every conversion treats it before asking the platform.
    static constexpr int kEnglishTddTty = 33801;
    static constexpr int kEnglishUnitedStates = 1033;
    // LoadString's buffer: a message is cut to one character less.
    static constexpr std::size_t kLoadStringBufferLength = 1200;

    // `programFolder` is the Windows path of the program's folder, `programName` the program file's
    // name without extension; language files are programFolder\programName_XXX.dll. Message boxes
    // carry `programName` as their title.
    Localisation(platform::FileSystem& files, const platform::Paths& paths,
                 const platform::Languages& languages, ui::UiPort& ui, std::string programFolder,
                 std::string programName);
    // The same over a machine, in the machine's program folder.
    Localisation(platform::Machine& machine, ui::UiPort& ui, std::string programName = "Ravenhold");
    ~Localisation();
    Localisation(const Localisation&) = delete;
    Localisation& operator=(const Localisation&) = delete;

    // (Re)loads the language file of CurrentLanguageId (the user's default language when none is
    // chosen yet), rebuilds InstalledLanguageCodes from the program folder, tells the user-interface
    // port the language (for the toolkit's own texts) and adapts the fonts of every loaded window.
    // A step that fails shows "Error in InitalizeLanguages: " + description and the next step runs;
    // a missing language file is not a failure.
    void InitalizeLanguages();

    // The message in the current language, else from the own table. Never fails towards the caller:
    // a number in neither table shows "error in mymyLoadString: " + description and gives "".
    std::string mymyLoadString(int number);
    // The message from the program's own English table, never from a language file. Raises
    // platform::Error 326 "Resource with identifier 'N' not found" for a number the table lacks.
    std::string LoadOwnString(int number) const;

    // "ENX" for 33801, the platform's three-letter abbreviation otherwise, "ERR" when it has none.
    std::string LanguageCodeFromId(int languageId) const;
    // "English (TDD/TTY)" for 33801, the platform's name otherwise, "(error)" when it has none.
    std::string LanguageNameFromId(int languageId) const;
    // The identifier of a code from the program's table of codes (exact letter case); 1033 for a
    // code it does not hold.
    static int LanguageIdFromCode(std::string_view code);
    std::string LanguageNameFromCode(std::string_view code) const;

    // Applies ApplyControlFont to every control of the window, in control order; the window's own
    // font is left alone.
    void ApplyFormFonts(ui::Form& form) const;
    // Character set, then face name of the control's font for the current language. Korean,
    // Japanese and the two Chinese scripts get their fonts; any other language gets character set 1
    // and keeps its face. A control without a font is passed over.
    void ApplyControlFont(ui::Control& control) const;

    // Windows language identifier of the current language; 0 until chosen.
    int CurrentLanguageId() const { return currentLanguageId_; }
    void setCurrentLanguageId(int languageId) { currentLanguageId_ = languageId; }
    // The loaded language file, or none.
    const platform::ResourceLibrary* LanguageModule() const { return languageModule_.get(); }
    // Codes of the language files found beside the program, in listing order; after discovery one
    // empty text when there is none.
    const std::vector<std::string>& InstalledLanguageCodes() const { return installedLanguageCodes_; }

    // The windows that are currently loaded, in the order in which the program keeps them; their
    // fonts follow every InitalizeLanguages.
    void setLoadedForms(std::function<std::vector<ui::Form*>()> loadedForms) {
        loadedForms_ = std::move(loadedForms);
    }
    // The setting ToolsSiteAddress, whose host name two messages show (default
    // kDefaultToolsSiteAddress).
    void setToolsSiteAddress(std::string address) { toolsSiteAddress_ = std::move(address); }
    const std::string& toolsSiteAddress() const { return toolsSiteAddress_; }

private:
    // LoadString from the language file (or, without one, from the program's own table): the
    // number of characters copied, at most kLoadStringBufferLength - 1, and the text.
    std::string loadString(int number) const;
    void showError(std::string_view prefix, const platform::Error& error);
    std::string languageFilePath(const std::string& code) const;

    platform::FileSystem& files_;
    const platform::Paths& paths_;
    const platform::Languages& languages_;
    ui::UiPort& ui_;
    std::string programFolder_;
    std::string programName_;
    std::string toolsSiteAddress_;

    int currentLanguageId_ = 0;
    std::unique_ptr<platform::ResourceLibrary> languageModule_;
    std::vector<std::string> installedLanguageCodes_;
    std::function<std::vector<ui::Form*>()> loadedForms_;
};

} // namespace ravenhold
