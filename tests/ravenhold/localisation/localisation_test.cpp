/*
 * Runs Localisation on a temporary machine and checks which texts, module, language codes and
 * fonts it gives for the language files found beside the program. A test first builds Installed,
 * puts real or dummy files into its folder, and then calls InitalizeLanguages, which picks the
 * module and lists the codes from what is there at that moment. Texts are then read through
 * mymyLoadString, which asks the language file first and falls back to the own table. Message
 * boxes end up in the recording ui, so a test can tell a silent fallback from a reported error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/core/error.h"
#include "platform/machine.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/localisation/message_catalogue.h"
#include "tests/ravenhold/log/recording_ui.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_machine.h"

using namespace ravenhold;
using testing_support::RecordingUi;
using testing_support::TempMachine;
namespace fs = std::filesystem;

namespace {

const fs::path kGermanFile = RH_GERMAN_LANGUAGE_FILE;
const fs::path kEnglishFile = RH_ENGLISH_LANGUAGE_FILE;
const fs::path kTestFile = RH_TEST_LANGUAGE_FILE; // English (TDD/TTY), made for the tests

// The program installed on a machine: its folder C:\Program Files\Ravenhold holds Ravenhold.exe and
// the files a test puts there; the machine's user speaks `userLanguage`.
class Installed {
public:
    // The folder and the program file are in place before the machine is opened on that folder.
    // With 1031 the machine's settings read "[system]", then "user_default_language=1031".
    explicit Installed(int userLanguage)
        : machine_("[system]\nuser_default_language=" + std::to_string(userLanguage) + "\n"),
          folder_(machine_.driveC() / "Program Files" / "Ravenhold") {
        fs::create_directories(folder_);
        testing_support::writeHostFile(folder_ / "Ravenhold.exe", "MZ");
        m_ = platform::Machine::open(machine_.dir(), folder_);
    }
    // Replaces a file of the same name. A missing source makes copy_file throw, so a wrong path to
    // a language file fails the test at this point instead of looking like a missing language.
    void copy(const fs::path& from, const std::string& name) const {
        fs::copy_file(from, folder_ / name, fs::copy_options::overwrite_existing);
    }
    // Writes the single byte "x": the file has the right name for discovery but cannot be loaded
    // as a module.
    void touch(const std::string& name) const { testing_support::writeHostFile(folder_ / name, "x"); }
    const fs::path& folder() const { return folder_; }
    platform::Machine& machine() { return *m_; }

    // Public so that tests can read the recorded boxes. It is declared before the private members
    // and therefore destroyed after the Localisation that was built with it.
    RecordingUi ui;
    // Builds the object on the first call and returns the same one afterwards, so settings made in
    // a test stay in force for its later calls.
    Localisation& localisation() {
        if (!localisation_) {
            localisation_ = std::make_unique<Localisation>(*m_, ui);
            localisation_->setToolsSiteAddress("http://tools.example.com");
        }
        return *localisation_;
    }

private:
    // The order of these members matters: folder_ is initialised from machine_, and in reverse
    // order localisation_ goes first, while the machine it was built on still exists.
    TempMachine machine_;
    fs::path folder_;
    std::unique_ptr<platform::Machine> m_;
    std::unique_ptr<Localisation> localisation_;
};

} // namespace

TEST(Localisation, WithoutLanguageFileEverythingComesFromTheOwnTable) {
    Installed program(1031);
    Localisation& loc = program.localisation();
    loc.InitalizeLanguages();

    EXPECT_EQ(loc.CurrentLanguageId(), 1031); // the user's default, though no German file is there
    EXPECT_EQ(loc.LanguageModule(), nullptr);
    // Finding no language file gives a list with one empty string, not an empty list.
    EXPECT_EQ(loc.InstalledLanguageCodes(), std::vector<std::string>{""});
    EXPECT_EQ(loc.mymyLoadString(16), "Backup Now");
    // The text is joined from three pieces: the row's text up to "available on ", the configured
    // host, and the tail that starts with the full stop.
    EXPECT_EQ(loc.mymyLoadString(115),
              "An updated version of this tool is available on tools.example.com.  Click OK "
              "to open the application home page now");
    EXPECT_TRUE(program.ui.boxes.empty()); // a missing language file is not reported
}

TEST(Localisation, GermanFileAnswersAndTheOwnTableFillsItsGaps) {
    Installed program(1031);
    program.copy(kGermanFile, "Ravenhold_DEU.dll");
    Localisation& loc = program.localisation();
    loc.InitalizeLanguages();

    ASSERT_NE(loc.LanguageModule(), nullptr);
    EXPECT_EQ(loc.InstalledLanguageCodes(), std::vector<std::string>{"DEU"});
    EXPECT_EQ(loc.mymyLoadString(16), "Jetzt sichern");
    EXPECT_EQ(loc.mymyLoadString(4), "Aufgabe &löschen");
    // The closing quotation mark belongs to the text and must survive loading. Text 72 of the own
    // table ends in one too.
    EXPECT_EQ(loc.mymyLoadString(72).back(), '"');
    // The two blanks at the end must not be trimmed.
    EXPECT_EQ(loc.mymyLoadString(19), "Sicherung abgeschlossen.  ");
    // Counted as an error of the run in every language.
    EXPECT_NE(loc.mymyLoadString(108).find("(error)"), std::string::npos);
    // The file leaves out the messages that name the tools web site.
    EXPECT_EQ(loc.mymyLoadString(113).substr(0, 30), "Unable to contact application ");
    // Direct access to the own table ignores the language file.
    EXPECT_EQ(loc.LoadOwnString(16), "Backup Now");
    EXPECT_TRUE(program.ui.boxes.empty());
}

// Goes through the numbers 0 to 131 and lets the own table decide which of them exist:
// LoadOwnString throws for a number it lacks, such as 23, and that number is skipped. For the
// rest, mymyLoadString has to give a text, whether it comes from the German file or from the own
// table.
TEST(Localisation, EveryCatalogueNumberHasAGermanOrOwnText) {
    Installed program(1031);
    program.copy(kGermanFile, "Ravenhold_DEU.dll");
    Localisation& loc = program.localisation();
    loc.InitalizeLanguages();
    for (int number = 0; number <= 131; ++number) {
        std::optional<std::string> own;
        try {
            own = loc.LoadOwnString(number);
        } catch (const platform::Error&) {
            continue;
        }
        EXPECT_FALSE(loc.mymyLoadString(number).empty()) << number;
        // Texts that are glued to others keep their blanks at the same ends.
        const std::string german = loc.mymyLoadString(number);
        // Own text 2 starts with a blank and own text 19 ends in two, so the German ones must have
        // a blank there as well. Just the outermost character is compared, so the number of blanks
        // may differ.
        EXPECT_EQ(german.front() == ' ', own->front() == ' ') << number;
        EXPECT_EQ(german.back() == ' ', own->back() == ' ') << number;
    }
    EXPECT_TRUE(program.ui.boxes.empty());
}

// The shipped English file holds every text of the own table, byte for byte (blanks, quotation
// marks and access keys included), except those that name the tools web site, which the own table
// answers with the configured host.
TEST(Localisation, ShippedEnglishFileHoldsTheOwnTexts) {
    Installed program(1031);
    program.copy(kEnglishFile, "Ravenhold_ENU.dll");
    // With a German file present and a German user, the English module can only come from the
    // language set below, which has to win over the user's default.
    program.copy(kGermanFile, "Ravenhold_DEU.dll");
    Localisation& loc = program.localisation();
    loc.setCurrentLanguageId(Localisation::kEnglishUnitedStates);
    loc.InitalizeLanguages();

    ASSERT_NE(loc.LanguageModule(), nullptr);
    for (const CatalogueEntry& row : MessageCatalogue()) {
        // Asks the module directly. Through mymyLoadString a text missing from the file would be
        // filled from the own table and the gap would go unnoticed.
        const auto inFile = loc.LanguageModule()->string(static_cast<std::uint32_t>(row.number));
        if (row.namesToolsSite) {
            EXPECT_EQ(inFile, std::nullopt) << row.number;
        } else {
            EXPECT_EQ(inFile, std::string(row.text)) << row.number;
        }
        // Holds for both kinds of row: the file has the same text, or has none and the own table
        // answers.
        EXPECT_EQ(loc.mymyLoadString(row.number), loc.LoadOwnString(row.number)) << row.number;
    }
    EXPECT_NE(loc.mymyLoadString(115).find("tools.example.com"), std::string::npos);
    EXPECT_TRUE(program.ui.boxes.empty());
}

TEST(Localisation, LanguageFileThatCannotBeLoadedLeavesTheOwnTableWithoutAWord) {
    Installed program(1031);
    program.touch("Ravenhold_DEU.dll");
    Localisation& loc = program.localisation();
    loc.InitalizeLanguages();
    EXPECT_EQ(loc.LanguageModule(), nullptr);
    // Discovery goes by the file name, so the code is listed although the module could not be
    // loaded.
    EXPECT_EQ(loc.InstalledLanguageCodes(), std::vector<std::string>{"DEU"});
    EXPECT_EQ(loc.mymyLoadString(41), "Exit");
    EXPECT_TRUE(program.ui.boxes.empty());
}

// Number 23 is missing from the own table and from the German file. The outcome must be the same
// whether or not a module is loaded, so both cases run.
TEST(Localisation, NumberInNeitherTableShowsOneBoxAndGivesEmptyText) {
    for (bool withFile : {false, true}) {
        // A new machine and ui for each round, so the count of boxes starts at zero again.
        Installed program(1031);
        if (withFile) {
            program.copy(kGermanFile, "Ravenhold_DEU.dll");
        }
        Localisation& loc = program.localisation();
        loc.InitalizeLanguages();
        EXPECT_EQ(loc.mymyLoadString(23), "") << withFile;
        ASSERT_EQ(program.ui.boxes.size(), 1u) << withFile;
        // The description of the error that LoadOwnString throws for a missing number, with the
        // name of the method put before it.
        EXPECT_EQ(program.ui.boxes[0].text,
                  "error in mymyLoadString: Resource with identifier '23' not found");
        EXPECT_EQ(program.ui.boxes[0].style, ui::vbOKOnly);
        EXPECT_EQ(program.ui.boxes[0].title, "Ravenhold");
    }
}

// Unlike mymyLoadString, LoadOwnString shows no box and gives no empty text: the error itself
// reaches the caller, who has to handle it.
TEST(Localisation, LoadOwnStringHandsAMissingNumberToTheCaller) {
    Installed program(1033);
    try {
        program.localisation().LoadOwnString(200);
        // Reached only if nothing was thrown.
        FAIL() << "no failure";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), 326);
        EXPECT_EQ(e.description(), "Resource with identifier '200' not found");
    }
    EXPECT_TRUE(program.ui.boxes.empty());
}

TEST(Localisation, TddTtyFileEmptyTextsMissingNumbersAndOverlongTexts) {
    Installed program(1033);
    program.copy(kTestFile, "Ravenhold_ENX.dll");
    Localisation& loc = program.localisation();
    // Must come before InitalizeLanguages. The user's default is 1033, for which no file lies in
    // the folder, so otherwise the test file would not be chosen.
    loc.setCurrentLanguageId(Localisation::kEnglishTddTty);
    loc.InitalizeLanguages();

    ASSERT_NE(loc.LanguageModule(), nullptr);
    EXPECT_EQ(loc.CurrentLanguageId(), 33801);
    EXPECT_EQ(loc.mymyLoadString(41), "EXIT (TTY)");
    // An empty text in the file counts as a missing one, so the own table answers in both of these
    // cases.
    EXPECT_EQ(loc.mymyLoadString(16), "Backup Now"); // empty in the file
    EXPECT_EQ(loc.mymyLoadString(60), "Options");    // missing from the file
    // 1300 characters in the file, cut to the 1199 that the buffer holds (characters, not bytes).
    std::string expected;
    // In UTF-8 "ä" takes two bytes, so the expected text is 2398 bytes long. A cut after 1199
    // bytes would keep about half as many letters and fail the comparison.
    for (int i = 0; i < 1199; ++i) {
        expected += "ä";
    }
    EXPECT_EQ(loc.mymyLoadString(500), expected);
    EXPECT_TRUE(program.ui.boxes.empty());
}

// InitalizeLanguages may run again after a change of language. The second run must drop the German
// module even though it finds no file to put in its place, or text 41 would still be "Beenden".
TEST(Localisation, SwitchingLanguageReleasesTheOldFile) {
    Installed program(1031);
    program.copy(kGermanFile, "Ravenhold_DEU.dll");
    Localisation& loc = program.localisation();
    loc.InitalizeLanguages();
    ASSERT_EQ(loc.mymyLoadString(41), "Beenden");

    loc.setCurrentLanguageId(1033); // no ENU file beside the program
    loc.InitalizeLanguages();
    EXPECT_EQ(loc.LanguageModule(), nullptr);
    EXPECT_EQ(loc.mymyLoadString(41), "Exit");
    // The list describes the folder, not the chosen language, and the second run does not add DEU
    // a second time.
    EXPECT_EQ(loc.InstalledLanguageCodes(), std::vector<std::string>{"DEU"});
}

// A language file is named Ravenhold, an underscore, a code and .dll, with upper and lower case
// treated alike. Of the eight files four qualify. The others fail on the ending (.dllx, .txt), on
// the first part (Other) or on the missing underscore. The code is passed on in the case the file
// name has, so "deu" stays "deu".
TEST(Localisation, DiscoversLanguageFilesByNameInListingOrder) {
    Installed program(1033);
    for (const char* name :
         {"RAVENHOLD_FRA.DLL", "ravenhold_deu.dll", "Ravenhold_ITA.dll", "Ravenhold_NLD.dllx",
          "Ravenhold_JPN.txt", "Other_ESP.dll", "RavenholdCHS.dll", "Ravenhold_PTB.Dll"}) {
        program.touch(name);
    }
    fs::create_directories(program.folder() / "Ravenhold_NOR.dll"); // a folder, not a file
    Localisation& loc = program.localisation();
    loc.InitalizeLanguages();

    // The order of a folder listing is not fixed here, so the expected codes are taken from the
    // machine's own listing of the same folder.
    std::vector<std::string> expected;
    for (const auto& entry :
         program.machine().files().listFolder(program.machine().paths().programFolder())) {
        for (const auto& [name, code] :
             std::vector<std::pair<std::string, std::string>>{{"RAVENHOLD_FRA.DLL", "FRA"},
                                                              {"ravenhold_deu.dll", "deu"},
                                                              {"Ravenhold_ITA.dll", "ITA"},
                                                              {"Ravenhold_PTB.Dll", "PTB"}}) {
            if (entry.name == name) {
                expected.push_back(code);
            }
        }
    }
    EXPECT_EQ(loc.InstalledLanguageCodes(), expected);
    // Guards the expectation itself: if the listing lacked some of the four files, a list that was
    // too short could still match.
    EXPECT_EQ(expected.size(), 4u);
    // A code in lower case qualifies as a file but is not a language the program knows.
    EXPECT_EQ(Localisation::LanguageIdFromCode("deu"), 1033);
    EXPECT_TRUE(program.ui.boxes.empty());
}

TEST(Localisation, UnreadableProgramFolderIsReportedAndLeavesOneEmptyCode) {
    Installed program(1031);
    program.copy(kGermanFile, "Ravenhold_DEU.dll");
    testing_support::FaultPlan plan;
    // Makes the listing of a folder fail with "Path not found", while the German file itself is
    // there.
    plan.fail({.operation = "listFolder", .number = platform::kPathNotFound});
    testing_support::FaultyFileSystem files(program.machine().files(), plan);
    // Built directly, since Installed::localisation() would use the machine's own file system. The
    // faulty one wraps that, so operations not named in the plan still work. Boxes go to the same
    // recording ui.
    Localisation loc(files, program.machine().paths(), program.machine().languages(), program.ui,
                     program.machine().paths().programFolder(), "Ravenhold");
    loc.InitalizeLanguages();

    EXPECT_EQ(program.ui.boxTexts(), std::vector<std::string>{"Error in InitalizeLanguages: Path not found"});
    // The same single empty code as when no language file is found.
    EXPECT_EQ(loc.InstalledLanguageCodes(), std::vector<std::string>{""});
    EXPECT_NE(loc.LanguageModule(), nullptr); // the steps before the listing still ran
}

TEST(Localisation, CodesNamesAndIdentifiers) {
    Installed program(1033);
    Localisation& loc = program.localisation();
    // The last row is an identifier without a language. It gives the error marks "ERR" and
    // "(error)", whereas an unknown code, tested below, falls back to English.
    const struct {
        int id;
        std::string code, name;
    } ids[] = {
        {33801, "ENX", "English (TDD/TTY)"},
        {1033, "ENU", "English (United States)"},
        {1031, "DEU", "German (Germany)"},
        {0x7777, "ERR", "(error)"},
    };
    for (const auto& c : ids) {
        EXPECT_EQ(loc.LanguageCodeFromId(c.id), c.code) << c.id;
        EXPECT_EQ(loc.LanguageNameFromId(c.id), c.name) << c.id;
    }
    // The last three codes are unknown, in the wrong case and empty. They give 1033 like ENU, so
    // 1033 alone does not prove that a code was recognised.
    const std::pair<std::string, int> codes[] = {
        {"ENX", 33801}, {"ENU", 1033}, {"DEU", 1031}, {"DES", 2055}, {"ESU", 20490}, {"NON", 2068},
        {"JPN", 1041},  {"CHS", 2052}, {"ZHI", 4100}, {"XYZ", 1033}, {"Deu", 1033},  {"", 1033},
    };
    for (const auto& [code, id] : codes) {
        EXPECT_EQ(Localisation::LanguageIdFromCode(code), id) << code;
    }
    EXPECT_EQ(loc.LanguageNameFromCode("ENX"), "English (TDD/TTY)");
    // XYZ counts as 1033, so the name is that of American English and not "(error)".
    EXPECT_EQ(loc.LanguageNameFromCode("XYZ"), "English (United States)");
    EXPECT_TRUE(program.ui.boxes.empty());
}

namespace {

// A window with three controls that take a font and a menu entry that has none. The controls are
// members and thus already exist when the constructor body adds them. The tests read the fonts
// from these members, so the form must refer to them and not hold copies.
class SampleForm : public ui::Form {
public:
    SampleForm() : ui::Form("frmSample") {
        add(label);
        add(check);
        add(menu);
        add(text);
    }
    ui::Label label{"lblSample"};
    ui::CheckBox check{"chkSample"};
    ui::MenuItem menu{"mnuSample"};
    ui::TextBox text{"txtSample"};
};

} // namespace

// Each language here has its own character set and font face: for 1042, charset 129 and "굴림" must
// reach the label, check box and text box of both windows. New forms in each round keep a face
// left by the previous language from hiding a failure.
TEST(Localisation, FontsFollowTheLanguageOfEveryLoadedWindow) {
    const struct {
        int id;
        int charset;
        std::string face;
    } cases[] = {
        {1042, 129, "굴림"},
        {1028, 136, "新細明體"},
        {1041, 128, "ＭＳ Ｐゴシック"},
        {2052, 134, "宋体"},
    };
    for (const auto& c : cases) {
        Installed program(1033);
        Localisation& loc = program.localisation();
        SampleForm main, about;
        // The callback holds references to both forms, so InitalizeLanguages must not run once
        // they are gone.
        loc.setLoadedForms([&] { return std::vector<ui::Form*>{&main, &about}; });
        loc.setCurrentLanguageId(c.id);
        loc.InitalizeLanguages();
        for (SampleForm* form : {&main, &about}) {
            for (ui::Control* control : std::vector<ui::Control*>{&form->label, &form->check, &form->text}) {
                EXPECT_EQ(control->font().charset, c.charset) << c.id << " " << control->name();
                EXPECT_EQ(control->font().name, c.face) << c.id << " " << control->name();
            }
            EXPECT_EQ(form->menu.font(), ui::Font{}); // a menu entry has no font
            EXPECT_EQ(form->font(), ui::Font{});      // the window's own font stays
        }

        // Back to any other language: the default character set, the face left as it is.
        loc.setCurrentLanguageId(1031);
        loc.InitalizeLanguages();
        // After 1042, for example, the charset goes from 129 to 1 while the face stays "굴림".
        EXPECT_EQ(main.label.font().charset, 1);
        EXPECT_EQ(main.label.font().name, c.face);
        EXPECT_TRUE(program.ui.boxes.empty());
    }
}

TEST(Localisation, AControlThatRefusesItsFontDoesNotStopTheOthers) {
    Installed program(1033);
    Localisation& loc = program.localisation();
    SampleForm form;
    // The label was added to the form first, so its refusal comes before the other controls have
    // had their turn.
    form.label.addObserver([] { throw platform::Error(438); });
    loc.setCurrentLanguageId(1041);
    // Called directly, without InitalizeLanguages: the language set just before is enough to
    // choose the font.
    loc.ApplyFormFonts(form);
    EXPECT_EQ(form.check.font().charset, 128);
    EXPECT_EQ(form.text.font().name, "ＭＳ Ｐゴシック");
    EXPECT_TRUE(program.ui.boxes.empty());
}
