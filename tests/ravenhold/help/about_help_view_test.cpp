// The windows that the main window's Help menu opens, driven on the screen: the About window with
// its version and its language menu (the switch re-captions the main window and the About window),
// the help window over the compiled help file, and the update check's message.

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <chrono>

#include "platform/http/http.h"
#include "ravenhold/common/backup_options.h"
#include "ravenhold/help/about/frm_about.h"
#include "ravenhold/help/html_help.h"
#include "ravenhold/help/qt/help_window.h"
#include "ravenhold/localisation/localisation.h"
#include "tests/ravenhold/backup/mainwindow/window_fixture.h"
#include "tests/support/local_http_server.h"

namespace window_test {
namespace {

namespace fs = std::filesystem;

// Works a live main window through WindowFixture. Each test copies the language or help files it
// needs into the fixture's program folder, queues in robot_ what a user will do, and then picks a
// menu entry with choose(). The modal windows, About and the scheduler, are handled in callbacks
// that must be queued before choose(), because they run while it has not yet returned. The help
// window is not modal, so it is looked up afterwards with helpWindow(). The model's HelpWindow
// handle and the on-screen widget are then checked against each other.
const fs::path kProgramDir = RH_PROGRAM_DIR;
const QString kJapaneseFace = QString::fromUtf8(
    "\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF");

class HelpMenuWindows : public WindowFixture {
protected:
    // The language is set before InitalizeLanguages and before the main window initialises, so
    // tests that compare English captions start from a known language.
    void SetUp() override {
        start();
        program_->localisation().setCurrentLanguageId(ravenhold::Localisation::kEnglishUnitedStates);
        program_->localisation().InitalizeLanguages();
        model().frmMain_Auto_Init();
    }
    // Runs even after an ASSERT has left the test early. It fails the test if a window or box came
    // up that nobody had queued for, or if a queued action was never used. front() is evaluated
    // only when the check fails, so it is not called on an empty list.
    void TearDown() override {
        EXPECT_TRUE(robot_.unexpected.empty()) << robot_.unexpected.front();
        EXPECT_TRUE(robot_.done());
    }
    // Without overwrite_existing, copy_file would throw when the target name is already in the
    // folder.
    void install(const fs::path& file, const std::string& as) {
        fs::copy_file(file, programHost_ / as, fs::copy_options::overwrite_existing);
    }
    // Looks up a child by object name and by type, so a child of the right name but another class
    // also counts as missing. EXPECT does not leave the function: the failure is recorded and null
    // is returned, which clickIn tests for.
    template <class W> static W* in(QWidget* window, const char* name) {
        W* w = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Sends a press and release to the middle of the widget through Qt's event handling. This also
    // works for lblChangeLanguage, a QLabel, which has no click() of its own.
    static void clickIn(QWidget* window, const char* name) {
        QWidget* w = in<QWidget>(window, name);
        if (w != nullptr) {
            QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
        }
    }
    // The top-level help window, once it is there.
    static ravenhold::HelpWindow* helpWindow() {
        // Polls up to 200 times with 10 ms between tries, so about two seconds before giving up
        // with null. qWait keeps processing events, which lets the window appear meanwhile.
        for (int i = 0; i < 200; ++i) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // Hidden windows are passed over, so a help window that was closed but not yet
                // deleted is not taken for a new one.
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
        // Queued once per round, since each opening of About uses up one action.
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
    // An ASSERT, because the lines below index both entries.
    ASSERT_EQ(versions.size(), 2u);
    // The text starts with a blank: version 1.1 with patch 16 reads " 1.1 Build 16".
    EXPECT_EQ(versions[0], " " + std::to_string(RH_VERSION_MAJOR) + "." + std::to_string(RH_VERSION_MINOR) +
                               " Build " + std::to_string(RH_VERSION_PATCH));
    EXPECT_EQ(versions[1], versions[0]);
    // OK only hides the window. It stays loaded, which is why the second opening needs no new
    // load.
    EXPECT_TRUE(model().aboutWindow().loaded());
    EXPECT_FALSE(model().aboutWindow().visible());
}

TEST_F(HelpMenuWindows, LanguageSwitchReCaptionsTheMainAndTheAboutWindow) {
    // The files must be in place before About opens, because the language menu is built when that
    // window loads.
    install(kProgramDir / "Ravenhold_DEU.dll", "Ravenhold_DEU.dll");
    install(RH_JAPANESE_LANGUAGE_FILE, "Ravenhold_JPN.dll");
    install(kProgramDir / "Ravenhold_ENU.dll", "Ravenhold_ENU.dll");
    robot_.actInWindow([&](QWidget* about) {
        // The choice is queued before the click because the popup is answered while the click is
        // still being handled. When clickIn returns, the switch is complete and the captions can
        // be compared.
        robot_.choosePopupEntry("German (Germany)");
        clickIn(about, "lblChangeLanguage");
        EXPECT_EQ(view().windowTitle(), "Kovra Notfallsicherung");
        EXPECT_EQ(widget<QPushButton>("cmdExit")->text(), "Beenden");
        EXPECT_EQ(view().menuBar()->actions().at(2)->text(), "Hilfe");
        EXPECT_EQ(about->windowTitle(), "Kovra Notfallsicherung");
        EXPECT_EQ(in<QLabel>(about, "lblChangeLanguage")->text(), "Sprache wechseln");

        robot_.choosePopupEntry("Japanese");
        clickIn(about, "lblChangeLanguage");
        // value(0) gives an empty string for an empty family list, so a missing font shows up as a
        // failed comparison and not as an access out of range.
        EXPECT_EQ(widget<QPushButton>("cmdExit")->font().families().value(0), kJapaneseFace);
        EXPECT_EQ(in<QPushButton>(about, "cmdOK")->font().families().value(0), kJapaneseFace);

        // The shipped English file: English can be chosen again after the others.
        robot_.choosePopupEntry("English (United States)");
        clickIn(about, "lblChangeLanguage");
        EXPECT_EQ(view().windowTitle(), "Kovra Disaster Recovery Backup");
        EXPECT_EQ(widget<QPushButton>("cmdExit")->text(), "Exit");
        EXPECT_EQ(in<QLabel>(about, "lblChangeLanguage")->text(), "Change Language");
        // About is still modal here; without this click choose() below would not return.
        clickIn(about, "cmdOK");
    });
    choose("About");
    // One record per click on the label, and in the first popup one entry for each of the three
    // installed files.
    ASSERT_EQ(robot_.popups.size(), 3u);
    EXPECT_EQ(robot_.popups[0].size(), 3u);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr); // the busy pointer is gone
}

TEST_F(HelpMenuWindows, HelpShowsTheContentsAndTopicsAndExitClosesIt) {
    install(kProgramDir / "Pelx_ENU.chm", "Pelx_ENU.chm");
    std::vector<std::chrono::milliseconds> waits;
    // Replaces the real pause with a recorder, so ending the program takes no extra time and the
    // requested wait can be checked at the end.
    model().htmlHelp().sleep = [&](std::chrono::milliseconds wait) { waits.push_back(wait); };
    choose("Help");
    // A QPointer turns null when the window is deleted, so later checks never touch a dead widget.
    QPointer<ravenhold::HelpWindow> help = helpWindow();
    ASSERT_NE(help, nullptr);
    auto* contents = help->findChild<QTreeWidget*>("tableOfContents");
    auto* topic = help->findChild<QTextBrowser*>("topic");
    ASSERT_NE(contents, nullptr);
    ASSERT_NE(topic, nullptr);
    // The tree has a single root with four topics under it; child(2) below is the third topic.
    EXPECT_EQ(contents->topLevelItemCount(), 1);
    ASSERT_EQ(contents->topLevelItem(0)->childCount(), 4);
    EXPECT_TRUE(topic->toPlainText().contains("Backup Now"));

    QTreeWidgetItem* rights = contents->topLevelItem(0)->child(2);
    EXPECT_EQ(rights->text(0), "Granting mail-store rights with Vorn");
    // visualItemRect is in viewport coordinates, so the click has to go to the viewport and not to
    // the tree widget itself.
    const QRect at = contents->visualItemRect(rights);
    QTest::mouseClick(contents->viewport(), Qt::LeftButton, Qt::NoModifier, at.center());
    EXPECT_EQ(help->currentTopic(), "/rights.html");
    EXPECT_TRUE(topic->toPlainText().contains("vorn /i:"));

    // The handle is kept because the window can still be asked about by number after Exit has
    // closed it.
    const std::intptr_t handle = model().htmlHelp().HelpWindow;
    EXPECT_TRUE(windowViews_->helpViewer().isWindow(handle));
    click("cmdExit");
    EXPECT_TRUE(ended().has_value());
    EXPECT_FALSE(windowViews_->helpViewer().isWindow(handle));
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)});
}

// Help asked for again is the same window, in front, at the topic asked for; Back and Forward go
// through the topics seen.
TEST_F(HelpMenuWindows, HelpAgainIsOneWindowMovedToTheTopicWithBackAndForward) {
    install(kProgramDir / "Pelx_ENU.chm", "Pelx_ENU.chm");
    model().htmlHelp().sleep = [](std::chrono::milliseconds) {};
    choose("Help");
    QPointer<ravenhold::HelpWindow> help = helpWindow();
    ASSERT_NE(help, nullptr);
    const std::intptr_t handle = model().htmlHelp().HelpWindow;
    auto* contents = help->findChild<QTreeWidget*>("tableOfContents");
    auto* back = help->findChild<QToolButton*>("back");
    auto* forward = help->findChild<QToolButton*>("forward");
    ASSERT_NE(contents, nullptr);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(forward, nullptr);
    // Only one topic has been seen so far, so there is nothing to go to in either direction.
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());

    QTreeWidgetItem* rights = contents->topLevelItem(0)->child(2);
    QTest::mouseClick(contents->viewport(), Qt::LeftButton, Qt::NoModifier,
                      contents->visualItemRect(rights).center());
    EXPECT_EQ(help->currentTopic(), "/rights.html");
    // Minimised on purpose, so the next Help has to bring the same window back up.
    help->showMinimized();

    choose("Help");
    std::vector<QWidget*> open;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (dynamic_cast<ravenhold::HelpWindow*>(w) != nullptr && w->isVisible()) {
            open.push_back(w);
        }
    }
    // Comparing the whole list shows both that the old window is still in use and that no second
    // one was opened.
    EXPECT_EQ(open, std::vector<QWidget*>{help.data()});
    EXPECT_EQ(model().htmlHelp().HelpWindow, handle);
    EXPECT_FALSE(help->isMinimized());
    EXPECT_EQ(help->currentTopic(), "/overview.html");

    // The topics seen are now overview, rights, overview. Back leads to rights, and Forward
    // returns to the last overview, where Forward is disabled again. The state is asserted first
    // because click() does nothing on a disabled button.
    ASSERT_TRUE(back->isEnabled());
    back->click();
    EXPECT_EQ(help->currentTopic(), "/rights.html");
    ASSERT_TRUE(forward->isEnabled());
    forward->click();
    EXPECT_EQ(help->currentTopic(), "/overview.html");
    EXPECT_FALSE(forward->isEnabled());

    // Closing at the end closes the one window.
    model().htmlHelp().CloseCHMHelp();
    // Gives pending close and delete events a chance to run; afterwards the window may be gone or
    // merely hidden, and both count as closed.
    QTest::qWait(20);
    EXPECT_TRUE(help.isNull() || !help->isVisible());
}

// F1 opens the help at the topic of the window that has the focus; from a modal window the help
// window can be used beside it and stays open after it.
TEST_F(HelpMenuWindows, F1OpensTheTopicOfTheFocusedWindow) {
    install(kProgramDir / "Pelx_ENU.chm", "Pelx_ENU.chm");
    model().htmlHelp().sleep = [](std::chrono::milliseconds) {};
    QTest::keyClick(&view(), Qt::Key_F1);
    QPointer<ravenhold::HelpWindow> help = helpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->currentTopic(), "/overview.html");

    type("txtTargetPath", "D:\\Backup\\"); // the scheduler needs a target
    // Runs while choose("Schedule") below is still waiting on the modal scheduler.
    robot_.act("frmSchedule", [&](QWidget* scheduler) {
        QTest::keyClick(scheduler, Qt::Key_F1);
        ravenhold::HelpWindow* same = help.data();
        ASSERT_NE(same, nullptr);
        EXPECT_EQ(same->currentTopic(), "/schedule.html");
        EXPECT_TRUE(same->isVisible());
        // Not blocked by the modal scheduler: the help window is one of its windows meanwhile.
        EXPECT_EQ(same->parentWidget(), scheduler);
        // Having a parent does not make it an embedded child: it must remain a window of its own.
        EXPECT_TRUE(same->isWindow());
        scheduler->close();
    });
    choose("Schedule");
    QTest::qWait(20);
    ravenhold::HelpWindow* after = help.data();
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->isVisible());
    // The parent has to be taken away again, since Qt deletes children together with their parent
    // and the help window would go with the scheduler.
    EXPECT_EQ(after->parentWidget(), nullptr);
    EXPECT_EQ(after->currentTopic(), "/schedule.html");
    after->close();
}

// The contents pane shows every title whole, in each language's help file.
TEST_F(HelpMenuWindows, ContentsShowWholeTitles) {
    install(kProgramDir / "Pelx_ENU.chm", "Pelx_ENU.chm");
    install(kProgramDir / "Pelx_DEU.chm", "Pelx_DEU.chm");
    model().htmlHelp().sleep = [](std::chrono::milliseconds) {};
    // 1033 is English (United States) and 1031 is German (Germany).
    for (int language : {1033, 1031}) {
        SCOPED_TRACE(language);
        program_->localisation().setCurrentLanguageId(language);
        choose("Help");
        QPointer<ravenhold::HelpWindow> help = helpWindow();
        ASSERT_NE(help, nullptr);
        auto* contents = help->findChild<QTreeWidget*>("tableOfContents");
        ASSERT_NE(contents, nullptr);
        std::vector<QTreeWidgetItem*> items;
        for (QTreeWidgetItemIterator it(contents); *it != nullptr; ++it) {
            items.push_back(*it);
        }
        // The iterator visits nested items too: one root plus four topics.
        ASSERT_EQ(items.size(), 5u);
        const QFontMetrics metrics(contents->font());
        for (QTreeWidgetItem* item : items) {
            const QRect at = contents->visualItemRect(item);
            // The text's left edge plus its pixel width must fit in the pane. A title starting at
            // 40 and 180 wide needs a viewport of at least 220.
            EXPECT_LE(at.left() + metrics.horizontalAdvance(item->text(0)), contents->viewport()->width())
                << item->text(0).toStdString();
            EXPECT_EQ(item->toolTip(0), item->text(0));
        }
        // Closed before the next round, so helpWindow() cannot return this language's window
        // again.
        help->close();
        QTest::qWait(20);
    }
}

TEST_F(HelpMenuWindows, HelpFollowsTheLanguageThenFallsBackToEnglish) {
    install(kProgramDir / "Pelx_ENU.chm", "Pelx_ENU.chm");
    install(kProgramDir / "Pelx_DEU.chm", "Pelx_DEU.chm");
    model().htmlHelp().sleep = [](std::chrono::milliseconds) {};
    program_->localisation().setCurrentLanguageId(1031);
    choose("Help");
    ravenhold::HelpWindow* german = helpWindow();
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(german->windowTitle(), "Hilfe zur Kovra Notfallsicherung");
    // The German window must be out of sight before Help is chosen again, or helpWindow() could
    // find it in place of the English one.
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

// No help file is installed, so the search ends at Pelx.chm. The message names that file, and the
// handle stays 0, meaning no help window.
TEST_F(HelpMenuWindows, HelpWithoutAnyFileAsksForTheLastResortAndSaysSo) {
    robot_.answerBox(QMessageBox::Ok);
    choose("Help");
    ASSERT_EQ(robot_.boxes.size(), 1u);
    EXPECT_NE(robot_.boxes[0].text.find("Pelx.chm"), std::string::npos) << robot_.boxes[0].text;
    EXPECT_EQ(model().htmlHelp().HelpWindow, 0);
}

TEST_F(HelpMenuWindows, UpdateCheckSaysWhenTheSiteCannotBeReached) {
    // A real curl client is put in, so the failure comes from an actual connection attempt; the
    // loopback address with an unused port keeps it on this machine.
    machine_->replaceHttp(platform::makeCurlHttp({std::chrono::milliseconds(1000), 4096, 2}));
    // The menu command reads the site from the settings key at each check.
    setString(ravenhold::kSettingsKey, "ToolsSiteAddress",
              "http://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort()));
    robot_.answerBox(QMessageBox::Ok);
    choose("mnuCheckForUpdatedVersion");
    ASSERT_EQ(robot_.boxes.size(), 1u);
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(robot_.boxes[0].text.rfind("Unable to contact application home page", 0), 0u);
    EXPECT_NE(robot_.boxes[0].text.find("by going to 127.0.0.1"), std::string::npos) << robot_.boxes[0].text;
    // The busy pointer must be taken back on the failing path as well.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
} // namespace window_test
