// The About window as a form model: its version text, its language menu built once per load, OK
// hiding it, and the language switch that re-captions every loaded window (the main window and the
// About window) with the language's texts and fonts.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ravenhold/help/about/frm_about.h"
#include "ravenhold/localisation/language_switch.h"
#include "ravenhold/localisation/localisation.h"
#include "tests/ravenhold/program_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace ravenhold;
using ravenhold_test::ProgramFixture;

const fs::path kGermanFile = fs::path(RH_PROGRAM_DIR) / "Ravenhold_DEU.dll";
const fs::path kFrenchFile = fs::path(RH_PROGRAM_DIR) / "Ravenhold_FRA.dll";
const fs::path kEnglishFile = fs::path(RH_PROGRAM_DIR) / "Ravenhold_ENU.dll";
const fs::path kJapaneseFile = RH_JAPANESE_LANGUAGE_FILE;

// "ＭＳ Ｐゴシック", the Japanese face of the font table.
const std::string kJapaneseFace =
    "\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF";

TEST(VersionText, SignPlacesAndBuildWord) {
    const struct {
        int major, minor, revision;
        std::string build;
        std::string expected;
    } cases[] = {
        {1, 1, 16, " Build", " 1.1 Build 16"},
        {10, 0, 0, " Build", " 10.0 Build 0"},
        {-1, 2, -3, "/", "-1.2/-3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VersionText(c.major, c.minor, c.revision, c.build), c.expected);
    }
}

class AboutWindow : public ProgramFixture {
protected:
    void SetUp() override {
        start();
        program_->localisation().setCurrentLanguageId(Localisation::kEnglishUnitedStates);
        program_->localisation().InitalizeLanguages();
        window().frmMain_Auto_Init();
    }

    void install(const fs::path& file, const std::string& as) {
        fs::copy_file(file, programHost_ / as, fs::copy_options::overwrite_existing);
    }

    frmAbout& about() { return window().aboutWindow(); }

    // The captions of the language menu's entries.
    std::vector<std::string> menuCaptions() {
        std::vector<std::string> captions;
        for (std::size_t i = 0; i < about().languageEntryCount(); ++i) {
            captions.push_back(about().mnuLanguageList(i).caption());
        }
        return captions;
    }

    // Opens About from the main window's menu; `inWindow` plays the user in it, then OK.
    void openAbout(const std::function<void()>& inWindow = {}) {
        ui_.onShowModal = [&](ui::Form& form) {
            EXPECT_EQ(&form, &about());
            EXPECT_TRUE(form.visible());
            if (inWindow) {
                inWindow();
            }
            about().cmdOK.click();
        };
        window().About.click();
        ui_.onShowModal = nullptr;
    }

    // Chooses the menu entry with this caption through the "Change Language" label.
    void chooseLanguage(const std::string& caption) {
        const auto captions = menuCaptions();
        const auto it = std::find(captions.begin(), captions.end(), caption);
        ASSERT_NE(it, captions.end()) << caption;
        ui_.popupAnswers.push_back(static_cast<int>(it - captions.begin()));
        about().lblChangeLanguage.click();
    }
};

TEST_F(AboutWindow, ShowsTheVersionAndCaptionsAndOkHidesIt) {
    EXPECT_FALSE(about().loaded());
    openAbout([&] {
        EXPECT_EQ(about().caption(), "Kovra Disaster Recovery Backup");
        EXPECT_EQ(about().cmdOK.caption(), "OK");
        EXPECT_EQ(about().lblChangeLanguage.caption(), "Change Language");
        EXPECT_EQ(about().lblVersionTitle1.caption(), "Version:");
        EXPECT_EQ(about().mnuSelectLanguage.caption(), "Select Language");
    });
    EXPECT_EQ(ui_.modalWindows, std::vector<std::string>{"frmAbout"});
    EXPECT_EQ(about().lblVersion.caption(), " " + std::to_string(RH_VERSION_MAJOR) + "." +
                                                std::to_string(RH_VERSION_MINOR) + " Build " +
                                                std::to_string(RH_VERSION_PATCH));
    // Hidden, still loaded, and listed after the main window.
    EXPECT_FALSE(about().visible());
    EXPECT_TRUE(about().loaded());
    EXPECT_EQ(program_->windows().forms(), (std::vector<ui::Form*>{&window(), &about()}));
    EXPECT_TRUE(ui_.boxTexts().empty()) << ui_.boxTexts()[0];
}

TEST_F(AboutWindow, SecondOpeningShowsTheSameWindowWithoutANewLoad) {
    install(kGermanFile, "Ravenhold_DEU.dll");
    install(kFrenchFile, "Ravenhold_FRA.dll");
    openAbout();
    const auto firstMenu = menuCaptions();
    ASSERT_EQ(firstMenu.size(), 2u);
    // A language file added meanwhile is not discovered: the window does not load again.
    install(kJapaneseFile, "Ravenhold_JPN.dll");
    openAbout();
    EXPECT_EQ(ui_.modalWindows.size(), 2u);
    EXPECT_EQ(menuCaptions(), firstMenu);
    EXPECT_EQ(program_->windows().forms().size(), 2u);

    // Closed with its close box it unloads; the next opening loads it afresh and finds three files.
    about().Form_Unload();
    EXPECT_FALSE(about().loaded());
    EXPECT_EQ(program_->windows().forms(), std::vector<ui::Form*>{&window()});
    openAbout();
    EXPECT_EQ(menuCaptions().size(), 3u);
}

TEST_F(AboutWindow, LanguageMenuHasOneEntryPerLanguageFile) {
    struct Case {
        std::vector<std::pair<fs::path, std::string>> files;
        std::vector<std::pair<std::string, std::string>> entries; // caption, tag (in any order)
    };
    const Case cases[] = {
        {{}, {{"No languages loaded", "1033"}}},
        {{{kGermanFile, "Ravenhold_DEU.dll"}}, {{"No languages loaded", "1033"}}},
        {{{kGermanFile, "Ravenhold_DEU.dll"},
          {kFrenchFile, "ravenhold_fra.DLL"},
          {kGermanFile, "Ravenhold_ENX.dll"}},
         {{"German (Germany)", "1031"}, {"English (United States)", "1033"}, {"English (TDD/TTY)", "33801"}}},
    };
    for (const Case& c : cases) {
        for (const auto& entry : fs::directory_iterator(programHost_)) {
            fs::remove(entry.path());
        }
        for (const auto& [file, name] : c.files) {
            install(file, name);
        }
        about().Form_Unload();
        openAbout();
        std::vector<std::pair<std::string, std::string>> entries;
        for (std::size_t i = 0; i < about().languageEntryCount(); ++i) {
            entries.emplace_back(about().mnuLanguageList(i).caption(), about().mnuLanguageList(i).Tag);
        }
        // In the order of the folder listing, which is the platform's: compare as sets.
        auto expected = c.entries;
        std::sort(entries.begin(), entries.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries, expected);
    }
}

TEST_F(AboutWindow, SwitchReCaptionsEveryLoadedWindowAndBack) {
    install(kGermanFile, "Ravenhold_DEU.dll");
    install(kFrenchFile, "Ravenhold_FRA.dll");
    // The English file as it ships: after German and French, English can be chosen again.
    install(kEnglishFile, "Ravenhold_ENU.dll");
    openAbout([&] {
        chooseLanguage("German (Germany)");
        EXPECT_EQ(program_->localisation().CurrentLanguageId(), 1031);
        EXPECT_EQ(window().caption(), "Kovra Notfallsicherung");
        EXPECT_EQ(window().cmdExit.caption(), "Beenden");
        EXPECT_EQ(window().About.caption(), "Info");
        EXPECT_EQ(about().caption(), "Kovra Notfallsicherung");
        EXPECT_EQ(about().lblChangeLanguage.caption(), "Sprache wechseln");
        EXPECT_EQ(about().mnuSelectLanguage.caption(), "Sprache auswählen");

        chooseLanguage("French (France)");
        EXPECT_EQ(window().cmdExit.caption(), "Quitter");
        EXPECT_EQ(about().lblChangeLanguage.caption(), "Changer de langue");
        EXPECT_EQ(about().lblVersionTitle1.caption(), "Version :");

        chooseLanguage("English (United States)");
        EXPECT_EQ(program_->localisation().CurrentLanguageId(), 1033);
        EXPECT_NE(program_->localisation().LanguageModule(), nullptr);
        EXPECT_EQ(window().caption(), "Kovra Disaster Recovery Backup");
        EXPECT_EQ(window().cmdExit.caption(), "Exit");
        EXPECT_EQ(about().lblChangeLanguage.caption(), "Change Language");
    });
    // The version label keeps the " Build" of its load; the pointer was busy and is normal again.
    EXPECT_NE(about().lblVersion.caption().find(" Build "), std::string::npos);
    ASSERT_FALSE(ui_.busyChanges.empty());
    EXPECT_FALSE(ui_.busyChanges.back());
    EXPECT_EQ(ui_.popupMenus.size(), 3u);
    EXPECT_TRUE(ui_.boxTexts().empty()) << ui_.boxTexts()[0];
}

TEST_F(AboutWindow, JapaneseGivesItsFontToEveryLoadedWindowAndAnotherLanguageTheDefaultCharset) {
    install(kGermanFile, "Ravenhold_DEU.dll");
    install(kJapaneseFile, "Ravenhold_JPN.dll");
    openAbout([&] {
        chooseLanguage("Japanese");
        for (ui::Form* form : {static_cast<ui::Form*>(&window()), static_cast<ui::Form*>(&about())}) {
            for (const ui::Control* control : form->controls()) {
                if (control->hasFont()) {
                    EXPECT_EQ(control->font().charset, 128) << control->name();
                    EXPECT_EQ(control->font().name, kJapaneseFace) << control->name();
                }
            }
        }
        EXPECT_EQ(window().cmdExit.caption(), "\xE7\xB5\x82\xE4\xBA\x86"); // 終了
        // Texts the file lacks come from the own table.
        EXPECT_EQ(window().cmdBackup.caption(), "Backup Now");

        chooseLanguage("German (Germany)");
        EXPECT_EQ(about().cmdOK.font().charset, 1);
        EXPECT_EQ(about().cmdOK.font().name, kJapaneseFace); // the face stays as it was
        EXPECT_EQ(window().cmdExit.font().charset, 1);
    });
}

TEST_F(AboutWindow, WindowNotLoadedTakesTheLanguageWhenItLoads) {
    install(kGermanFile, "Ravenhold_DEU.dll");
    install(kFrenchFile, "Ravenhold_FRA.dll");
    // Switched while About is not loaded: only the main window is re-captioned at once.
    SwitchLanguage(program_->localisation(), program_->windows(), ui_, 1036);
    EXPECT_EQ(window().cmdExit.caption(), "Quitter");
    EXPECT_EQ(about().cmdOK.caption(), "");
    openAbout([&] { EXPECT_EQ(about().lblChangeLanguage.caption(), "Changer de langue"); });
}

TEST_F(AboutWindow, SwitchPassesOverAWindowWithoutCaptionRoutine) {
    install(kGermanFile, "Ravenhold_DEU.dll");
    class Bare : public ui::Form {
    public:
        Bare() : ui::Form("frmBare") { add(label); }
        ui::Label label{"lblBare"};
    } bare;
    program_->windows().loaded(bare, nullptr);
    SwitchLanguage(program_->localisation(), program_->windows(), ui_, 1041);
    EXPECT_EQ(bare.label.font().charset, 128);
    EXPECT_EQ(window().cmdExit.font().charset, 128);
    program_->windows().unloaded(bare);
}

} // namespace
