#pragma once
// Starting an outside program for the person at a window: the text viewer with a log, the file
// manager with a folder, the browser with a home page. The person asked for it and waits to see
// it, so a program that does not come up is said in a message box instead of passing silently
// (standard error is seen by nobody at a desktop).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ravenhold/ui/ui_port.h"

namespace platform {
class Processes;
}

namespace ravenhold::ui {

// How long a program started for the user is watched. An opener that finds nothing to hand the
// target to (the desktop's xdg-open missing, no program for the file's type) ends well within it.
inline constexpr std::chrono::milliseconds kStartWatch{1000};

// Runs `start`, which starts the program through `processes` and answers its process id (raising
// platform::Error when the program cannot be started), then waits at most `watch` for the program
// to end. When `start` raises, or the program ends within the watch with an exit code other than
// 0, shows a message box (OK, exclamation icon, title `title`) with NotStartedText and answers
// false. True when the program runs on after the watch or ended with exit code 0. Never raises; a
// failing box is passed over.
bool StartForUser(UiPort& ui, platform::Processes& processes, std::string_view program,
                  std::string_view target, std::string_view title,
                  const std::function<std::uint32_t()>& start, std::chrono::milliseconds watch = kStartWatch);

// The text of that box: "The program <program> could not open <target>: <reason>."
std::string NotStartedText(std::string_view program, std::string_view target, std::string_view reason);

} // namespace ravenhold::ui
