#pragma once
// What the program does not have yet, in one place, so that nothing unbuilt looks done: a menu
// command listed here says so in a message box. Each entry leaves this list when its part of the
// program is built.

namespace ravenhold {

// " is not available in this version of the program"
inline constexpr const char* kNotAvailable = " is not available in this version of the program";

// Menu commands not built yet, by control name.
inline constexpr const char* kMenusNotBuilt[] = {"Help", "About", "mnuCheckForUpdatedVersion"};

} // namespace ravenhold
