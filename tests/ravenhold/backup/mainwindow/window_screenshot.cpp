// window-screenshot OUT.png: opens the main window on the machine named by RAVENHOLD_MACHINE (its
// program folder C:\Program Files\Tarnwick\Ravenhold, as the demo machine has it), runs
// "Backup Now", answers the notices with OK and the closing message with Cancel, and saves a
// picture of the window as it stands after the run. The saved options are not touched. Meant to
// run under Xvfb (QT_QPA_PLATFORM=xcb) for the picture in the README.

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/machine.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/backup/mainwindow/qt/main_window_view.h"
#include "ravenhold/program.h"
#include "ravenhold/ui/qt/qt_ui.h"

namespace {

void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: window-screenshot OUT.png\n";
        return 2;
    }
    const std::string out = argv[1];
    QApplication app(argc, argv);
    try {
        const auto probe = platform::Machine::fromEnvironment();
        const auto programHost = probe->paths().toHost("C:\\Program Files\\Tarnwick\\Ravenhold");
        const auto machine = platform::Machine::open(probe->config().directory, programHost);

        ravenhold::ui::QtUi ui(machine->paths());
        ravenhold::Program program(*machine, ui, "", [](int code) { throw ravenhold::ProgramEnded{code}; });
        ravenhold::frmMain& window = program.mainWindow();
        ravenhold::MainWindowView view(window, ui);
        ui.setMainWindow(&view);

        // The person at the screen: OK to the notices, Cancel to the closing message.
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                QAbstractButton* cancel = box->button(QMessageBox::Cancel);
                (cancel != nullptr ? cancel : box->buttons().constFirst())->click();
            }
        });
        answerer.start(50);

        window.Form_Load();
        view.show();
        settle(300);
        window.cmdBackup.click();
        settle(500);
        if (!view.grab().save(QString::fromStdString(out))) {
            std::cerr << "window-screenshot: cannot write " << out << "\n";
            return 1;
        }
    } catch (const ravenhold::ProgramEnded& end) {
        std::cerr << "window-screenshot: the program ended with exit code " << end.exitCode << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "window-screenshot: " << e.what() << "\n";
        return 2;
    }
    std::fflush(nullptr);
    std::_Exit(0); // without ExitProgram: the saved options stay as they were
}
