#pragma once
// The interactive program: Qt is started only here, so that an unattended run needs neither a
// display nor a Qt platform plugin. Without a display the program says so and ends with exit
// code 2 instead of letting Qt abort it.

#include <functional>
#include <optional>
#include <string>

namespace platform {
class Machine;
}

namespace ravenhold {

// Hooks for benchmarks and tools that drive the real start.
struct InteractiveOptions {
    // Runs once Qt has started, before start-up (a stand-in for the user can be set up here).
    std::function<void()> onQtStarted;
    // Runs once the main window has painted itself for the first time.
    std::function<void()> onFirstPaint;
    // The program file's name without extension; empty: the name the program ships under.
    std::string exeName;
};

// Why no window can be shown here, judged from the environment before Qt is started: nullopt when
// a display (or a Qt platform chosen by QT_QPA_PLATFORM) is there to try.
std::optional<std::string> missingDisplay();

// Starts Qt, loads the main window (the whole start-up, which may end the program), shows it and
// runs the event loop until the program ends through ExitProgram. `arguments` is the command-line
// text after the program's name. Returns only when the window cannot be shown: exit code 2.
int RunMainWindow(platform::Machine& machine, const std::string& arguments, int& argc, char** argv,
                  const InteractiveOptions& options = {});

} // namespace ravenhold
