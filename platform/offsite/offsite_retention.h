#pragma once
// The retention of a computer's off-site snapshots, decided here rather than by restic's own policy:
// restic treats every snapshot alike, so a run whose database backup failed would push the day's good
// snapshot out of its daily slot. A snapshot's error count is its tag "errors=N" (the error lines of
// the run it copies); a snapshot without that tag, or with a count that cannot be read, counts as one
// with errors.
//
// What is kept:
//   - the newest snapshot without errors, always;
//   - the newest snapshot of all (the latest state of the host's files, even when its run had errors);
//   - the daily, weekly (ISO week) and monthly slots, as many of each as the rules say: the newest
//     periods that have a snapshot, each holding its newest snapshot without errors, or, when the
//     period has none without errors, its newest snapshot.
// The periods are those of the time restic recorded (its own date, whatever its UTC offset). All
// rules 0: everything is kept.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/offsite/offsite_store.h"

namespace platform {

struct OffsiteRetentionRules {
    int daily = 0;
    int weekly = 0;
    int monthly = 0;
};

struct OffsiteRetentionPlan {
    std::vector<OffsiteSnapshot> keep;   // oldest first
    std::vector<OffsiteSnapshot> remove; // oldest first
    std::string newestWithoutErrors;     // its short id; empty when every snapshot has errors
    std::size_t keptWithErrors = 0;      // of `keep`, the snapshots with errors
};

// The error count of a snapshot from its tags; -1 when it has none that can be read.
long offsiteErrorCount(const OffsiteSnapshot& snapshot);

// Decides which of `snapshots` (one computer's, in any order) stay. Never fails; a snapshot whose
// time cannot be read fills no slot (it is kept only as the newest without errors, when it is).
OffsiteRetentionPlan planOffsiteRetention(const std::vector<OffsiteSnapshot>& snapshots,
                                          const OffsiteRetentionRules& rules);

} // namespace platform
