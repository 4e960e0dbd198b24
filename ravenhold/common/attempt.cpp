/*
 * Turns a caught standard exception into a platform::Error, testing for the known types first and
 * otherwise keeping the exception's own text.
 */
#include "ravenhold/common/attempt.h"

namespace ravenhold {

platform::Error ErrorFromException(const std::exception& e) {
    if (const auto* error = dynamic_cast<const platform::Error*>(&e)) {
        return *error;
    }
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
        return platform::Error(platform::kOutOfMemory);
    }
    return platform::Error(platform::kInvalidProcedureCall, e.what());
}

} // namespace ravenhold
