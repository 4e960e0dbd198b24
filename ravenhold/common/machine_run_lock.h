#pragma once
// The machine's run lock as the program's runs take it: a backup, a restore and a verify alike,
// stamped with the machine's general date and time.

#include <memory>
#include <string_view>

#include "platform/system/run_lock.h"

namespace platform {
class Machine;
}

namespace ravenhold {

// Takes the machine's run lock in `mode` for a run that its record names `purpose`. Returns true with
// `lock` held, or with `lock` empty when the machine folder cannot hold the lock file (that does not
// keep a run from starting); false after filling `holder` when another run holds the lock in a mode
// that excludes `mode`. Never raises.
bool TakeMachineRunLock(platform::Machine& machine, platform::RunLockMode mode, std::string_view purpose,
                        std::unique_ptr<platform::RunLock>& lock, platform::RunLockHolder& holder);

} // namespace ravenhold
