#include "ravenhold/localisation/localisation.h"

#include <array>

#include "platform/core/text.h"
#include "platform/machine.h"
#include "platform/text/codepage.h"
#include "ravenhold/common/vb_text.h"
#include "ravenhold/localisation/message_catalogue.h"
#include "ravenhold/localisation/tools_site.h"
#include "ravenhold/log/error_line.h"

namespace ravenhold {

namespace {

// The codes of the language files the program knows, compared exactly and in this order.
struct LanguageCode {
    std::string_view code;
    int id;
};
constexpr std::array kLanguageCodes = std::to_array<LanguageCode>({
    {"ENX", Localisation::kEnglishTddTty}, // English (TDD/TTY), the program's own
    {"ENU", 1033},                         // English (United States)
    {"ENG", 2057},                         // English (United Kingdom)
    {"ENA", 3081},                         // English (Australia)
    {"ENC", 4105},                         // English (Canada)
    {"ENZ", 5129},                         // English (New Zealand)
    {"ENI", 6153},                         // English (Ireland)
    {"DEU", 1031},                         // German (Germany)
    {"DES", 2055},                         // German (Switzerland)
    {"DEA", 3079},                         // German (Austria)
    {"DEL", 4103},                         // German (Luxembourg)
    {"DEC", 5127},                         // German (Liechtenstein)
    {"ESP", 1034},                         // Spanish (Spain, traditional sort)
    {"ESM", 2058},                         // Spanish (Mexico)
    {"ESN", 3082},                         // Spanish (Spain, modern sort)
    {"ESG", 4106},                         // Spanish (Guatemala)
    {"ESC", 5130},                         // Spanish (Costa Rica)
    {"ESA", 6154},                         // Spanish (Panama)
    {"ESD", 7178},                         // Spanish (Dominican Republic)
    {"ESV", 8202},                         // Spanish (Venezuela)
    {"ESO", 9226},                         // Spanish (Colombia)
    {"ESR", 10250},                        // Spanish (Peru)
    {"ESS", 11274},                        // Spanish (Argentina)
    {"ESH", 18442},                        // Spanish (Honduras)
    {"ESI", 19466},                        // Spanish (Nicaragua)
    {"ESU", 20490},                        // Spanish (Puerto Rico)
    {"FRA", 1036},                         // French (France)
    {"FRB", 2060},                         // French (Belgium)
    {"FRC", 3084},                         // French (Canada)
    {"FRS", 4108},                         // French (Switzerland)
    {"FRL", 5132},                         // French (Luxembourg)
    {"ITA", 1040},                         // Italian (Italy)
    {"ITS", 2064},                         // Italian (Switzerland)
    {"JPN", 1041},                         // Japanese
    {"NLD", 1043},                         // Dutch (Netherlands)
    {"NLB", 2067},                         // Dutch (Belgium)
    {"NOR", 1044},                         // Norwegian (Bokmal)
    {"NON", 2068},                         // Norwegian (Nynorsk)
    {"PTB", 1046},                         // Portuguese (Brazil)
    {"PTG", 2070},                         // Portuguese (Portugal)
    {"CHT", 1028},                         // Chinese (Taiwan)
    {"ZHT", 3076},                         // Chinese (Hong Kong SAR)
    {"CHS", 2052},                         // Chinese (PRC)
    {"ZHI", 4100},                         // Chinese (Singapore)
});

// Fonts of the East Asian languages: the character set and the face that shows their script.
struct LanguageFont {
    int languageId;
    int charset;
    std::string_view face;
};
constexpr std::array kLanguageFonts = std::to_array<LanguageFont>({
    {1042, 129, "\uAD74\uB9BC"},                                     // Korean: Hangul, Gulim
    {1028, 136, "\u65B0\u7D30\u660E\u9AD4"},                         // Chinese (Taiwan): Big 5
    {1041, 128, "\uFF2D\uFF33\u0020\uFF30\u30B4\u30B7\u30C3\u30AF"}, // Japanese: Shift JIS
    {2052, 134, "\u5B8B\u4F53"},                                     // Chinese (PRC): GB 2312
});
constexpr int kDefaultCharset = 1;

// The first `units` UTF-16 code units of a text, as LoadString copies them into its buffer.
std::string cutToUtf16Units(const std::string& text, std::size_t units) {
    std::u16string wide = platform::CodePage::toUtf16(text);
    if (wide.size() <= units) {
        return text;
    }
    wide.resize(units);
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) {
        wide.pop_back(); // half a character cannot be shown
    }
    return platform::CodePage::fromUtf16(wide);
}

} // namespace

Localisation::Localisation(platform::FileSystem& files, const platform::Paths& paths,
                           const platform::Languages& languages, ui::UiPort& ui, std::string programFolder,
                           std::string programName)
    : files_(files), paths_(paths), languages_(languages), ui_(ui), programFolder_(std::move(programFolder)),
      programName_(std::move(programName)), toolsSiteAddress_(kDefaultToolsSiteAddress) {}

Localisation::Localisation(platform::Machine& machine, ui::UiPort& ui, std::string programName)
    : Localisation(machine.files(), machine.paths(), machine.languages(), ui, machine.paths().programFolder(),
                   std::move(programName)) {}

Localisation::~Localisation() = default;

void Localisation::showError(std::string_view prefix, const platform::Error& error) {
    ui_.messageBox(std::string(prefix) + error.description(), ui::vbOKOnly, programName_);
}

std::string Localisation::languageFilePath(const std::string& code) const {
    return WithFinalBackslash(programFolder_) + programName_ + "_" + code + ".dll";
}

void Localisation::InitalizeLanguages() {
    const auto report = [this](const platform::Error& e) { showError("Error in InitalizeLanguages: ", e); };

    Attempt(
        [&] {
            if (currentLanguageId_ == 0) {
                currentLanguageId_ = languages_.userDefaultLanguage();
            }
        },
        report);
    languageModule_.reset();

    std::string code;
    Attempt([&] { code = LanguageCodeFromId(currentLanguageId_); }, report);

    // Loaded as data only. A file that is missing or cannot be read leaves no module, silently.
    AttemptQuietly(
        [&] { languageModule_ = platform::ResourceLibrary::load(paths_.toHost(languageFilePath(code))); });

    std::vector<std::string> codes;
    Attempt(
        [&] {
            const std::string prefix = programName_ + "_";
            for (const platform::FolderEntry& entry : files_.listFolder(programFolder_)) {
                if (entry.isFolder) {
                    continue;
                }
                const std::u16string name = platform::CodePage::toUtf16(entry.name);
                const std::size_t length = name.size();
                if (length < 7 || !platform::equalsNoCase(entry.name.substr(0, prefix.size()), prefix) ||
                    !platform::equalsNoCase(platform::CodePage::fromUtf16(name.substr(length - 3)), "DLL")) {
                    continue;
                }
                // Characters L-6 to L-4 (counting from 1) of a name of length L: "DEU" of
                // "Ravenhold_DEU.dll".
                codes.push_back(platform::CodePage::fromUtf16(name.substr(length - 7, 3)));
            }
        },
        report);
    if (codes.empty()) {
        codes.emplace_back();
    }
    installedLanguageCodes_ = std::move(codes);
    AttemptQuietly([&] { ui_.languageChanged(currentLanguageId_); });

    if (loadedForms_) {
        std::vector<ui::Form*> forms;
        Attempt([&] { forms = loadedForms_(); }, report);
        for (ui::Form* form : forms) {
            Attempt([&] { ApplyFormFonts(*form); }, report);
        }
    }
}

std::string Localisation::loadString(int number) const {
    if (number < 0) {
        return {};
    }
    std::optional<std::string> text;
    if (languageModule_) {
        text = languageModule_->string(static_cast<std::uint32_t>(number));
    } else {
        text = OwnMessageText(number, HostNameOfAddress(toolsSiteAddress_));
    }
    if (!text) {
        return {};
    }
    return cutToUtf16Units(*text, kLoadStringBufferLength - 1);
}

std::string Localisation::mymyLoadString(int number) {
    const auto report = [this](const platform::Error& e) { showError("error in mymyLoadString: ", e); };
    std::string text;
    Attempt([&] { text = loadString(number); }, report);
    if (text.empty()) {
        Attempt([&] { text = LoadOwnString(number); }, report);
    }
    return text;
}

std::string Localisation::LoadOwnString(int number) const {
    std::optional<std::string> text = OwnMessageText(number, HostNameOfAddress(toolsSiteAddress_));
    if (!text) {
        platform::raise(326, "Resource with identifier '" + std::to_string(number) + "' not found");
    }
    return std::move(*text);
}

std::string Localisation::LanguageCodeFromId(int languageId) const {
    if (languageId == kEnglishTddTty) {
        return "ENX";
    }
    std::optional<std::string> abbreviation;
    AttemptQuietly([&] { abbreviation = languages_.abbreviation(languageId); });
    if (!abbreviation) {
        return "ERR";
    }
    return std::string(platform::trim(std::string_view(*abbreviation).substr(0, 3)));
}

std::string Localisation::LanguageNameFromId(int languageId) const {
    if (languageId == kEnglishTddTty) {
        return "English (TDD/TTY)";
    }
    std::optional<std::string> name;
    AttemptQuietly([&] { name = languages_.displayName(languageId); });
    if (!name || name->empty()) {
        return "(error)";
    }
    return *name;
}

int Localisation::LanguageIdFromCode(std::string_view code) {
    for (const LanguageCode& row : kLanguageCodes) {
        if (row.code == code) {
            return row.id;
        }
    }
    return kEnglishUnitedStates;
}

std::string Localisation::LanguageNameFromCode(std::string_view code) const {
    return LanguageNameFromId(LanguageIdFromCode(code));
}

void Localisation::ApplyFormFonts(ui::Form& form) const {
    for (ui::Control* control : form.controls()) {
        ApplyControlFont(*control);
    }
}

void Localisation::ApplyControlFont(ui::Control& control) const {
    if (!control.hasFont()) {
        return;
    }
    int charset = kDefaultCharset;
    std::string_view face; // empty: the face stays as it is
    for (const LanguageFont& row : kLanguageFonts) {
        if (row.languageId == currentLanguageId_) {
            charset = row.charset;
            face = row.face;
        }
    }
    AttemptQuietly([&] { control.setFontCharset(charset); });
    if (!face.empty()) {
        // The font's face name and the control's own face-name property are one value here.
        AttemptQuietly([&] { control.setFontName(std::string(face)); });
    }
}

} // namespace ravenhold
