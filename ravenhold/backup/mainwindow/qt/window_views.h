#pragma once
// The views of the windows that the main window opens: the About and scheduler windows (modal, shown
// through the user-interface port's showModal) and the help window. Installed on the Qt user-interface port
// and the main window's help module once the main window's view exists; lives as long as that view.
// While it lives, F1 in any window of the program opens the help at that window's topic.

#include <memory>

class QWidget;

namespace platform {
class Paths;
}

namespace ravenhold {

class frmMain;
class QtHelpViewer;
namespace ui {
class QtUi;
}

class HelpKey;

class WindowViews {
public:
    WindowViews(ui::QtUi& ui, frmMain& mainWindow, QWidget* mainView, const platform::Paths& paths);
    ~WindowViews();
    WindowViews(const WindowViews&) = delete;
    WindowViews& operator=(const WindowViews&) = delete;

    QtHelpViewer& helpViewer() { return *helpViewer_; }

private:
    ui::QtUi& ui_;
    frmMain& mainWindow_;
    std::unique_ptr<QtHelpViewer> helpViewer_;
    std::unique_ptr<HelpKey> helpKey_;
};

} // namespace ravenhold
