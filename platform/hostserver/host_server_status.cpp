/*
 * Turns the text of the host state setting into its number, asking the configuration again on each
 * call, so no state is cached here.
 */
#include "platform/hostserver/host_server_status.h"

#include "platform/core/error.h"
#include "platform/core/text.h"

namespace platform {

std::int32_t HostServerStatus::state() const {
    const std::string text = config_.ini.get("host", "state", "stopped");
    if (equalsNoCase(text, "running")) {
        return kHostServerRunning;
    }
    if (equalsNoCase(text, "stopped")) {
        return kHostServerStopped;
    }
    raise(kInvalidProcedureCall, "machine.ini [host] state must be running or stopped, not \"" + text + "\"");
}

} // namespace platform
