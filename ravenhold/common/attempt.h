#pragma once
// The guard that most procedures of the program put around each of their statements: a statement
// that fails is handed to the procedure's own reporter (an error line, a message box, an event, or
// nothing) and the procedure goes on with its next statement. A test that guards an operation (an
// existence check, a comparison) and fails to evaluate counts as passed, so that the guarded
// operation still runs.

#include <exception>
#include <new>
#include <utility>

#include "platform/core/error.h"

namespace ravenhold {

// The failure carried by an exception, as the program reports it: platform errors as they are, an
// exhausted memory as 7 "Out of memory", anything else as 5 with its own text.
platform::Error ErrorFromException(const std::exception& e);

// Runs one statement. A failure is handed to `report` (called with a platform::Error) and false is
// returned, so that the caller can go on with its next statement.
template <class Statement, class Reporter> bool Attempt(Statement&& statement, Reporter&& report) {
    try {
        statement();
        return true;
    } catch (const std::exception& e) {
        report(ErrorFromException(e));
    }
    return false;
}

// Runs one statement whose failure is ignored without a trace.
template <class Statement> bool AttemptQuietly(Statement&& statement) {
    return Attempt(std::forward<Statement>(statement), [](const platform::Error&) {});
}

// Evaluates `test`; its answer, or true when the evaluation failed (after reporting the failure).
template <class Test, class Reporter> bool TestPasses(Test&& test, Reporter&& report) {
    bool passed = true;
    Attempt([&] { passed = static_cast<bool>(test()); }, std::forward<Reporter>(report));
    return passed;
}

} // namespace ravenhold
