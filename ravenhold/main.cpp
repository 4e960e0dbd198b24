// Ravenhold.exe. Starting the program loads the main window, whose load handler does the whole
// start-up; with the switch "Silent" the backup runs at once inside it and ends the program. The
// unattended run needs no display and never starts Qt: its user-interface port writes message
// boxes to the application event log. Without "Silent" the main window is shown. "/Verify" and
// "/Restore" run their commands instead, without a window (backup/restore/tool_commands.h).
//
// Exit codes: 0 the run finished without an error line, 1 it finished with error lines, 2 it was
// refused or could not start (a machine directory that cannot be opened included).

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/machine_config.h"
#include "platform/machine.h"
#include "platform/process/processes.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/backup/mainwindow/qt/interactive.h"
#include "ravenhold/backup/restore/qt/restore_confirm_view.h"
#include "ravenhold/backup/restore/tool_commands.h"
#include "ravenhold/program.h"
#include "ravenhold/startup/command_line.h"
#include "ravenhold/ui/headless_ui.h"

int main(int argc, char** argv) {
    using namespace ravenhold;
    try {
        std::unique_ptr<platform::Machine> machine = platform::Machine::fromEnvironment();
        const std::string commandLine = platform::CommandLine::current(argc, argv);
        const std::string arguments = platform::CommandLine::arguments(commandLine);

        // Verify and restore: commands of their own, without a window.
        std::vector<std::string> words = platform::CommandLine::split(commandLine);
        if (!words.empty()) {
            words.erase(words.begin());
        }
        // An interactive restore asks in its confirmation window, where there is a display.
        const RestoreConfirmation confirm = [&](const std::string& folder,
                                                const std::vector<std::string>& actions) {
            return !missingDisplay() && ConfirmRestoreInWindow(folder, actions, argc, argv);
        };
        if (const std::optional<int> code = RunToolCommand(*machine, words, std::cout, std::cerr, confirm)) {
            return *code;
        }

        // The mode decides the user-interface port before anything is shown; start-up reads the
        // same switch again into SilentMode.
        // Interactive: the main window (Qt starts only there); returns only when no window can be
        // shown.
        if (!CommandLineHas(arguments, kSwitchSilent)) {
            InteractiveOptions options;
            options.exeName = platform::runningProgramBaseName();
            return RunMainWindow(*machine, arguments, argc, argv, options);
        }

        ui::HeadlessUi ui(machine->eventLog(), kProgramName);
        // ExitProgram has closed the log and saved the options before it ends the process here.
        Program program(
            *machine, ui, arguments,
            [](int code) {
                std::fflush(nullptr);
                std::_Exit(code);
            },
            platform::runningProgramBaseName());
        program.mainWindow().Form_Load();
        // Start-up and the run end the program themselves; reaching this point means neither did.
        program.mainWindow().ExitProgram();
    } catch (const platform::MachineError& e) {
        std::cerr << "Ravenhold: " << e.what() << "\n";
        return kExitRefused;
    } catch (const std::exception& e) {
        std::cerr << "Ravenhold: " << e.what() << "\n";
        return kExitRefused;
    }
}
