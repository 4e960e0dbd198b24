/*
 * Wraps platform::Processes: starting a program lets errors through to the caller, while waiting
 * turns a raised platform::Error into false, just like WaitResult::Failed.
 */
#include "ravenhold/common/external_program.h"

#include "platform/core/error.h"

namespace ravenhold {

std::uint32_t StartProgram(platform::Processes& processes, std::string_view commandLine, int windowStyle) {
    return processes.start(commandLine, windowStyle);
}

bool WaitForProgramExit(platform::Processes& processes, std::uint32_t processId, std::int32_t timeoutMs) {
    try {
        return processes.wait(processId, timeoutMs) != platform::WaitResult::Failed;
    } catch (const platform::Error&) {
        return false;
    }
}

} // namespace ravenhold
