#pragma once
// The real main window on Qt's offscreen platform over a temporary machine: the program with the
// Qt user-interface port, the view bound to its frmMain, and a robot that answers the modal boxes
// and folder dialogs the window opens, as a user would. notepad and explorer are the recorder;
// the clock stands still at 3 December 2008, 15:45:07; the exit hook throws ProgramEnded, which
// the view hands to onProgramEnded.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/system/json.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/backup/mainwindow/qt/main_window_view.h"
#include "ravenhold/backup/mainwindow/qt/window_views.h"
#include "ravenhold/program.h"
#include "ravenhold/ui/qt/qt_ui.h"
#include "tests/support/program_harness.h"
#include "tests/support/temp_machine.h"

namespace window_test {

inline constexpr const char* kProgramFolder = "C:\\Program Files\\Tarnwick\\Ravenhold";

// Answers modal windows in the order they appear. A modal window for which no answer is queued is
// recorded as unexpected and closed, so that a test fails instead of hanging.
class ModalRobot {
public:
    ModalRobot();
    ~ModalRobot();

    // The next message box is answered with this button.
    void answerBox(QMessageBox::StandardButton button);
    // The next folder picker is given this Windows path in its folder box and OK, or is cancelled.
    void chooseFolder(const std::string& windowsFolder);
    void cancelFolder();
    // The next modal window whose object name or class name is `name` (any window that is neither a
    // message box nor a folder dialog when `name` is empty) is handed to `action`, which plays the
    // user in it and must end it. It runs from the window's own event loop; further modal windows it
    // opens are answered from the queue too.
    void act(const char* name, std::function<void(QWidget*)> action);
    // act() for the next such window, whatever its name (the About window).
    void actInWindow(std::function<void(QWidget* window)> action) { act("", std::move(action)); }
    // The next pop-up menu chooses the entry with this text, or is dismissed when it has none.
    void choosePopupEntry(const QString& text);
    // The entries of each pop-up menu shown.
    std::vector<std::vector<std::string>> popups;

    struct Box {
        std::string title;
        std::string text;
        std::vector<QMessageBox::StandardButton> buttons;
        bool fromQueue = false; // answered with a queued answer
        std::vector<std::string> buttonTexts{};
    };
    std::vector<Box> boxes;
    // The roots of each folder picker, as it names them.
    std::vector<std::vector<std::string>> folderRoots;
    // What the folder box of each folder picker showed when it opened, and its title.
    std::vector<std::string> folderStarts;
    std::vector<std::string> folderTitles;
    std::vector<std::string> unexpected;
    // While set, a message box with no answer queued is answered with its default button (the
    // notices of start-up) instead of counting as unexpected.
    bool answerUnqueuedBoxes = false;
    // Every answer queued has been used.
    bool done() const { return answers_.empty(); }
    std::vector<std::string> boxTexts() const;

private:
    struct Answer {
        enum Kind { Box, Folder, CancelFolder, Act } kind;
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        std::string folder;
        std::string name{};
        std::function<void(QWidget*)> action{};
    };
    void poll();
    void pollPopups();

    QTimer timer_;
    QTimer popupTimer_;
    std::deque<Answer> answers_;
    std::deque<QString> popupChoices_;
    // The windows whose actors are at work.
    std::vector<QWidget*> acting_;
};

class WindowFixture : public testing_support::ProgramHarness {
protected:
    // The machine has a running host server of version 4.0 unless `extraIni` says otherwise.
    explicit WindowFixture(const std::string& extraIni = "");
    ~WindowFixture() override;

    // The program with this command-line text and its window, shown (made afresh on every call).
    ravenhold::Program& start(const std::string& arguments = "");
    // Form_Load through the program, as the executable does before it shows the window. The boxes
    // that start-up shows and no answer was queued for are answered with their default button and
    // kept in loadBoxes, not in robot_.boxes.
    void load();
    std::vector<std::string> loadBoxes;
    ravenhold::frmMain& model() { return program_->mainWindow(); }
    ravenhold::MainWindowView& view() { return *view_; }

    template <class W> W* widget(const char* name) {
        W* w = view_->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QCheckBox* box(const char* name) { return widget<QCheckBox>(name); }
    // A user's mouse click on a check box or button.
    void click(const char* name);
    // A user's choice of a menu entry.
    void choose(const char* menuEntry);
    // A user typing into a text box, replacing its text.
    void type(const char* textBox, const QString& text);

    // The exit code when the program ended, nullopt while it runs.
    std::optional<int> ended() const { return ended_; }

    std::filesystem::path onD(const std::string& relative) const { return temp_.driveD() / relative; }
    // How the recorder standing for notepad and explorer was started, one record per start.
    std::vector<platform::json::Value> recordedPrograms() const;
    // The records once there are at least `count` (the programs are not waited for), or what there
    // is after a few seconds.
    std::vector<platform::json::Value> awaitRecordedPrograms(std::size_t count) const;

    testing_support::TempMachine temp_;
    std::filesystem::path programHost_;
    std::unique_ptr<ravenhold::ui::QtUi> ui_;
    std::unique_ptr<ravenhold::Program> program_;
    std::unique_ptr<ravenhold::MainWindowView> view_;
    std::unique_ptr<ravenhold::WindowViews> windowViews_;
    ModalRobot robot_;
    std::optional<int> ended_;
};

} // namespace window_test
