/*
 * Takes the machine-wide run lock and reduces the outcome to whether the run may start.
 */
#include "ravenhold/common/machine_run_lock.h"

#include <string>

#include "platform/core/error.h"
#include "platform/machine.h"
#include "ravenhold/common/attempt.h"

namespace ravenhold {

bool TakeMachineRunLock(platform::Machine& machine, platform::RunLockMode mode, std::string_view purpose,
                        std::unique_ptr<platform::RunLock>& lock, platform::RunLockHolder& holder) {
    std::string now;
    // A clock or format failure leaves the stamp empty and does not keep the lock from being
    // taken.
    AttemptQuietly([&] { now = machine.formats().generalDate(machine.clock().localNow()); });
    try {
        lock = platform::RunLock::tryTake(machine.directory(), now, holder, mode, purpose);
    } catch (const platform::Error&) {
        return true;
    }
    return lock != nullptr;
}

} // namespace ravenhold
