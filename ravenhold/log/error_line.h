#pragma once
// The common error line: how most procedures of the program describe a statement that failed
// under their guard (ravenhold/common/attempt.h) before going on with the next one.
//
//   "(error):" + number + " (" + description + ") in procedure " + name + " of Module " + module
//
// Such lines reach the backup log (stamped) or a message box, as each procedure says; every one that
// reaches the log counts as an error of the run because it contains "(error)".

#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "ravenhold/common/attempt.h"

namespace ravenhold {

enum class OwnerKind { Form, Module };

// prefix + number + " (" + description + ") in procedure " + procedure + " of Form|Module " + owner.
std::string CommonErrorLine(std::string_view prefix, const platform::Error& error, std::string_view procedure,
                            OwnerKind kind, std::string_view owner);

} // namespace ravenhold
