#pragma once
// Starting outside programs and waiting for them (module modCallExternalApp).

#include <cstdint>
#include <string_view>

#include "platform/process/processes.h"

namespace ravenhold {

// Starts a command line (program path or bare name, then its arguments; a path with blanks in
// double quotes) with a window style (1 normal, 2 minimised, 3 maximised, 6 minimised without
// focus) and returns the process id. Raises platform::Error when the program cannot be started
// (53 for a missing program).
std::uint32_t StartProgram(platform::Processes& processes, std::string_view commandLine, int windowStyle);

// Waits for a started process; -1 waits for ever. True when the wait ended normally (the process
// ended or the time ran out), false when the wait itself failed, for instance because the process
// had already gone. Never raises.
bool WaitForProgramExit(platform::Processes& processes, std::uint32_t processId, std::int32_t timeoutMs);

} // namespace ravenhold
