#pragma once
// The main window on the screen: Qt widgets bound both ways to the frmMain form model. The model
// holds every state; a widget shows its control's state (caption, enabled, checked, text, font)
// and hands the user's clicks and typing back to the control, whose handlers do the rest. Below
// the progress frame the window shows the backup log as it is written and the progress of a long
// copy; both only watch the run.
//
// Every widget carries its control's name as its object name (chkIncludeMessages, cmdBackup,
// ViewLog, ...), so that tests and tools find them.

#include <QMainWindow>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "ravenhold/ui/controls.h"

class QAbstractButton;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace ravenhold {

class frmMain;
class RunMonitor;
namespace ui {
class UiPort;
}

class MainWindowView : public QMainWindow {
public:
    MainWindowView(frmMain& model, ui::UiPort& ui, QWidget* parent = nullptr);
    ~MainWindowView() override;

    // Runs when the program ended inside one of the window's commands and the exit hook came back
    // with ProgramEnded (tests); the executable's hook ends the process and never comes back.
    std::function<void(int exitCode)> onProgramEnded;
    // Runs once, after the window has painted itself for the first time.
    std::function<void()> onFirstPaint;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs a command of the model; the program ending inside it, or a failure that no handler
    // took, never leaves through Qt's event loop.
    void command(const std::function<void()>& body);

    void watch(ui::Observable& observable, std::function<void()> update);
    void bindControl(ui::Control& control, QWidget* widget);
    QCheckBox* checkBox(ui::CheckBox& model, QWidget* parent, bool withCaption = true);
    QPushButton* button(ui::Button& model, QWidget* parent);
    QLineEdit* textBox(ui::TextBox& model, QWidget* parent);
    QLabel* label(ui::Label& model, QWidget* parent);
    QGroupBox* frame(ui::Frame& model, QWidget* parent);
    void buildMenus();
    QWidget* buildRunView(QWidget* parent);
    void showRunMonitor();
    void scrollLogToEnd();

    frmMain& model_;
    ui::UiPort& ui_;
    std::vector<std::pair<ui::Observable*, int>> observers_;

    QPlainTextEdit* logView_ = nullptr;
    QProgressBar* copyBar_ = nullptr;
    QLabel* copyText_ = nullptr;
    std::size_t linesShown_ = 0;
    bool followLog_ = true;
    bool scrollPending_ = false;
    std::chrono::steady_clock::time_point lastCopyPaint_{};
    bool painted_ = false;
    // The focus was taken off a control that the model disabled and waits on the window.
    bool focusParked_ = false;
};

} // namespace ravenhold
