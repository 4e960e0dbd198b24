// The scheduler window on the screen, opened from the main window's menu and driven as a user
// drives it: the activation check, the new backup task with its property sheet, a name taken in
// other letter case, the details of another program's task, delete answered No and then Yes.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "platform/scheduler/scheduler.h"
#include "tests/ravenhold/backup/mainwindow/window_fixture.h"
#include "tests/ravenhold/schedule/sample_tasks.h"

namespace {

using platform::ScheduledTask;
using window_test::WindowFixture;

using schedule_test::kBackupTaskName;
using schedule_test::kMessage20;
using schedule_test::kMessage61;

template <class W> W* child(QWidget* parent, const char* name) {
    W* w = parent->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

std::vector<std::string> listed(QWidget* dialog) {
    std::vector<std::string> names;
    auto* list = child<QListWidget>(dialog, "lstTasks");
    for (int i = 0; i < list->count(); ++i) {
        names.push_back(list->item(i)->text().toStdString());
    }
    return names;
}

void selectRow(QWidget* dialog, const std::string& name) {
    auto* list = child<QListWidget>(dialog, "lstTasks");
    const auto items = list->findItems(QString::fromStdString(name), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << name;
    const QRect rect = list->visualItemRect(items[0]);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

std::string text(QWidget* dialog, const char* label) {
    return child<QLabel>(dialog, label)->text().toStdString();
}

void press(QWidget* dialog, const char* button) {
    QTest::mouseClick(child<QPushButton>(dialog, button), Qt::LeftButton);
}

class ScheduleView : public WindowFixture {
protected:
    void SetUp() override {
        start();
        load();
        ASSERT_FALSE(ended());
        std::filesystem::create_directories(onD("Backup"));
    }
    void TearDown() override {
        EXPECT_TRUE(robot_.unexpected.empty()) << robot_.unexpected.front();
        EXPECT_TRUE(robot_.done());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    platform::TaskScheduler& tasks() { return machine_->scheduler(); }
};

TEST_F(ScheduleView, ATargetOfFewerThanThreeCharactersClosesTheWindowAtOnce) {
    for (const char* target : {"", "D", "D:"}) {
        robot_.boxes.clear();
        type("txtTargetPath", QString::fromLatin1(target));
        robot_.answerBox(QMessageBox::Ok);
        choose("Schedule");
        EXPECT_EQ(robot_.boxTexts(), std::vector<std::string>{kMessage20}) << target;
        EXPECT_EQ(program_->windows().forms().size(), 1u) << target;
    }
}

TEST_F(ScheduleView, MakesTheBackupTaskShowsTasksAndDeletesAfterYes) {
    tasks().add(schedule_test::defragmentTask());
    type("txtTargetPath", "D:\\Backup\\");

    // The window lists the other program's task and shows it.
    robot_.act("frmSchedule", [&](QWidget* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Disaster Recovery Backup Scheduler");
        EXPECT_EQ(child<QPushButton>(dialog, "cdmDelete")->text(), "&Delete Task");
        EXPECT_EQ(listed(dialog), std::vector<std::string>{"Defragment drive C"});
        selectRow(dialog, "Defragment drive C");
        EXPECT_EQ(text(dialog, "lblInfo(0)"), "C:\\WINDOWS\\system32\\defrag.exe");
        EXPECT_EQ(text(dialog, "lblInfo(1)"), "C: -f");
        EXPECT_EQ(text(dialog, "lblInfo(3)"), "Never");
        EXPECT_EQ(text(dialog, "lblInfo(4)"), "02:30:00 06-Dec-2008");
        EXPECT_EQ(text(dialog, "lblInfo(5)"), "Administrator");
        EXPECT_EQ(child<QPlainTextEdit>(dialog, "txtSchedule")->toPlainText().toStdString(),
                  "At 2:30 AM every Sat of every week, starting 11/1/2008");
        press(dialog, "cmdNew");
    });
    // A name that differs from the other task's only in letter case.
    robot_.act("QInputDialog", [](QWidget* modal) {
        auto* input = static_cast<QInputDialog*>(modal);
        EXPECT_EQ(input->labelText(), "Type the task name");
        EXPECT_EQ(input->textValue(), kBackupTaskName);
        input->setTextValue("DEFRAGMENT drive c");
        input->accept();
    });
    robot_.answerBox(QMessageBox::Ok);
    // Cancelling the name box makes nothing.
    robot_.act("frmSchedule", [](QWidget* dialog) { press(dialog, "cmdNew"); });
    robot_.act("QInputDialog", [](QWidget* modal) { static_cast<QInputDialog*>(modal)->reject(); });
    // The offered name: the task is stored and its property sheet comes up at once.
    robot_.act("frmSchedule", [&](QWidget* dialog) {
        EXPECT_EQ(listed(dialog), std::vector<std::string>{"Defragment drive C"});
        press(dialog, "cmdNew");
    });
    robot_.act("QInputDialog", [](QWidget* modal) { static_cast<QInputDialog*>(modal)->accept(); });
    robot_.act("TaskProperties", [&](QWidget* sheet) {
        // Stored disabled, with its daily trigger from now.
        const ScheduledTask stored = tasks().task(kBackupTaskName);
        EXPECT_TRUE(stored.disabled());
        EXPECT_EQ(stored.applicationName, "C:\\Program Files\\Tarnwick\\Ravenhold\\Ravenhold.exe");
        EXPECT_EQ(stored.parameters, "/Silent");
        EXPECT_FALSE(child<QCheckBox>(sheet, "enabled")->isChecked());
        EXPECT_EQ(child<QComboBox>(sheet, "triggerKind")->currentText(), "Daily");
        // Enabled, weekly on Monday and Thursday, as CORP\svc-backup.
        child<QCheckBox>(sheet, "enabled")->setChecked(true);
        child<QLineEdit>(sheet, "account")->setText("CORP\\svc-backup");
        auto* kind = child<QComboBox>(sheet, "triggerKind");
        kind->setCurrentIndex(kind->findText("Weekly"));
        child<QCheckBox>(sheet, "weekday1")->setChecked(true);
        child<QCheckBox>(sheet, "weekday4")->setChecked(true);
        QTest::mouseClick(child<QDialogButtonBox>(sheet, "buttons")->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    });
    robot_.act("frmSchedule", [&](QWidget* dialog) {
        EXPECT_EQ(listed(dialog), (std::vector<std::string>{"Defragment drive C", kBackupTaskName}));
        selectRow(dialog, kBackupTaskName);
        EXPECT_EQ(text(dialog, "lblInfo(4)"), "15:45:00 04-Dec-2008"); // the next Thursday
        EXPECT_EQ(child<QPlainTextEdit>(dialog, "txtSchedule")->toPlainText().toStdString(),
                  "At 3:45 PM every Mon, Thu of every week, starting 12/3/2008");
        // Delete answered No, then Yes.
        selectRow(dialog, "Defragment drive C");
        press(dialog, "cdmDelete");
        EXPECT_EQ(listed(dialog).size(), 2u);
        press(dialog, "cdmDelete");
        EXPECT_EQ(listed(dialog), std::vector<std::string>{kBackupTaskName});
        press(dialog, "cmdClose");
    });
    robot_.answerBox(QMessageBox::No);
    robot_.answerBox(QMessageBox::Yes);
    choose("Schedule");

    EXPECT_EQ(robot_.boxTexts(),
              (std::vector<std::string>{
                  kMessage61,
                  "The operation can't be undone. Are you sure you want to delete \"Defragment drive C\"?",
                  "The operation can't be undone. Are you sure you want to delete \"Defragment drive C\"?"}));
    const ScheduledTask stored = tasks().task(kBackupTaskName);
    EXPECT_FALSE(stored.disabled());
    EXPECT_EQ(stored.account, "CORP\\svc-backup");
    ASSERT_EQ(stored.triggers.size(), 1u);
    EXPECT_EQ(stored.triggers[0].type, platform::TriggerType::Weekly);
    EXPECT_EQ(stored.triggers[0].daysOfTheWeek, platform::kMonday | platform::kThursday);
    EXPECT_EQ(tasks().tasks().size(), 1u);
    EXPECT_EQ(program_->windows().forms().size(), 1u);
}

} // namespace
