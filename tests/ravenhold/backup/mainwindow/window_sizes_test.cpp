// Every window fits a 1024 x 768 screen with a task bar, 1024 x 720 left for windows, in each
// shipped language: the smallest size its layout allows and the size it opens at. The main window's
// buttons stay on such a screen after a run that showed the copy of a file with a long name.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "platform/scheduler/scheduler.h"
#include "ravenhold/backup/restore/frm_restore_confirm.h"
#include "ravenhold/backup/restore/qt/restore_confirm_view.h"
#include "ravenhold/help/html_help.h"
#include "ravenhold/help/qt/help_window.h"
#include "ravenhold/localisation/language_switch.h"
#include "ravenhold/schedule/qt/task_properties_dialog.h"
#include "ravenhold/ui/qt/qt_text.h"
#include "tests/ravenhold/backup/mainwindow/window_fixture.h"

namespace window_test {
namespace {

namespace fs = std::filesystem;
using namespace ravenhold;

const fs::path kProgramDir = RH_PROGRAM_DIR;
const QRect kScreen(0, 0, 1024, 720);

// The id is what SwitchLanguage is given, and must belong to the language of the file.
struct Language {
    int id;
    const char* file; // the language file beside the program
};
const Language kLanguages[] = {
    {1033, "Ravenhold_ENU.dll"},
    {1031, "Ravenhold_DEU.dll"},
    {1036, "Ravenhold_FRA.dll"},
};

std::string sizeText(const QSize& size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// The smallest size the window's layout allows, and the size it has, fit the screen.
void expectFits(QWidget* window, const std::string& what) {
    ASSERT_NE(window, nullptr) << what;
    // Takes the larger value in each direction: a hint of 800x500 and a set minimum of 640x600
    // give 800x600.
    const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize());
    // The edges count as inside, so 1024x720 just fits and 1024x721 fails.
    EXPECT_TRUE(kScreen.contains(QRect(QPoint(0, 0), smallest)))
        << what << ": at least " << sizeText(smallest);
    EXPECT_TRUE(kScreen.contains(QRect(QPoint(0, 0), window->size())))
        << what << ": opens at " << sizeText(window->size());
}

class WindowSizes : public WindowFixture {
protected:
    // The language and help files must lie in the program folder before start(), and the stored
    // target before load() reads it.
    void SetUp() override {
        for (const Language& language : kLanguages) {
            fs::copy_file(kProgramDir / language.file, programHost_ / language.file);
        }
        fs::copy_file(kProgramDir / "Pelx_ENU.chm", programHost_ / "Pelx_ENU.chm");
        fs::create_directories(onD("Backup"));
        setString(kSettingsKey, "BackupTargetPath", "D:\\Backup\\");
        start();
        load();
        // load() swallows the end of the program, so a refused start-up shows only here; the fatal
        // check keeps the test body from running on an ended program.
        ASSERT_FALSE(ended());
    }
    void TearDown() override {
        EXPECT_TRUE(robot_.unexpected.empty()) << robot_.unexpected.front();
        // The size checks sit inside queued actions. An action still in the queue means its window
        // never came up and was never measured.
        EXPECT_TRUE(robot_.done());
    }
    void switchTo(int language) {
        SwitchLanguage(program_->localisation(), program_->windows(), *ui_, language);
    }
    // Searches the given window, as widget() looks only inside the main window.
    static void clickIn(QWidget* window, const char* name) {
        auto* button = window->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
};

TEST_F(WindowSizes, EveryWindowFitsTheScreenInEveryLanguage) {
    platform::ScheduledTask task;
    task.name = "Nightly backup";
    task.applicationName = "C:\\Program Files\\Tarnwick\\Ravenhold\\Ravenhold.exe";
    task.parameters = "/Silent";
    machine_->scheduler().add(task);

    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.file);
        switchTo(language.id);
        // Lets pending layout changes from the new texts take effect before the window is
        // measured.
        QApplication::processEvents();
        expectFits(&view(), "main window");

        // Queued before the menu entry is chosen; otherwise the robot would find no answer and
        // close the window as unexpected.
        robot_.actInWindow([&](QWidget* about) {
            expectFits(about, "About");
            // The title bar shows the whole title.
            EXPECT_GE(about->width(), ui::titleBarWidth(*about)) << about->windowTitle().toStdString();
            clickIn(about, "cmdOK");
        });
        choose("About");

        robot_.act("frmSchedule", [&](QWidget* schedule) {
            expectFits(schedule, "scheduler window");
            // Built but never shown, so it is measured without becoming a modal window that the
            // robot would have to answer.
            TaskPropertiesDialog sheet(machine_->scheduler(), task.name, *ui_, schedule);
            expectFits(&sheet, "property sheet");
            clickIn(schedule, "cmdClose");
        });
        choose("Schedule");
    }

    // Forty long entries make the list far longer than the screen could show at once. The form is
    // declared before its view, so it outlives it.
    frmRestoreConfirm confirm("D:\\Backup\\",
                              std::vector<std::string>(40, "copy D:\\Backup\\Routing.rul to "
                                                           "C:\\Kovra\\Support\\Routing.rul"));
    RestoreConfirmView confirmView(confirm);
    expectFits(&confirmView, "restore confirmation");

    // Pauses that the help code takes through this hook cost the test no time.
    model().htmlHelp().sleep = [](std::chrono::milliseconds) {};
    choose("Help");
    HelpWindow* help = nullptr;
    // The help window is looked for among the top-level widgets, not through the robot, for up to
    // 200 waits of 10 ms, about two seconds.
    for (int i = 0; i < 200 && help == nullptr; ++i) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* h = dynamic_cast<HelpWindow*>(w); h != nullptr && h->isVisible()) {
                help = h;
            }
        }
        QTest::qWait(10);
    }
    expectFits(help, "help window");
    // A window that never appeared has already failed in expectFits(), but the fatal check there
    // leaves only that function, so null can still arrive here.
    if (help != nullptr) {
        help->close();
    }
}

} // namespace
} // namespace window_test
