#pragma once
// The POSIX realisation of Processes::startHost (see processes.h).

#include <memory>

#include "platform/process/processes.h"

namespace platform {

std::unique_ptr<HostProcess> startHostProcess(const HostCommand& command);

} // namespace platform
