// The windows that the main window's Help menu opens, driven on the screen: the About window with
// its version and its language menu (the switch re-captions the main window and the About window),
// the help window over the compiled help file, and the update check's message.

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>

#include <chrono>

#include "platform/http/http.h"
#include "ravenhold/help/about/frm_about.h"
#include "ravenhold/help/html_help.h"
#include "ravenhold/help/qt/help_window.h"
#include "ravenhold/localisation/localisation.h"
#include "tests/ravenhold/backup/mainwindow/window_fixture.h"
#include "tests/support/local_http_server.h"

namespace window_test {
namespace {

namespace fs = std::filesystem;

// Folder fixed at build time, from which the tests copy the language and help files they need.
const fs::path kProgramDir = RH_PROGRAM_DIR;
// Written as UTF-8 bytes, so the result does not depend on the encoding the compiler assumes for
// this source.
const QString kJapaneseFace = QString::fromUtf8(
    "\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF");

// Steps for the robot are queued before the menu choice or click that needs them, since the window
// is answered while that call is still running and its results are read right after.
class HelpMenuWindows : public WindowFixture {
protected:
    // The language is chosen before the languages are initialised, and the captions are filled in
    // last, so the main window begins in English. Saved options are not read here.
    void SetUp() override {
        start();
        program_->localisation().setCurrentLanguageId(ravenhold::Localisation::kEnglishUnitedStates);
        program_->localisation().InitalizeLanguages();
        model().frmMain_Auto_Init();
    }
    void TearDown() override {
        // The streamed front() is evaluated only when the check fails, that is when the list has
        // an entry, so an empty list is never read.
        EXPECT_TRUE(robot_.unexpected.empty()) << robot_.unexpected.front();
        EXPECT_TRUE(robot_.done());
    }
    // A file already there under that name is replaced, so a test gets the copy it asked for.
    void install(const fs::path& file, const std::string& as) {
        fs::copy_file(file, programHost_ / as, fs::copy_options::overwrite_existing);
    }
    // Looks through all descendants by object name. A missing widget is recorded as a failure but
    // does not stop the test, and null is returned, which is why clickIn checks before clicking.
    template <class W> static W* in(QWidget* window, const char* name) {
        W* w = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static void clickIn(QWidget* window, const char* name) {
        QWidget* w = in<QWidget>(window, name);
        if (w != nullptr) {
            QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
        }
    }
    // The top-level help window, once it is there.
    static ravenhold::HelpWindow* helpWindow() {
        // Polls up to 200 times with 10 ms between, about two seconds in all. The wait runs the
        // event loop, which a window needs in order to appear.
        for (int i = 0; i < 200; ++i) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // Hidden help windows are passed over, so one closed earlier in the test is not
                // mistaken for the new one.
                if (auto* help = dynamic_cast<ravenhold::HelpWindow*>(w);
                    help != nullptr && help->isVisible()) {
                    return help;
                }
            }
            QTest::qWait(10);
        }
        return nullptr;
    }
};

TEST_F(HelpMenuWindows, AboutShowsTheVersionAndOpensAgainWithoutANewLoad) {
    std::vector<std::string> versions;
    for (int opening = 0; opening < 2; ++opening) {
        // Runs inside choose("About") below; the click on OK at its end closes the window and lets
        // choose() return.
        robot_.actInWindow([&](QWidget* about) {
            EXPECT_EQ(about->objectName(), "frmAbout");
            EXPECT_EQ(about->windowTitle(), "Kovra Disaster Recovery Backup");
            versions.push_back(in<QLabel>(about, "lblVersion")->text().toStdString());
            EXPECT_EQ(in<QLabel>(about, "lblVersionTitle(1)")->text(), "Version:");
            EXPECT_EQ(in<QPushButton>(about, "cmdOK")->text(), "OK");
            clickIn(about, "cmdOK");
        });
        choose("About");
    }
    // Stops the test here if an opening was missed, because the next lines index both entries.
    ASSERT_EQ(versions.size(), 2u);
    // The label text begins with a space: version numbers 2, 1 and 7 would give " 2.1 Build 7".
    EXPECT_EQ(versions[0], " " + std::to_string(RH_VERSION_MAJOR) + "." + std::to_string(RH_VERSION_MINOR) +
                               " Build " + std::to_string(RH_VERSION_PATCH));
    EXPECT_EQ(versions[1], versions[0]);
    // After the second OK the window is hidden but still loaded, so closing it does not unload it.
    EXPECT_TRUE(model().aboutWindow().loaded());
    EXPECT_FALSE(model().aboutWindow().visible());
}

TEST_F(HelpMenuWindows, LanguageSwitchReCaptionsTheMainAndTheAboutWindow) {
    install(kProgramDir / "Ravenhold_DEU.dll", "Ravenhold_DEU.dll");
    install(RH_JAPANESE_LANGUAGE_FILE, "Ravenhold_JPN.dll");
    install(kProgramDir / "Ravenhold_ENU.dll", "Ravenhold_ENU.dll");
    robot_.actInWindow([&](QWidget* about) {
        // The popup opens during the click on the next line, so its answer has to be queued first.
        // The same holds for the two later switches.
        robot_.choosePopupEntry("German (Germany)");
        clickIn(about, "lblChangeLanguage");
        EXPECT_EQ(view().windowTitle(), "Kovra Notfallsicherung");
        EXPECT_EQ(widget<QPushButton>("cmdExit")->text(), "Beenden");
        // Index 2 is the third menu, after File and Options.
        EXPECT_EQ(view().menuBar()->actions().at(2)->text(), "Hilfe");
        EXPECT_EQ(about->windowTitle(), "Kovra Notfallsicherung");
        EXPECT_EQ(in<QLabel>(about, "lblChangeLanguage")->text(), "Sprache wechseln");

        robot_.choosePopupEntry("Japanese");
        clickIn(about, "lblChangeLanguage");
        // value(0) gives an empty string when the font has no family, so a missing face fails the
        // comparison instead of reading past the list.
        EXPECT_EQ(widget<QPushButton>("cmdExit")->font().families().value(0), kJapaneseFace);
        EXPECT_EQ(in<QPushButton>(about, "cmdOK")->font().families().value(0), kJapaneseFace);

        // The shipped English file: English can be chosen again after the others.
        robot_.choosePopupEntry("English (United States)");
        clickIn(about, "lblChangeLanguage");
        EXPECT_EQ(view().windowTitle(), "Kovra Disaster Recovery Backup");
        EXPECT_EQ(widget<QPushButton>("cmdExit")->text(), "Exit");
        EXPECT_EQ(in<QLabel>(about, "lblChangeLanguage")->text(), "Change Language");
        clickIn(about, "cmdOK");
    });
    choose("About");
    ASSERT_EQ(robot_.popups.size(), 3u);
    // One entry for each of the three language files installed above.
    EXPECT_EQ(robot_.popups[0].size(), 3u);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr); // the busy pointer is gone
}

TEST_F(HelpMenuWindows, HelpShowsTheContentsAndTopicsAndExitClosesIt) {
    install(kProgramDir / "Pelx_ENU.chm", "Pelx_ENU.chm");
    std::vector<std::chrono::milliseconds> waits;
    // Records the requested wait instead of sleeping, so closing costs no real time and the length
    // can be checked at the end.
    model().htmlHelp().sleep = [&](std::chrono::milliseconds wait) { waits.push_back(wait); };
    choose("Help");
    // QPointer turns null if the window is destroyed, so it cannot dangle once the exit has closed
    // the help.
    QPointer<ravenhold::HelpWindow> help = helpWindow();
    ASSERT_NE(help, nullptr);
    auto* contents = help->findChild<QTreeWidget*>("tableOfContents");
    auto* topic = help->findChild<QTextBrowser*>("topic");
    ASSERT_NE(contents, nullptr);
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(contents->topLevelItemCount(), 1);
    // Must hold before child(2) is used below, which would be null with fewer topics.
    ASSERT_EQ(contents->topLevelItem(0)->childCount(), 4);
    EXPECT_TRUE(topic->toPlainText().contains("Backup Now"));

    QTreeWidgetItem* rights = contents->topLevelItem(0)->child(2);
    EXPECT_EQ(rights->text(0), "Granting mail-store rights with Vorn");
    // The rectangle is in viewport coordinates, so the click goes to the viewport and not to the
    // tree widget itself. The topic must be in view, or the rectangle would be empty.
    const QRect at = contents->visualItemRect(rights);
    QTest::mouseClick(contents->viewport(), Qt::LeftButton, Qt::NoModifier, at.center());
    EXPECT_EQ(help->currentTopic(), "/rights.html");
    EXPECT_TRUE(topic->toPlainText().contains("vorn /i:"));

    // Kept in a local before the exit, so that the same handle can be asked about once the window
    // is gone.
    const std::intptr_t handle = model().htmlHelp().HelpWindow;
    EXPECT_TRUE(windowViews_->helpViewer().isWindow(handle));
    click("cmdExit");
    EXPECT_TRUE(ended().has_value());
    EXPECT_FALSE(windowViews_->helpViewer().isWindow(handle));
    // Exactly one wait of 500 ms is expected over the whole test, from opening the help to leaving
    // the program.
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)});
}

TEST_F(HelpMenuWindows, HelpFollowsTheLanguageThenFallsBackToEnglish) {
    install(kProgramDir / "Pelx_ENU.chm", "Pelx_ENU.chm");
    install(kProgramDir / "Pelx_DEU.chm", "Pelx_DEU.chm");
    // The wait is dropped, as its length does not matter here.
    model().htmlHelp().sleep = [](std::chrono::milliseconds) {};
    program_->localisation().setCurrentLanguageId(1031);
    choose("Help");
    ravenhold::HelpWindow* german = helpWindow();
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(german->windowTitle(), "Hilfe zur Kovra Notfallsicherung");
    // Closed before the next help is opened, because helpWindow() returns the first visible one it
    // meets and could otherwise hand back the German window.
    german->close();
    QTest::qWait(20);

    // French has no help file of its own: the English one.
    program_->localisation().setCurrentLanguageId(1036);
    choose("Help");
    ravenhold::HelpWindow* english = helpWindow();
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(english->windowTitle(), "Kovra Disaster Recovery Backup Help");
    english->close();
}

// No help file is installed here. The message names the file without a language suffix, and the
// handle stays 0 because no window was opened.
TEST_F(HelpMenuWindows, HelpWithoutAnyFileAsksForTheLastResortAndSaysSo) {
    robot_.answerBox(QMessageBox::Ok);
    choose("Help");
    ASSERT_EQ(robot_.boxes.size(), 1u);
    EXPECT_NE(robot_.boxes[0].text.find("Pelx.chm"), std::string::npos) << robot_.boxes[0].text;
    EXPECT_EQ(model().htmlHelp().HelpWindow, 0);
}

TEST_F(HelpMenuWindows, UpdateCheckSaysWhenTheSiteCannotBeReached) {
    machine_->replaceHttp(platform::makeCurlHttp({std::chrono::milliseconds(1000), 4096, 2}));
    // A loopback port on which nothing listens: the connection fails without any traffic leaving
    // the machine.
    program_->localisation().setToolsSiteAddress("http://127.0.0.1:" +
                                                 std::to_string(testing_support::unusedLoopbackPort()));
    robot_.answerBox(QMessageBox::Ok);
    choose("mnuCheckForUpdatedVersion");
    ASSERT_EQ(robot_.boxes.size(), 1u);
    // rfind with position 0 returns 0 only if the text starts with this phrase; whatever follows
    // it is left unchecked.
    EXPECT_EQ(robot_.boxes[0].text.rfind("Unable to contact application home page", 0), 0u);
    // The busy pointer has to be restored on the failing path as well.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
} // namespace window_test
