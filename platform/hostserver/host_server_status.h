#pragma once
// The host server's status object: reports the state of the Kovra host server on this machine as
// a number, 32 while the server runs.
//
// On the machine the state is a setting of machine.ini, like the state of the SQL Server:
//
//   [host]
//   state = running   ; or stopped
//
// An administrator stops or starts the modelled host by editing that line; provisioners and tests
// write it the same way. A machine whose machine.ini records no state has no running host server
// (nothing is installed, or it has never been started), so the default is stopped.
//
// Threads: it only reads and may be used by several threads at once. The MachineConfig given to the
// constructor must outlive it.

#include <cstdint>

#include "platform/core/machine_config.h"

namespace platform {

// The states the object reports.
inline constexpr std::int32_t kHostServerStopped = 0;
inline constexpr std::int32_t kHostServerRunning = 32;

class HostServerStatus {
public:
    // `config` must outlive the object.
    explicit HostServerStatus(const MachineConfig& config) : config_(config) {}

    // kHostServerRunning for "running", kHostServerStopped for "stopped" or no setting (any letter
    // case). Any other text raises platform::Error 5 whose description names the setting and the
    // text, so that a mistyped state is reported rather than taken for either state.
    std::int32_t state() const;

private:
    const MachineConfig& config_;
};

} // namespace platform
