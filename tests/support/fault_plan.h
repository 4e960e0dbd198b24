#pragma once
// The plan of the fault injector: which calls of the platform facilities fail, and how ("fail call N
// of operation M, for paths matching P, with error E, once or from then on"), and the record of every
// call that passed through the injecting wrappers (one header per facility: faulty_*.h). Since every
// call is counted, a test can also fail the k-th call of a whole run.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/paths.h"

namespace testing_support {

// What a failing call does.
enum class Effect {
    Pass,   // (no fault) the call goes on to the facility
    Raise,  // raises the fault's error
    Refuse, // is not passed on and gives its negative answer: false, "no value", WaitResult::Failed
    Skip,   // is not passed on and reports success (for calls without a result or with a bool one)
};

struct Fault {
    std::string operation = "*"; // the facility's method name ("listFolder", "start"); "*" for all
    std::string path = "*";      // Windows wildcard, without regard to case, on either path of the call
    long number = platform::kDeviceIOError;
    std::string description{}; // empty: the number's standard description
    int fromCall = 1;          // the first matching call that fails (1: the first)
    bool once = false;         // that call only, else it and every later matching call
    Effect effect = Effect::Raise;
    int matched = 0; // matching calls seen
    int hits = 0;    // calls made to fail
};

// A fault that no call matches (no Windows path holds "<" or ">"): the row of a table of faults in
// which nothing fails.
inline Fault noFault() {
    return Fault{.operation = "*", .path = "<no call>"};
}

// One call that passed through an injecting wrapper. `path` is the file or folder, the registry key
// (with "\name" for a value), or the command line; `second` the destination of a copy or move, the
// window style of a start, the priority class asked for.
struct Call {
    std::string operation;
    std::string path;
    std::string second;
    bool operator==(const Call&) const = default;
};

// An operation of an injecting wrapper, and whether a refused call of it has an answer of its own
// ("no", nothing found, a failed wait) rather than only failing or being skipped.
struct FaultOperation {
    std::string_view name;
    bool canRefuse;
};

// Every operation the injecting wrappers note, by the names their headers give.
std::span<const FaultOperation> faultOperations();
// The operation named so, or null.
const FaultOperation* findFaultOperation(std::string_view name);

class FaultPlan {
public:
    // Adds a fault; the reference stays valid for the plan's life (its counters can be read). Throws
    // std::invalid_argument for an operation that no wrapper has (a misspelt name would otherwise
    // never fire), and for Effect::Refuse on "*" or on an operation whose calls have no negative
    // answer (use Effect::Skip or Effect::Raise there).
    Fault& fail(Fault fault) {
        checkFault(fault);
        return *faults_.emplace_back(std::make_unique<Fault>(std::move(fault)));
    }

    // Notes a call and decides it: raises, or says what the wrapper does with it.
    Effect enter(std::string_view operation, std::string_view path, std::string_view second = {}) {
        const Fault* f = match(operation, path, second);
        if (f == nullptr) {
            return Effect::Pass;
        }
        if (f->effect != Effect::Raise) {
            return f->effect;
        }
        if (f->description.empty()) {
            platform::raise(f->number);
        }
        platform::raise(f->number, f->description);
    }

    // Notes a call and returns the fault that makes it fail, or null: for facilities whose calls
    // answer with a status code instead of raising (the fault's number is the code).
    // A wrapper that notes an operation missing from faultOperations() ends the test program: no
    // fault could ever name it.
    const Fault* match(std::string_view operation, std::string_view path, std::string_view second = {}) {
        checkOperation(operation);
        calls_.push_back({std::string(operation), std::string(path), std::string(second)});
        for (const auto& f : faults_) {
            if (f->operation != "*" && f->operation != operation) {
                continue;
            }
            if (!platform::Paths::matchesWildcard(path, f->path) &&
                (second.empty() || !platform::Paths::matchesWildcard(second, f->path))) {
                continue;
            }
            const int n = ++f->matched;
            if (n < f->fromCall || (f->once && n != f->fromCall)) {
                continue;
            }
            ++f->hits;
            return f.get();
        }
        return nullptr;
    }

    // Every call noted, in order, or those of one operation.
    const std::vector<Call>& calls() const { return calls_; }
    std::vector<Call> calls(std::string_view operation) const {
        std::vector<Call> out;
        for (const auto& c : calls_) {
            if (c.operation == operation) {
                out.push_back(c);
            }
        }
        return out;
    }
    std::size_t count(std::string_view operation) const { return calls(operation).size(); }
    // The paths (command lines, keys) of one operation's calls.
    std::vector<std::string> paths(std::string_view operation) const {
        std::vector<std::string> out;
        for (const auto& c : calls(operation)) {
            out.push_back(c.path);
        }
        return out;
    }

private:
    static void checkFault(const Fault& fault);
    static void checkOperation(std::string_view operation);

    std::vector<std::unique_ptr<Fault>> faults_;
    std::vector<Call> calls_;
};

// Whether a decided call goes on to the facility.
inline bool passOn(Effect e) {
    return e == Effect::Pass;
}

// The same for a call that has no negative answer: a refused one raises 57 all the same, a skipped
// one does not go on (and reports success).
inline bool passOnOrRaise(Effect e) {
    if (e == Effect::Refuse) {
        platform::raise(platform::kDeviceIOError);
    }
    return e == Effect::Pass;
}

} // namespace testing_support
