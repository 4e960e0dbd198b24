#pragma once
// The security primitives return HRESULTs and hand their results through out-parameters, as the
// Windows security and COM functions that the rights tool calls do; the codes are those of
// platform/core/status.h.

#include "platform/core/status.h"

namespace platform::security {
using namespace platform::status;
} // namespace platform::security
