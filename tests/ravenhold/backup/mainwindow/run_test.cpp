// A backup run started from the window: the closing message answered by the user, the progress
// boxes, the live log and the copy progress, and the window's events during the run.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>

#include "ravenhold/backup/backup_run.h"
#include "ravenhold/backup/run_context.h"
#include "ravenhold/log/backup_log.h"
#include "tests/ravenhold/backup/mainwindow/window_fixture.h"

namespace {

using namespace ravenhold;
using window_test::WindowFixture;
namespace fs = std::filesystem;

constexpr const char* kLogName = "D:\\Backup\\logs\\Ravenhold_Log_081203_15_45_07.TXT";

class InteractiveRun : public WindowFixture {
protected:
    void SetUp() override {
        fs::create_directories(onD("Backup"));
        setString(kSettingsKey, "BackupTargetPath", "D:\\Backup\\");
        setDword(kSettingsKey, "IncludeReportsData", 1);
        start();
        load();
        ASSERT_FALSE(ended());
    }
    void TearDown() override { EXPECT_TRUE(robot_.unexpected.empty()) << robot_.unexpected.front(); }
};

TEST_F(InteractiveRun, RunsToTheClosingMessageAndOpensTheLogOnOk) {
    // A timer due at once: it can only fire during the run if the run lets window events run.
    bool firedDuringRun = false;
    bool firedAtAll = false;
    bool menusDuringRun = false;
    QTimer::singleShot(0, [&] {
        firedAtAll = true;
        firedDuringRun = program_->log().isOpen() && !widget<QPushButton>("cmdBackup")->isEnabled();
        // During the run both buttons are off and the menus stay usable.
        menusDuringRun = !widget<QPushButton>("cmdExit")->isEnabled() &&
                         widget<QAction>("mnuExit")->isEnabled() && widget<QAction>("ViewLog")->isEnabled();
    });
    robot_.answerBox(QMessageBox::Ok);
    click("cmdBackup");
    EXPECT_TRUE(firedAtAll);
    EXPECT_TRUE(firedDuringRun);
    EXPECT_TRUE(menusDuringRun);

    ASSERT_EQ(robot_.boxes.size(), 1u);
    EXPECT_EQ(robot_.boxes[0].title, "Backup Complete");
    // The count of the error lines of the log (the host's files are not all on this machine).
    EXPECT_EQ(robot_.boxes[0].text, "Backup complete.  " + std::to_string(program_->log().LogErrorCount()) +
                                        " error(s) encountered.  Press OK to view log file now...");
    EXPECT_EQ(robot_.boxes[0].buttons, (std::vector{QMessageBox::Ok, QMessageBox::Cancel}));

    // notepad on the log, maximised, not waited for.
    const auto records = awaitRecordedPrograms(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].find("commandLine")->text, std::string("notepad ") + kLogName);
    EXPECT_EQ(records[0].find("windowStyle")->text, "3");

    // The progress boxes of the groups reached; none for the messages, which were not chosen.
    const std::pair<const char*, bool> progress[] = {
        {"chkBackingupRegistry", true},   {"chkBackingupSwitchFiles", true},
        {"chkBackingUpGreetings", true},  {"chkBackingUpRoutingRules", true},
        {"chkBackingUpKovraDBSQL", true}, {"chkBackingUpReportDBSQL", true},
        {"chkBackingUpMessages", false},  {"chkBackupComplete", true},
    };
    for (const auto& [name, checked] : progress) {
        EXPECT_EQ(box(name)->isChecked(), checked) << name;
        EXPECT_FALSE(box(name)->isEnabled()) << name;
    }
    // One run per start: only "Exit" comes back, and the pointer is the normal one again.
    EXPECT_FALSE(widget<QPushButton>("cmdBackup")->isEnabled());
    EXPECT_TRUE(widget<QPushButton>("cmdExit")->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The live view shows exactly the text of the log file, header included.
    std::string file = testing_support::readHostFile(onD("Backup/logs/Ravenhold_Log_081203_15_45_07.TXT"));
    QString expected = QString::fromLatin1(file.data(), static_cast<qsizetype>(file.size()));
    expected.replace("\r\n", "\n");
    ASSERT_TRUE(expected.endsWith('\n'));
    expected.chop(1);
    const QString shownText = widget<QPlainTextEdit>("logView")->toPlainText();
    EXPECT_EQ(shownText.toStdString(), expected.toStdString());
    const QStringList shown = shownText.split('\n');
    EXPECT_NE(shown.back().indexOf("Finished disaster reocovery backup at: "), -1);
}

TEST_F(InteractiveRun, CancelLeavesTheWindowOpenWithoutNotepad) {
    robot_.answerBox(QMessageBox::Cancel);
    click("cmdBackup");
    EXPECT_TRUE(robot_.done());
    EXPECT_FALSE(ended());
    QTest::qWait(100);
    EXPECT_TRUE(recordedPrograms().empty());
    // A second click is impossible.
    click("cmdBackup");
    EXPECT_EQ(robot_.boxes.size(), 1u);
}

TEST_F(InteractiveRun, ARefusedTargetShowsItsMessageAndLeavesTheWindowAsItWas) {
    type("txtTargetPath", "C:");
    robot_.answerBox(QMessageBox::Ok);
    click("cmdBackup");
    EXPECT_EQ(robot_.boxTexts(),
              std::vector<std::string>{"You need to specify a target directory to back up to first"});
    EXPECT_TRUE(widget<QPushButton>("cmdBackup")->isEnabled());
    EXPECT_FALSE(fs::exists(onD("Backup/logs")));
    // Without the final backslash the run adds it, in the text box too.
    type("txtTargetPath", "D:\\Backup");
    robot_.answerBox(QMessageBox::Cancel);
    click("cmdBackup");
    EXPECT_EQ(widget<QLineEdit>("txtTargetPath")->text(), "D:\\Backup\\");
    EXPECT_TRUE(fs::exists(onD("Backup/logs")));
}

TEST_F(InteractiveRun, ALongCopyShowsFilesAndBytesAndRepaintsWhileTheRunDoesNotYield) {
    // A last step that copies a folder of three files, handing the copy the window's observer.
    fs::create_directories(temp_.driveC() / "Data");
    for (int i = 0; i < 3; ++i) {
        testing_support::writeHostFile(temp_.driveC() / "Data" / ("f" + std::to_string(i) + ".bin"),
                                       std::string(512 * 1024, 'x'));
    }
    std::vector<QString> seenDuringCopy;
    auto steps = model().backupRun().steps();
    steps.insert(steps.end(),
                 BackupStep{12, "copy the data", nullptr, std::nullopt, [&](RunContext& run) {
                                run.log("    Copying data");
                                platform::CopyObserver observer = run.copyObserver();
                                run.program().machine().files().copyFolder(
                                    "C:\\Data", run.target(), true, [&](const platform::CopyProgress& p) {
                                        observer(p);
                                        seenDuringCopy.push_back(widget<QLabel>("copyText")->text());
                                    });
                                run.log("    Copied data");
                            }});
    model().backupRun().setSteps(steps);
    robot_.answerBox(QMessageBox::Cancel);
    click("cmdBackup");

    ASSERT_FALSE(seenDuringCopy.empty());
    EXPECT_TRUE(seenDuringCopy.back().startsWith("3 file(s), 1.5 MB copied"))
        << seenDuringCopy.back().toStdString();
    EXPECT_TRUE(fs::exists(onD("Backup/Data/f2.bin")));
    // Afterwards the bar stands full and the counts stay.
    EXPECT_EQ(widget<QLabel>("copyText")->text(), "3 file(s), 1.5 MB copied");
    EXPECT_EQ(widget<QProgressBar>("copyProgress")->value(), widget<QProgressBar>("copyProgress")->maximum());
    // The copy changed nothing in the log but the step's own lines.
    const QString log = widget<QPlainTextEdit>("logView")->toPlainText();
    EXPECT_NE(log.indexOf("    Copying data"), -1);
    EXPECT_EQ(log.indexOf("file(s)"), -1);
}

// After a run that showed the copy of a file with a long name, the window still fits a 1024 x 768
// screen with a task bar: its smallest size, and its buttons when it fills that screen.
TEST_F(InteractiveRun, AfterARunTheWindowAndItsButtonsFitA1024By720Screen) {
    const std::string longName(180, 'n');
    testing_support::writeHostFile(temp_.driveC() / "Data" / (longName + ".bin"),
                                   std::string(64 * 1024, 'x'));
    auto steps = model().backupRun().steps();
    steps.push_back(BackupStep{12, "copy the data", nullptr, std::nullopt, [](RunContext& run) {
                                   run.program().machine().files().copyFolder("C:\\Data", run.target(), true,
                                                                              run.copyObserver());
                               }});
    model().backupRun().setSteps(steps);
    robot_.answerBox(QMessageBox::Cancel);
    click("cmdBackup");
    ASSERT_TRUE(widget<QLabel>("copyText")->isVisible());

    const QRect screen(0, 0, 1024, 720);
    const QSize smallest = view().minimumSizeHint().expandedTo(view().minimumSize());
    EXPECT_LE(smallest.width(), screen.width());
    EXPECT_LE(smallest.height(), screen.height());
    EXPECT_LE(view().width(), screen.width());
    EXPECT_LE(view().height(), screen.height());
    for (const QSize& size : {screen.size(), smallest.boundedTo(screen.size())}) {
        view().resize(size);
        QApplication::processEvents();
        for (const char* name : {"cmdBackup", "cmdExit"}) {
            QWidget* button = widget<QWidget>(name);
            const QRect at(button->mapTo(&view(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(screen.contains(at) && view().rect().contains(at))
                << name << " at " << at.x() << "," << at.y() << " in " << size.width() << "x"
                << size.height();
        }
    }
}

// The run disables both buttons; afterwards the focus is on "Exit" and the target box holds no
// selection, so that a keystroke cannot replace the target that Exit saves.
TEST_F(InteractiveRun, AfterTheRunTheFocusIsOnAButtonAndTheTargetIsNotSelected) {
    view().activateWindow();
    robot_.answerBox(QMessageBox::Cancel);
    click("cmdBackup");
    QApplication::processEvents();
    QLineEdit* target = widget<QLineEdit>("txtTargetPath");
    EXPECT_EQ(view().focusWidget(), widget<QWidget>("cmdExit"));
    EXPECT_FALSE(target->hasSelectedText()) << target->selectedText().toStdString();
    QTest::keyClick(view().focusWidget(), Qt::Key_X);
    EXPECT_EQ(target->text(), "D:\\Backup\\");
    EXPECT_EQ(model().txtTargetPath.text(), "D:\\Backup\\");
}

// After the run the counts are those of the whole run, not of its last copy.
TEST_F(InteractiveRun, AfterTheRunTheCountsAddUpEveryCopy) {
    const auto copyStep = [](int number, const char* folder) {
        return BackupStep{number, "copy a folder", nullptr, std::nullopt, [folder](RunContext& run) {
                              run.program().machine().files().copyFolder(
                                  std::string("C:\\") + folder, run.target(), true, run.copyObserver());
                              run.log("    Copied a folder");
                          }};
    };
    for (const auto& [folder, files] : {std::pair{"Data", 3}, std::pair{"More", 2}}) {
        for (int i = 0; i < files; ++i) {
            testing_support::writeHostFile(temp_.driveC() / folder / ("f" + std::to_string(i) + ".bin"),
                                           std::string(512 * 1024, 'x'));
        }
    }
    auto steps = model().backupRun().steps();
    steps.push_back(copyStep(12, "Data"));
    steps.push_back(copyStep(13, "More"));
    model().backupRun().setSteps(steps);
    robot_.answerBox(QMessageBox::Cancel);
    click("cmdBackup");

    EXPECT_EQ(widget<QLabel>("copyText")->text(), "5 file(s), 2.5 MB copied");
}

} // namespace
