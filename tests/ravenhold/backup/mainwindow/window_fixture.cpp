/*
 * Lets a test play the user at the real window on a single thread. The fixture builds the machine,
 * the program and the view, and sends mouse and key events; when one of these opens a modal
 * window, the call blocks in that window's own event loop, where the robot's timers still fire and
 * answer it. Answers must therefore be queued before the action that needs them. start() has to
 * come first, as load(), click() and the other helpers reach into the program and view it makes,
 * and load() is a separate step so that a test can also act on the window's initial states.
 */
#include "tests/ravenhold/backup/mainwindow/window_fixture.h"
#include "ravenhold/ui/qt/folder_picker.h"
#include "tests/support/program_harness.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <algorithm>
#include <fstream>

namespace window_test {

namespace fs = std::filesystem;

// --- ModalRobot ----------------------------------------------------------------------------------

ModalRobot::ModalRobot() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
    // A timer does not fire again while its own handler runs: pop-up menus that open while a
    // window's actor is at work are answered by a timer of their own.
    popupTimer_.setInterval(5);
    QObject::connect(&popupTimer_, &QTimer::timeout, [this] { pollPopups(); });
    popupTimer_.start();
}

ModalRobot::~ModalRobot() = default;

void ModalRobot::answerBox(QMessageBox::StandardButton button) {
    answers_.push_back({Answer::Box, button, {}});
}

void ModalRobot::chooseFolder(const std::string& windowsFolder) {
    answers_.push_back({Answer::Folder, QMessageBox::NoButton, windowsFolder});
}

void ModalRobot::cancelFolder() {
    answers_.push_back({Answer::CancelFolder, QMessageBox::NoButton, {}});
}

// Kept apart from answers_, so a menu that opens among modal windows does not disturb the order of
// their answers.
void ModalRobot::choosePopupEntry(const QString& text) {
    popupChoices_.push_back(text);
}

void ModalRobot::act(const char* name, std::function<void(QWidget*)> action) {
    answers_.push_back({Answer::Act, QMessageBox::NoButton, {}, name, std::move(action)});
}

std::vector<std::string> ModalRobot::boxTexts() const {
    std::vector<std::string> texts;
    for (const Box& b : boxes) {
        texts.push_back(b.text);
    }
    return texts;
}

// Each tick that finds an open menu records its entries and uses up one choice.
void ModalRobot::pollPopups() {
    if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        popup != nullptr && popup->isVisible()) {
        std::vector<std::string> entries;
        QAction* chosen = nullptr;
        const QString wanted = popupChoices_.empty() ? QString() : popupChoices_.front();
        for (QAction* action : popup->actions()) {
            entries.push_back(action->text().toStdString());
            // The first entry with exactly this text wins. The comparison uses the raw action
            // text, so a mnemonic's "&" must be part of the choice.
            if (chosen == nullptr && !wanted.isEmpty() && action->text() == wanted) {
                chosen = action;
            }
        }
        popups.push_back(entries);
        // Used up even when no entry matched, so that a failed choice is not carried over to the
        // next menu.
        if (!popupChoices_.empty()) {
            popupChoices_.pop_front();
        }
        if (chosen == nullptr) {
            popup->close();
        } else {
            // Chosen by keyboard inside the menu, so the menu closes and reports its choice by its
            // own handling.
            popup->setActiveAction(chosen);
            QTest::keyClick(popup, Qt::Key_Return);
        }
    }
}

// Deals with at most one window per tick, the active modal one. The order of the checks matters:
// message boxes, then pickers, then windows whose actor is already working, then a queued actor;
// what is left over is unexpected.
void ModalRobot::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) {
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        Box seen{box->windowTitle().toStdString(), box->text().toStdString(), {}, false};
        for (QAbstractButton* b : box->buttons()) {
            seen.buttons.push_back(box->standardButton(b));
            seen.buttonTexts.push_back(b->text().toStdString());
        }
        // load() relies on this flag to tell the test's own boxes from the notices of start-up.
        seen.fromQueue = !answers_.empty() && answers_.front().kind == Answer::Box;
        boxes.push_back(seen);
        // The fallback needs a completely empty queue. With a folder answer still waiting, for
        // example, a message box counts as unexpected even while answerUnqueuedBoxes is set.
        if (answers_.empty() && answerUnqueuedBoxes) {
            QAbstractButton* fallback =
                box->defaultButton() != nullptr ? box->defaultButton() : box->escapeButton();
            if (fallback != nullptr) {
                fallback->click();
            } else {
                box->done(0);
            }
            return;
        }
        // The answer of another kind stays in the queue, so done() remains false as well.
        if (answers_.empty() || answers_.front().kind != Answer::Box) {
            unexpected.push_back("message box: " + seen.text);
            box->done(0);
            return;
        }
        QAbstractButton* button = box->button(answers_.front().button);
        answers_.pop_front();
        if (button == nullptr) {
            unexpected.push_back("message box without the button asked for: " + seen.text);
            box->done(0);
            return;
        }
        button->click();
        return;
    }
    // A picker that a test plays itself (act) is left to it.
    auto* picker = dynamic_cast<ravenhold::ui::FolderPicker*>(modal);
    // The first half covers the ticks after the hand-over, when the answer has already left the
    // queue; the second covers the tick before it.
    const bool pickerActedOn = std::find(acting_.begin(), acting_.end(), modal) != acting_.end() ||
                               (!answers_.empty() && answers_.front().kind == Answer::Act);
    if (picker != nullptr && !pickerActedOn) {
        // Noted before anything is typed, so folderStarts holds what the picker itself proposed.
        folderRoots.push_back(picker->rootNames());
        folderTitles.push_back(picker->windowTitle().toStdString());
        folderStarts.push_back(picker->findChild<QLineEdit*>("folderBox")->text().toStdString());
        if (answers_.empty() ||
            (answers_.front().kind != Answer::Folder && answers_.front().kind != Answer::CancelFolder)) {
            unexpected.push_back("folder picker");
            picker->reject();
            return;
        }
        // A copy, because pop_front() destroys the queued entry.
        const Answer answer = answers_.front();
        answers_.pop_front();
        if (answer.kind == Answer::CancelFolder) {
            picker->reject();
            return;
        }
        // Typed into the folder box, then OK, as a user does.
        picker->setFolder(QString::fromStdString(answer.folder));
        QPushButton* ok = picker->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        // Clicking a disabled button does nothing and would leave the picker open, so the refused
        // path is recorded and the picker is cancelled.
        if (!ok->isEnabled()) {
            unexpected.push_back("folder picker refuses " + answer.folder);
            picker->reject();
            return;
        }
        ok->click();
        return;
    }
    // Must come before the next check: the window stays modal while its actor works, and a later
    // tick would otherwise spend the next queued actor on it or close it as unexpected.
    if (std::find(acting_.begin(), acting_.end(), modal) != acting_.end()) {
        return; // its actor is still at work (it may wait for the window's events)
    }
    if (!answers_.empty() && answers_.front().kind == Answer::Act) {
        const Answer answer = answers_.front();
        if (!answer.name.empty() && modal->objectName().toStdString() != answer.name &&
            modal->metaObject()->className() != answer.name) {
            // The answer stays at the front and is tried again at the next tick.
            return; // not up yet
        }
        answers_.pop_front();
        acting_.push_back(modal);
        // Run outside this poll: Qt does not fire a timer again while its handler runs, and the
        // action may open further modal windows that the poll must answer.
        QTimer::singleShot(0, modal, [this, modal, action = answer.action] {
            action(modal);
            // Only the pointer's value is compared, so this holds even when the action has already
            // closed the window.
            std::erase(acting_, modal);
        });
        return;
    }
    unexpected.push_back(std::string("modal window ") + modal->metaObject()->className());
    modal->close();
}

// --- WindowFixture ------------------------------------------------------------------------------

namespace {

// The extra text follows the [programs] section, so it needs a section header of its own unless it
// adds programs.
std::string machineIni(const std::string& extra) {
    return "[clock]\nfixed = 2008-12-03 15:45:07\n[host]\nstate = running\n[programs]\nnotepad "
           "= " RH_TOOLS_DIR "/record-program\nexplorer = " RH_TOOLS_DIR "/record-program\n" +
           extra;
}

} // namespace

WindowFixture::WindowFixture(const std::string& extraIni) : temp_(machineIni(extraIni)) {
    programHost_ = temp_.driveC() / "Program Files" / "Tarnwick" / "Ravenhold";
    fs::create_directories(programHost_);
    machine_ = platform::Machine::open(temp_.dir(), programHost_);
    // Kovra 4.0(4.291): a version start-up qualifies.
    setDword("Software\\Tarnwick", "Version Number", 0x00040000);
    // The high half is the major number and the low half the build: 0x0004 is 4 and 0x0123 is 256
    // + 32 + 3 = 291.
    setDword("Software\\Tarnwick", "Build Number", 0x00040123);
    ui_ = std::make_unique<ravenhold::ui::QtUi>(machine_->paths());
}

// Users go before what they use: the window views refer to the view, and the view to the program's
// main window. Done here rather than left to the members, since robot_ and ended_ are declared
// later and would be gone first.
WindowFixture::~WindowFixture() {
    windowViews_.reset();
    view_.reset();
    program_.reset();
}

// Ends the previous run in the destructor's order and forgets its exit code. The machine and the
// port are kept, so options saved by one run are there for the next.
ravenhold::Program& WindowFixture::start(const std::string& arguments) {
    windowViews_.reset();
    view_.reset();
    program_.reset();
    ended_.reset();
    program_ = testing_support::startProgram(*machine_, *ui_, arguments);
    view_ = std::make_unique<ravenhold::MainWindowView>(program_->mainWindow(), *ui_);
    view_->onProgramEnded = [this](int code) { ended_ = code; };
    ui_->setMainWindow(view_.get());
    windowViews_ = std::make_unique<ravenhold::WindowViews>(*ui_, program_->mainWindow(), view_.get(),
                                                            machine_->paths());
    view_->show();
    // Mouse clicks and key presses are sent only once the window is really on the screen.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    return *program_;
}

// Form_Load is called directly, not through the view, so a ProgramEnded thrown by it is caught
// here and its code kept for ended().
void WindowFixture::load() {
    const std::size_t before = robot_.boxes.size();
    robot_.answerUnqueuedBoxes = true;
    try {
        model().Form_Load();
    } catch (const ravenhold::ProgramEnded& end) {
        ended_ = end.exitCode;
    }
    robot_.answerUnqueuedBoxes = false;
    // Boxes answered from the queue stay with the test; the others were start-up's notices.
    std::vector<ModalRobot::Box> kept(robot_.boxes.begin(), robot_.boxes.begin() + static_cast<long>(before));
    // With two boxes there before and three shown by the load, one of them answered from the
    // queue, boxes ends with three and loadBoxes gains two.
    for (std::size_t i = before; i < robot_.boxes.size(); ++i) {
        if (robot_.boxes[i].fromQueue) {
            kept.push_back(robot_.boxes[i]);
        } else {
            loadBoxes.push_back(robot_.boxes[i].text);
        }
    }
    robot_.boxes = kept;
}

void WindowFixture::click(const char* name) {
    QWidget* w = widget<QWidget>(name);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible()) << name;
    // A check box reacts to a click on its box or its text, not on the empty rest of its row.
    QPoint at = w->rect().center();
    if (auto* check = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton option;
        option.initFrom(check);
        // The style knows where it draws the indicator; the centre of a wide row could miss both
        // box and text.
        at = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check).center();
    }
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
}

// Blocks until a modal window opened by the entry is closed, so its answers must be queued
// beforehand.
void WindowFixture::choose(const char* menuEntry) {
    QAction* action = widget<QAction>(menuEntry);
    ASSERT_NE(action, nullptr);
    action->trigger();
}

// Key events, unlike setText(), also raise the signals of a user's edit. Ctrl+A selects the old
// text, so the first key replaces it; an empty text has no such key and needs Delete.
void WindowFixture::type(const char* textBox, const QString& text) {
    QLineEdit* edit = widget<QLineEdit>(textBox);
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty()) {
        QTest::keyClick(edit, Qt::Key_Delete);
    } else {
        QTest::keyClicks(edit, text);
    }
}

std::vector<platform::json::Value> WindowFixture::recordedPrograms() const {
    std::vector<platform::json::Value> records;
    for (const std::string& line : testing_support::recordedLines(temp_.dir())) {
        // A line that is not valid JSON is left out rather than failing the test.
        if (auto v = platform::json::parse(line)) {
            records.push_back(*v);
        }
    }
    return records;
}

// Up to 500 waits of 10 ms, about five seconds, with events still handled. On running out it
// returns what there is, so the caller must check the size.
std::vector<platform::json::Value> WindowFixture::awaitRecordedPrograms(std::size_t count) const {
    for (int i = 0; i < 500; ++i) {
        auto records = recordedPrograms();
        if (records.size() >= count) {
            return records;
        }
        QTest::qWait(10);
    }
    return recordedPrograms();
}

} // namespace window_test
