// The main window's widgets, driven as a user drives them: what the window shows, the rules of the
// mailbox options, the two-hop option, the folder pickers, View Backup Log and the ways out.

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

#include "ravenhold/localisation/language_switch.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/log/backup_log.h"
#include "tests/ravenhold/backup/mainwindow/window_fixture.h"
#include "tests/support/fault_injection.h"

namespace {

using namespace ravenhold;
using window_test::WindowFixture;
namespace fs = std::filesystem;

constexpr const char* kMessage103Start = "WARNING!  Pelx is not intended as a free replacement";
constexpr const char* kMessage131 =
    "You cannot backup messages when running Pelx from an upgrade CD - you can quit setup now and run Pelx "
    "from the Mossvale which will allow you to include messages and then resume the setup.";
constexpr const char* kMessage57 = "No disaster recovery backup log file at that location";

const char* const kMailboxBoxes[] = {"chkGetInbox", "chkGetDeletedItems", "chkGetSentItems", "chkGetAllBox"};

class MainWindowView : public WindowFixture {
protected:
    void SetUp() override {
        start();
        load();
        ASSERT_FALSE(ended());
    }
    void TearDown() override {
        EXPECT_TRUE(robot_.unexpected.empty()) << robot_.unexpected.front();
        EXPECT_TRUE(robot_.done());
    }

    // Which of the four mailbox boxes are enabled, in the order Inbox, Deleted, Sent, Entire.
    std::vector<bool> mailboxEnabled() {
        std::vector<bool> enabled;
        for (const char* name : kMailboxBoxes) {
            enabled.push_back(box(name)->isEnabled());
        }
        return enabled;
    }
    int globalY(const char* name) { return widget<QWidget>(name)->mapTo(&view(), QPoint(0, 0)).y(); }
    int globalX(const char* name) { return widget<QWidget>(name)->mapTo(&view(), QPoint(0, 0)).x(); }
};

TEST_F(MainWindowView, ShowsEveryControlCaptionedInItsPlaceAndInitialState) {
    EXPECT_EQ(view().windowTitle(), "Kovra Disaster Recovery Backup");
    EXPECT_EQ(widget<QGroupBox>("frameBackupLocation")->title(), "Backup Target Location");
    EXPECT_EQ(widget<QGroupBox>("frmOptions")->title(), "Options");
    EXPECT_EQ(widget<QGroupBox>("frameProgress")->title(), "Progress");

    struct Row {
        const char* name;
        const char* text;
        bool checked;
        bool enabled;
    };
    // Top to bottom, as the window shows them.
    const Row boxes[] = {
        {"chkBackupReportData", "Include report data", false, true},
        {"chkIncludeMessages", "Include subscriber messages", false, true},
        {"chkGetInbox", "Inbox", true, false},
        {"chkGetDeletedItems", "Deleted Items", false, false},
        {"chkGetSentItems", "Sent Items", false, false},
        {"chkGetAllBox", "Entire mailbox (includes schedules, journal etc.)", false, false},
        {"chkUseTwoHopSQLBackup", "Use 'two hop' method for backing up SQL data.", false, true},
        {"chkIncludeCertificates", "Include security certificate used for Private Secure Messaging", false,
         false},
    };
    int previousY = globalY("txtTargetPath");
    for (const Row& row : boxes) {
        QCheckBox* b = box(row.name);
        EXPECT_EQ(b->text().toStdString(), row.text) << row.name;
        EXPECT_EQ(b->isChecked(), row.checked) << row.name;
        EXPECT_EQ(b->isEnabled(), row.enabled) << row.name;
        EXPECT_GT(globalY(row.name), previousY) << row.name;
        previousY = globalY(row.name);
    }
    // The four mailbox boxes are indented under the message option.
    for (const char* name : kMailboxBoxes) {
        EXPECT_GT(globalX(name), globalX("chkIncludeMessages")) << name;
    }
    EXPECT_GT(globalY("lblLocalPath"), globalY("chkUseTwoHopSQLBackup"));
    EXPECT_LT(globalY("txtLocalBackupLocation"), globalY("chkIncludeCertificates"));
    EXPECT_EQ(widget<QLabel>("lblLocalPath")->text(), "Temporary local directory for SQL data:");

    QLineEdit* target = widget<QLineEdit>("txtTargetPath");
    EXPECT_TRUE(target->text().isEmpty());
    EXPECT_FALSE(target->isReadOnly());
    QLineEdit* local = widget<QLineEdit>("txtLocalBackupLocation");
    EXPECT_TRUE(local->text().isEmpty());
    EXPECT_TRUE(local->isReadOnly());
    for (const char* browse : {"cmdBrowse", "cmdBrowseForLocalLocation"}) {
        EXPECT_EQ(widget<QPushButton>(browse)->text(), "Browse");
    }
    EXPECT_GT(globalX("cmdBrowse"), globalX("txtTargetPath"));
    EXPECT_TRUE(widget<QPushButton>("cmdBrowse")->isEnabled());
    EXPECT_FALSE(widget<QPushButton>("cmdBrowseForLocalLocation")->isEnabled());

    // Progress: boxes without text, read-only for the user, each with its label beside it.
    const std::pair<const char*, const char*> progress[] = {
        {"chkBackingupRegistry", "Backing up registry information"},
        {"chkBackingupSwitchFiles", "Backing up switch configuration files"},
        {"chkBackingUpGreetings", "Backing up greetings and voice names"},
        {"chkBackingUpRoutingRules", "Backing up routing rules"},
        {"chkBackingUpKovraDBSQL", "Backing up KovraDB Table in SQL"},
        {"chkBackingUpReportDBSQL", "Backing up ReportDB table in SQL"},
        {"chkBackingUpMessages", "Backing up subscriber message data"},
        {"chkBackupComplete", "Backup complete"},
    };
    // The progress frame stands beside the options, to their right, its boxes top to bottom.
    EXPECT_GT(globalX("frameProgress"), globalX("chkIncludeCertificates"));
    EXPECT_LT(globalY("frameProgress"), globalY("chkIncludeCertificates"));
    previousY = globalY("frameProgress");
    for (int i = 0; i < 8; ++i) {
        QCheckBox* b = box(progress[i].first);
        EXPECT_TRUE(b->text().isEmpty());
        EXPECT_FALSE(b->isChecked());
        EXPECT_FALSE(b->isEnabled());
        const ui::Label& labelModel = model().progressLabel(static_cast<ProgressBox>(i + 1));
        QLabel* label = widget<QLabel>(labelModel.name().c_str());
        EXPECT_EQ(label->text().toStdString(), progress[i].second);
        EXPECT_EQ(label->mapTo(&view(), QPoint(0, 0)).y() / 4, globalY(progress[i].first) / 4);
        EXPECT_GT(globalY(progress[i].first), previousY);
        previousY = globalY(progress[i].first);
    }
    // Clicking a progress box changes nothing.
    QTest::mouseClick(box("chkBackupComplete"), Qt::LeftButton);
    EXPECT_EQ(model().chkBackupComplete.value(), 0);

    // The live log sits below the options and the progress frame, the buttons at the bottom.
    EXPECT_GT(globalY("logView"), globalY("chkBackupComplete"));
    EXPECT_GT(globalY("logView"), globalY("chkIncludeCertificates"));
    EXPECT_GT(globalY("cmdBackup"), globalY("logView"));
    EXPECT_EQ(widget<QPushButton>("cmdBackup")->text(), "Backup Now");
    EXPECT_EQ(widget<QPushButton>("cmdExit")->text(), "Exit");
    EXPECT_LT(globalX("cmdBackup"), globalX("cmdExit"));
    // "Backup Now" first in the tab order, "Exit" second.
    EXPECT_EQ(view().focusWidget(), widget<QWidget>("cmdBackup"));
    EXPECT_EQ(widget<QWidget>("cmdBackup")->nextInFocusChain(), widget<QWidget>("cmdExit"));
}

// Switching to Japanese re-fonts every control of the window at once, as the caption routine does
// after a language choice; the widgets follow.
TEST_F(MainWindowView, WidgetsTakeTheFontsOfTheCurrentLanguage) {
    const QString japanese = QString::fromUtf8("\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF");
    program_->localisation().setCurrentLanguageId(1041);
    model().frmMain_Auto_Init();
    for (const char* name :
         {"chkIncludeMessages", "cmdBackup", "txtTargetPath", "lblLocalPath", "frmOptions"}) {
        EXPECT_EQ(widget<QWidget>(name)->font().families().value(0), japanese) << name;
    }
    EXPECT_EQ(widget<QPushButton>("cmdBackup")->text(), "Backup Now"); // no Japanese language file here
}

// Qt's own texts (the buttons of a message box, the folder picker's title) follow the language the
// user switches to, and come back in English.
TEST_F(MainWindowView, QtsOwnTextsFollowTheLanguage) {
    for (const char* file : {"Ravenhold_ENU.dll", "Ravenhold_DEU.dll", "Ravenhold_FRA.dll"}) {
        fs::copy_file(fs::path(RH_PROGRAM_DIR) / file, programHost_ / file);
    }
    struct Case {
        int language;
        const char* cancel;
        const char* pickerTitle;
    };
    const Case cases[] = {
        {1031, "Abbrechen", "Verzeichnis suchen"},
        {1036, "Annuler", "Chercher dans le dossier"},
        {1033, "Cancel", "Find Directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        SwitchLanguage(program_->localisation(), program_->windows(), *ui_, c.language);
        robot_.answerBox(QMessageBox::Cancel);
        EXPECT_EQ(ui_->messageBox("Continue?", ui::vbOKCancel, "Ravenhold"), ui::vbCancel);
        ASSERT_FALSE(robot_.boxes.empty());
        EXPECT_EQ(robot_.boxes.back().buttonTexts.back(), c.cancel);
        robot_.cancelFolder();
        EXPECT_EQ(ui_->selectFolder(false), "");
        ASSERT_FALSE(robot_.folderTitles.empty());
        EXPECT_EQ(robot_.folderTitles.back(), c.pickerTitle);
    }
}

TEST_F(MainWindowView, MenusHoldTheirEntriesInOrder) {
    std::vector<std::vector<std::string>> menus;
    for (QAction* top : view().menuBar()->actions()) {
        std::vector<std::string> entries{top->text().toStdString()};
        for (QAction* entry : top->menu()->actions()) {
            entries.push_back(entry->isSeparator() ? "-" : entry->text().toStdString());
        }
        menus.push_back(entries);
    }
    const std::vector<std::vector<std::string>> expected = {
        {"File", "Exit"},
        {"Options", "Schedule Regular Backups", "View Backup Log"},
        {"Help", "Help", "-", "About", "Check for updated version"},
    };
    EXPECT_EQ(menus, expected);
    // Every entry is usable while no run goes on.
    for (const char* entry :
         {"mnuExit", "Schedule", "ViewLog", "Help", "About", "mnuCheckForUpdatedVersion"}) {
        EXPECT_TRUE(widget<QAction>(entry)->isEnabled()) << entry;
    }
}

TEST_F(MainWindowView, MailboxOptionsFollowTheMessageOptionAndTheEntireMailbox) {
    // Checking the message option enables the four boxes, after the warning.
    robot_.answerBox(QMessageBox::Ok);
    click("chkIncludeMessages");
    ASSERT_EQ(robot_.boxes.size(), 1u);
    EXPECT_EQ(robot_.boxes[0].text.rfind(kMessage103Start, 0), 0u);
    EXPECT_EQ(robot_.boxes[0].title, "Ravenhold");
    EXPECT_EQ(robot_.boxes[0].buttons, std::vector{QMessageBox::Ok});
    EXPECT_TRUE(box("chkIncludeMessages")->isChecked());
    EXPECT_EQ(mailboxEnabled(), (std::vector{true, true, true, true}));

    click("chkGetSentItems");
    click("chkGetAllBox");
    EXPECT_EQ(mailboxEnabled(), (std::vector{false, false, false, true}));

    // Unchecking the message option disables all four, whatever "Entire mailbox" says.
    click("chkIncludeMessages");
    EXPECT_EQ(mailboxEnabled(), (std::vector{false, false, false, false}));

    // Checking it again enables all four and at once disables the three folder boxes again.
    robot_.answerBox(QMessageBox::Ok);
    click("chkIncludeMessages");
    EXPECT_EQ(robot_.boxes.size(), 2u);
    EXPECT_EQ(mailboxEnabled(), (std::vector{false, false, false, true}));

    // Unchecking "Entire mailbox" gives the folder boxes back with their checks kept.
    click("chkGetAllBox");
    EXPECT_EQ(mailboxEnabled(), (std::vector{true, true, true, true}));
    EXPECT_TRUE(box("chkGetInbox")->isChecked());
    EXPECT_TRUE(box("chkGetSentItems")->isChecked());
    EXPECT_FALSE(box("chkGetDeletedItems")->isChecked());
    EXPECT_TRUE(model().chkGetSentItems.value() == 1 && model().chkGetInbox.value() == 1);
}

TEST_F(MainWindowView, ReadOnlyMediaRefuseTheMessageOption) {
    program_->AppFolderReadOnly = true;
    robot_.answerBox(QMessageBox::Ok);
    click("chkIncludeMessages");
    EXPECT_EQ(robot_.boxTexts(), std::vector<std::string>{kMessage131});
    EXPECT_FALSE(box("chkIncludeMessages")->isChecked());
    EXPECT_EQ(model().chkIncludeMessages.value(), 0);
    EXPECT_EQ(mailboxEnabled(), (std::vector{false, false, false, false}));
}

TEST_F(MainWindowView, RightsPreCheckRunsOnlyForTheDirectoryConnector) {
    struct Case {
        const char* progId; // nullptr: value missing
        const char* arguments;
        bool rightsHeld;
        bool checkRuns;
        bool staysChecked;
    };
    const Case cases[] = {
        {"TwIDCADSvr.TwIDCAD.1", "", true, true, true},
        {"twidcadsvr.TWIDCAD.1", "", false, true, false},
        {"TWIDCADSVR.TWIDCAD.1", "/SKIPVORN", false, false, true},
        {"TwIDCADSvr.TwIDCAD.1", "-skipVorn", false, false, true},
        {"TwIDCADSvr.TwIDCAD.2", "", false, false, true},
        {nullptr, "", false, false, true},
    };
    const std::string key = "SOFTWARE\\Tarnwick\\SystemParameters\\1.0";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.progId ? c.progId : "(missing)") + " " + c.arguments);
        if (c.progId != nullptr) {
            setString(key, "IDCProgID", c.progId);
        } else if (machine_->registry().keyExists(key)) {
            machine_->registry().deleteValue(key, "IDCProgID");
        }
        start(c.arguments);
        load();
        int runs = 0;
        model().bAccountHasMailstoreRights = [&] {
            ++runs;
            return c.rightsHeld;
        };
        robot_.boxes.clear();
        if (c.staysChecked) {
            robot_.answerBox(QMessageBox::Ok);
        }
        click("chkIncludeMessages");
        EXPECT_EQ(runs, c.checkRuns ? 1 : 0);
        EXPECT_EQ(box("chkIncludeMessages")->isChecked(), c.staysChecked);
        // The warning only when the option stays; refused, the boxes are disabled again.
        EXPECT_EQ(robot_.boxes.size(), c.staysChecked ? 1u : 0u);
        EXPECT_EQ(mailboxEnabled(), std::vector<bool>(4, c.staysChecked));
    }
}

TEST_F(MainWindowView, SilentModeLoadsTheMessageOptionWithoutTheWarning) {
    setDword(kSettingsKey, "IncludeMessages", 1);
    setDword(kSettingsKey, "BackupEntireMailbox", 1);
    start("/Silent");
    program_->SilentMode = true;
    model().ReadRegistryInfo();
    EXPECT_TRUE(robot_.boxes.empty());
    EXPECT_TRUE(box("chkIncludeMessages")->isChecked());
    EXPECT_EQ(mailboxEnabled(), (std::vector{false, false, false, true}));

    // From read-only media the refusal still shows, even in silent mode.
    start("/Silent");
    program_->SilentMode = true;
    program_->AppFolderReadOnly = true;
    robot_.answerBox(QMessageBox::Ok);
    model().ReadRegistryInfo();
    EXPECT_EQ(robot_.boxTexts(), std::vector<std::string>{kMessage131});
    EXPECT_FALSE(box("chkIncludeMessages")->isChecked());
}

TEST_F(MainWindowView, TwoHopOptionEnablesTheLocalFolderBrowser) {
    QPushButton* browse = widget<QPushButton>("cmdBrowseForLocalLocation");
    click("chkUseTwoHopSQLBackup");
    EXPECT_TRUE(browse->isEnabled());
    fs::create_directories(temp_.driveC() / "Temp");
    robot_.chooseFolder("C:\\Temp");
    click("cmdBrowseForLocalLocation");
    EXPECT_EQ(widget<QLineEdit>("txtLocalBackupLocation")->text(), "C:\\Temp\\");
    // Typing into the local folder is not possible; unchecking keeps the folder.
    type("txtLocalBackupLocation", "D:\\Other");
    click("chkUseTwoHopSQLBackup");
    EXPECT_FALSE(browse->isEnabled());
    EXPECT_EQ(widget<QLineEdit>("txtLocalBackupLocation")->text(), "C:\\Temp\\");
    EXPECT_EQ(model().txtLocalBackupLocation.text(), "C:\\Temp\\");
}

class BrowseWithShare : public WindowFixture {
protected:
    BrowseWithShare() : WindowFixture("[shares]\n\\\\NAS\\backups = nas\n") {}
    void SetUp() override {
        fs::create_directories(temp_.dir() / "nas" / "Nightly");
        fs::create_directories(onD("Backup"));
        start();
        load();
    }
};

TEST_F(BrowseWithShare, ChosenFoldersFillTheTextBoxesAsWindowsPaths) {
    struct Case {
        const char* button;
        const char* textBox;
        const char* folder; // nullptr: cancelled
        const char* expected;
        bool refused = false; // a message box says why the folder was not taken
    };
    const Case cases[] = {
        {"cmdBrowse", "txtTargetPath", "C:\\", "C:\\"}, // a drive's root: no second backslash
        {"cmdBrowse", "txtTargetPath", "d:\\backup", "D:\\Backup\\"},
        {"cmdBrowse", "txtTargetPath", nullptr, "D:\\Backup\\"}, // cancelled: unchanged
        {"cmdBrowse", "txtTargetPath", "\\\\NAS\\backups\\Nightly", "\\\\NAS\\backups\\Nightly\\"},
        {"cmdBrowseForLocalLocation", "txtLocalBackupLocation", "D:\\Backup", "D:\\Backup\\"},
        {"cmdBrowseForLocalLocation", "txtLocalBackupLocation", nullptr, "D:\\Backup\\"},
        // Typed into the restricted picker by hand: the database service cannot write there.
        {"cmdBrowseForLocalLocation", "txtLocalBackupLocation", "\\\\NAS\\backups\\Nightly", "D:\\Backup\\",
         true},
    };
    click("chkUseTwoHopSQLBackup");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + (c.folder ? c.folder : "(cancelled)"));
        if (c.folder == nullptr) {
            robot_.cancelFolder();
        } else {
            robot_.chooseFolder(c.folder);
        }
        if (c.refused) {
            robot_.answerBox(QMessageBox::Ok);
        }
        click(c.button);
        EXPECT_TRUE(robot_.done());
        if (c.refused) {
            ASSERT_FALSE(robot_.boxTexts().empty());
            EXPECT_NE(robot_.boxTexts().back().find("\\\\NAS\\backups\\Nightly"), std::string::npos)
                << robot_.boxTexts().back();
        }
        EXPECT_EQ(widget<QLineEdit>(c.textBox)->text().toStdString(), c.expected);
    }
    EXPECT_TRUE(robot_.unexpected.empty());
    // The pickers show the machine's drives under their Windows names, never the host folders behind
    // them, and start at drive C; the target's picker offers the network share, the local folder's
    // picker, restricted, does not.
    ASSERT_EQ(robot_.folderRoots.size(), std::size(cases));
    const auto offers = [&](std::size_t i, const std::string& root) {
        const auto& r = robot_.folderRoots[i];
        return std::find(r.begin(), r.end(), root) != r.end();
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(offers(i, "C:\\") && offers(i, "D:\\")) << i;
        for (const std::string& root : robot_.folderRoots[i]) {
            EXPECT_EQ(root.find('/'), std::string::npos) << root;
        }
        EXPECT_EQ(robot_.folderStarts[i], "C:\\") << i;
    }
    EXPECT_TRUE(offers(0, "\\\\NAS\\backups"));
    EXPECT_FALSE(offers(4, "\\\\NAS\\backups"));
}

// A user who opens a drive sees its folders by name, and the folder chosen in the tree is the one
// returned; a new folder is made below it.
TEST_F(BrowseWithShare, TheTreeShowsFoldersByTheirWindowsNames) {
    fs::create_directories(onD("alpha"));
    fs::create_directories(onD("Beta/Inner"));
    robot_.act("folderPicker", [&](QWidget* window) {
        auto* tree = window->findChild<QTreeWidget*>("folderTree");
        QTreeWidgetItem* driveD = nullptr;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            if (tree->topLevelItem(i)->text(0) == "D:\\") {
                driveD = tree->topLevelItem(i);
            }
        }
        ASSERT_NE(driveD, nullptr);
        driveD->setExpanded(true);
        QStringList names;
        for (int i = 0; i < driveD->childCount(); ++i) {
            names << driveD->child(i)->text(0);
        }
        EXPECT_EQ(names, (QStringList{"alpha", "Backup", "Beta"}));
        tree->setCurrentItem(driveD->child(2));
        auto* box = window->findChild<QLineEdit*>("folderBox");
        EXPECT_EQ(box->text(), "D:\\Beta");
        QTest::mouseClick(window->findChild<QPushButton*>("newFolder"), Qt::LeftButton);
        EXPECT_EQ(box->text(), "D:\\Beta\\New Folder");
        window->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    click("cmdBrowse");
    EXPECT_TRUE(robot_.done());
    EXPECT_TRUE(fs::is_directory(onD("Beta/New Folder")));
    EXPECT_EQ(widget<QLineEdit>("txtTargetPath")->text(), "D:\\Beta\\New Folder\\");
}

TEST_F(MainWindowView, ViewBackupLogOpensTheLogOrItsFolderOrSaysThereIsNone) {
    // Nothing to show yet.
    robot_.answerBox(QMessageBox::Ok);
    choose("ViewLog");
    EXPECT_EQ(robot_.boxTexts(), std::vector<std::string>{kMessage57});

    // Before any run: the logs folder of the target as typed, with and without the final backslash.
    struct Case {
        const char* target;
        const char* existing; // below drive D
        const char* commandLine;
    };
    const Case cases[] = {
        {"D:\\B", "Blogs", "explorer D:\\Blogs"},
        {"D:\\B", "B/logs", "explorer D:\\B\\logs"},
        {"D:\\B\\", "B/logs", "explorer D:\\B\\logs"},
        {"D:\\B\\", nullptr, nullptr},
    };
    std::size_t started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        fs::remove_all(onD("Blogs"));
        fs::remove_all(onD("B"));
        if (c.existing != nullptr) {
            fs::create_directories(onD(c.existing));
        }
        type("txtTargetPath", QString::fromStdString(c.target));
        if (c.commandLine == nullptr) {
            robot_.answerBox(QMessageBox::Ok);
            choose("ViewLog");
            EXPECT_EQ(robot_.boxTexts().back(), kMessage57);
            continue;
        }
        choose("ViewLog");
        const auto records = awaitRecordedPrograms(++started);
        ASSERT_EQ(records.size(), started);
        EXPECT_EQ(records.back().find("commandLine")->text, c.commandLine);
        EXPECT_EQ(records.back().find("windowStyle")->text, "1");
    }

    // After a run: notepad on the run's log, normal window.
    fs::create_directories(onD("Backup"));
    type("txtTargetPath", "D:\\Backup\\");
    robot_.answerBox(QMessageBox::Cancel);
    click("cmdBackup");
    ASSERT_TRUE(robot_.done());
    const std::string log = program_->log().LogFileName();
    ASSERT_FALSE(log.empty());
    choose("ViewLog");
    const auto records = awaitRecordedPrograms(++started);
    ASSERT_EQ(records.size(), started);
    EXPECT_EQ(records.back().find("commandLine")->text, "notepad " + log);
    EXPECT_EQ(records.back().find("windowStyle")->text, "1");
}

// A command whose program cannot be started tells the user why; the window goes on.
TEST_F(MainWindowView, AProgramThatCannotBeStartedIsReportedAndTheWindowStays) {
    fs::create_directories(onD("B/logs"));
    type("txtTargetPath", "D:\\B\\");
    testing_support::FaultPlan plan;
    plan.fail({.operation = "start", .number = platform::kFileNotFound});
    testing_support::ScopedFaults faults(*machine_, plan, testing_support::ScopedFaults::Processes);
    robot_.answerBox(QMessageBox::Ok);
    choose("ViewLog");
    EXPECT_EQ(robot_.boxTexts(),
              std::vector<std::string>{"The program explorer could not open D:\\B\\logs: it could not be "
                                       "started (error 53, File not found)."});
    EXPECT_FALSE(ended());
    EXPECT_TRUE(view().isVisible());
}

class WaysOut : public WindowFixture, public ::testing::WithParamInterface<int> {};

TEST_P(WaysOut, ExitButtonMenuAndClosingSaveTheOptionsAndEndTheProgram) {
    fs::create_directories(onD("Backup"));
    start();
    load();
    type("txtTargetPath", "D:\\Backup\\");
    click("chkBackupReportData");
    click("chkGetInbox"); // disabled: no change
    switch (GetParam()) {
    case 0:
        click("cmdExit");
        break;
    case 1:
        choose("mnuExit");
        break;
    default:
        view().close();
        break;
    }
    EXPECT_EQ(ended(), kExitRunClean);
    EXPECT_EQ(value(kSettingsKey, "BackupTargetPath")->text(), "D:\\Backup\\");
    EXPECT_EQ(value(kSettingsKey, "IncludeReportsData")->dwordValue(), 1u);
    EXPECT_EQ(value(kSettingsKey, "BackupInbox")->dwordValue(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ButtonMenuClose, WaysOut, ::testing::Values(0, 1, 2));

} // namespace
