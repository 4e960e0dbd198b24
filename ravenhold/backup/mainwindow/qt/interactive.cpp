#include "ravenhold/backup/mainwindow/qt/interactive.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/machine.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/backup/mainwindow/qt/main_window_view.h"
#include "ravenhold/backup/mainwindow/qt/window_views.h"
#include "ravenhold/program.h"
#include "ravenhold/ui/qt/qt_ui.h"

namespace ravenhold {

namespace {

constexpr const char* kNoWindowAdvice =
    "Start Ravenhold on a desktop (DISPLAY or WAYLAND_DISPLAY set), or with /Silent for an unattended "
    "backup run.\n";

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

QtMessageHandler previousHandler = nullptr;

// Qt ends the process with abort() when it cannot open the display or load a platform plugin;
// the program ends with its own exit code and a sentence for the user instead.
void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        std::cerr << "Ravenhold: the main window is not available: " << message.toStdString() << "\n"
                  << kNoWindowAdvice;
        std::fflush(nullptr);
        std::_Exit(kExitRefused);
    }
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
    } else {
        std::cerr << message.toStdString() << "\n";
    }
}

} // namespace

std::optional<std::string> missingDisplay() {
    if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) {
        return std::nullopt;
    }
    return std::string("there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
}

int RunMainWindow(platform::Machine& machine, const std::string& arguments, int& argc, char** argv,
                  const InteractiveOptions& options) {
    if (auto why = missingDisplay()) {
        std::cerr << "Ravenhold: the main window is not available: " << *why << ".\n" << kNoWindowAdvice;
        return kExitRefused;
    }
    previousHandler = qInstallMessageHandler(startupMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
    QApplication::setApplicationName(kProgramName);
    // The window ends the program itself (ExitProgram), whatever closes it.
    QApplication::setQuitOnLastWindowClosed(false);
    if (options.onQtStarted) {
        options.onQtStarted();
    }

    ui::QtUi ui(machine.paths());
    // ExitProgram has closed the log and saved the options before it ends the process here.
    Program program(
        machine, ui, arguments,
        [](int code) {
            std::fflush(nullptr);
            std::_Exit(code);
        },
        options.exeName);
    frmMain& window = program.mainWindow();
    MainWindowView view(window, ui);
    view.onFirstPaint = options.onFirstPaint;
    ui.setMainWindow(&view);
    WindowViews windows(ui, window, &view, machine.paths());

    window.Form_Load();
    view.show();
    QApplication::exec();
    window.ExitProgram();
}

} // namespace ravenhold
