/*
 * Holds the fixed list of operations that a fault may name, and the two checks built on it.
 * FaultPlan::fail runs checkFault before it stores a fault, so a rejected one leaves the plan as
 * it was. FaultPlan::match runs checkOperation before it notes a call, so a name used by a wrapper
 * has to be added to the list first. A bad fault throws, while an unlisted call ends the process.
 */
#include "tests/support/fault_plan.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {

namespace {

// Every operation of the injecting wrappers (faulty_*.h). canRefuse: a refused call answers "no" in
// the facility's own terms (false, nothing found, a failed wait, a missing program); the others can
// only fail (Raise) or be left out (Skip).
constexpr std::array kOperations = {
    // Files, and an opened file.
    FaultOperation{"fileExists", true},
    FaultOperation{"folderExists", true},
    FaultOperation{"listFolder", true},
    FaultOperation{"copyFile", false},
    FaultOperation{"deleteFile", false},
    FaultOperation{"createFolder", false},
    FaultOperation{"deleteFolder", false},
    FaultOperation{"copyFolder", false},
    FaultOperation{"attributes", false},
    FaultOperation{"setAttributes", false},
    FaultOperation{"modificationTime", false},
    FaultOperation{"fileSize", false},
    FaultOperation{"move", false},
    FaultOperation{"replaceFile", false},
    FaultOperation{"open", false},
    FaultOperation{"write", false},
    FaultOperation{"read", true},
    FaultOperation{"flush", false},
    FaultOperation{"close", false},
    // Registry.
    FaultOperation{"keyExists", true},
    FaultOperation{"createKey", false},
    FaultOperation{"deleteKey", false},
    FaultOperation{"subKeys", true},
    FaultOperation{"values", true},
    FaultOperation{"value", true},
    FaultOperation{"setValue", false},
    FaultOperation{"deleteValue", false},
    FaultOperation{"update", false},
    // Processes.
    FaultOperation{"start", false},
    FaultOperation{"wait", true},
    FaultOperation{"exitCode", true},
    FaultOperation{"setPriorityClass", true},
    FaultOperation{"startHost", true},
    // Event log.
    FaultOperation{"report", false},
    // SQL server.
    FaultOperation{"openConnection", false},
    FaultOperation{"connect", false},
    FaultOperation{"execute", false},
    FaultOperation{"backupDatabase", false},
    // Directory (status codes: a failing call answers with the fault's number).
    FaultOperation{"dsGetDcName", false},
    FaultOperation{"dsBind", false},
    FaultOperation{"getObject", false},
    FaultOperation{"getNamedSecurityInfo", false},
    FaultOperation{"runningAccountToken", false},
    // Certificate stores.
    FaultOperation{"certificates", true},
    FaultOperation{"isValid", true},
    FaultOperation{"exportPkcs12", true},
    FaultOperation{"backupPassword", true},
    // Task scheduler.
    FaultOperation{"tasks", false},
    FaultOperation{"task", false},
    FaultOperation{"add", false},
    FaultOperation{"modify", false},
    FaultOperation{"remove", false},
    // Profile writer.
    FaultOperation{"writeString", true},
    // Local databases.
    FaultOperation{"openTable", false},
    FaultOperation{"addRow", false},
    FaultOperation{"closeTable", false},
};

} // namespace

// The span views the constant array itself, so it stays valid for the whole run.
std::span<const FaultOperation> faultOperations() {
    return kOperations;
}

// The comparison is exact and respects letter case, so "CopyFile" does not find "copyFile". The
// result points into the constant array, so callers may keep it and must not free it.
const FaultOperation* findFaultOperation(std::string_view name) {
    const auto it = std::find_if(kOperations.begin(), kOperations.end(),
                                 [&](const FaultOperation& o) { return o.name == name; });
    return it == kOperations.end() ? nullptr : &*it;
}

void FaultPlan::checkFault(const Fault& fault) {
    // "*" is no entry of the list, so it has to be handled before the lookup, which would reject
    // it as unknown.
    if (fault.operation == "*") {
        if (fault.effect == Effect::Refuse) {
            throw std::invalid_argument(
                "a fault on every operation cannot refuse: most calls have no negative "
                "answer (use Raise or Skip)");
        }
        return;
    }
    const FaultOperation* operation = findFaultOperation(fault.operation);
    if (operation == nullptr) {
        throw std::invalid_argument("no injecting wrapper has an operation named \"" + fault.operation +
                                    "\"");
    }
    // Only Refuse depends on the operation. With "copyFile" (canRefuse false) it throws, with
    // "wait" (canRefuse true) it passes, and Raise or Skip is accepted for both.
    if (fault.effect == Effect::Refuse && !operation->canRefuse) {
        throw std::invalid_argument("\"" + fault.operation +
                                    "\" has no negative answer to refuse with (use Raise or Skip)");
    }
}

// Aborts rather than throws, because the code under test could catch an exception and take it for
// an injected failure.
void FaultPlan::checkOperation(std::string_view operation) {
    if (findFaultOperation(operation) == nullptr) {
        // A string_view need not end in a null character, so the length is passed along with the
        // pointer; "%.*s" takes that length as an int.
        std::fprintf(stderr,
                     "fault injection: a wrapper notes the operation \"%.*s\", which the list of "
                     "operations does not hold\n",
                     static_cast<int>(operation.size()), operation.data());
        std::abort();
    }
}

} // namespace testing_support
