// Which off-site snapshots the retention keeps: snapshots without errors before others in every slot,
// the newest without errors always, and months of daily runs whose databases fail now and then.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/offsite/offsite_retention.h"

namespace {

using platform::OffsiteRetentionPlan;
using platform::OffsiteRetentionRules;
using platform::OffsiteSnapshot;
using platform::planOffsiteRetention;

// A snapshot with the id `id` made at `time` whose tag "errors=" holds `errors` (nullptr: no such tag).
OffsiteSnapshot snapshot(const std::string& id, const std::string& time, const char* errors) {
    OffsiteSnapshot s;
    s.id = id + "0000000000";
    s.shortId = id;
    s.time = time;
    s.tags = {"ravenhold", "version=4.0(4.291)"};
    if (errors != nullptr) {
        s.tags.push_back(std::string("errors=") + errors);
    }
    return s;
}

std::vector<std::string> ids(const std::vector<OffsiteSnapshot>& snapshots) {
    std::vector<std::string> out;
    for (const OffsiteSnapshot& s : snapshots) {
        out.push_back(s.shortId);
    }
    return out;
}

TEST(OffsiteRetentionTest, KeepsWhatTheRulesSay) {
    struct Case {
        const char* name;
        std::vector<OffsiteSnapshot> snapshots;
        OffsiteRetentionRules rules;
        std::vector<std::string> keep; // oldest first
        std::string newestWithoutErrors;
    };
    const Case cases[] = {
        {"no rule: everything stays",
         {snapshot("a", "2026-01-01T02:00:00Z", "0"), snapshot("b", "2026-01-01T03:00:00Z", "0")},
         {},
         {"a", "b"},
         "b"},
        {"a later run of the day with errors displaces nothing; the one between goes",
         {snapshot("morning", "2026-01-05T02:00:00+01:00", "0"),
          snapshot("noon", "2026-01-05T12:00:00+01:00", "4"),
          snapshot("evening", "2026-01-05T18:00:00+01:00", "4")},
         {1, 0, 0},
         {"morning", "evening"},
         "morning"},
        {"a later run of the day without errors takes the day's slot",
         {snapshot("morning", "2026-01-05T02:00:00+01:00", "0"),
          snapshot("evening", "2026-01-05T18:00:00+01:00", "0")},
         {1, 0, 0},
         {"evening"},
         "evening"},
        {"no count, or one that cannot be read, is a snapshot with errors",
         {snapshot("good", "2026-01-05T02:00:00Z", "0"),
          snapshot("untagged", "2026-01-06T02:00:00Z", nullptr),
          snapshot("garbled", "2026-01-07T02:00:00Z", "0x"), snapshot("last", "2026-01-08T02:00:00Z", "1")},
         {0, 1, 0},
         {"good", "last"},
         "good"},
        {"only runs with errors: the slots take the newest of each period",
         {snapshot("d1a", "2026-01-01T02:00:00Z", "2"), snapshot("d1b", "2026-01-01T14:00:00Z", "1"),
          snapshot("d2", "2026-01-02T02:00:00Z", "3")},
         {2, 0, 0},
         {"d1b", "d2"},
         ""},
        {"weeks are ISO weeks: 29 December and 1 January share one",
         {snapshot("mon29", "2025-12-29T02:00:00Z", "0"), snapshot("thu1", "2026-01-01T02:00:00Z", "0"),
          snapshot("mon5", "2026-01-05T02:00:00Z", "0")},
         {0, 2, 0},
         {"thu1", "mon5"},
         "mon5"},
        {"the order is the instant, the day the date restic recorded",
         {snapshot("early", "2026-01-02T01:00:00+01:00", "0"),
          snapshot("late", "2026-01-01T23:30:00-05:00", "0")},
         {1, 0, 0},
         {"late"},
         "late"},
        {"a time that cannot be read fills no slot",
         {snapshot("odd", "yesterday", "0"), snapshot("d1", "2026-01-01T02:00:00.5Z", "0"),
          snapshot("d2", "2026-01-02T02:00:00.25Z", "0")},
         {5, 0, 0},
         {"d1", "d2"},
         "d2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OffsiteRetentionPlan plan = planOffsiteRetention(c.snapshots, c.rules);
        EXPECT_EQ(ids(plan.keep), c.keep);
        EXPECT_EQ(plan.keep.size() + plan.remove.size(), c.snapshots.size());
        EXPECT_EQ(plan.newestWithoutErrors, c.newestWithoutErrors);
    }
}

// 90 days of runs with the retention applied after each, as the program does: a good run at 02:00
// every day and a run at 14:00 with the SQL service stopped; from 16 to 22 February (one ISO week)
// and from 26 March on the morning runs fail too.
TEST(OffsiteRetentionTest, NinetyDaysWithFailingDatabasesKeepTheGoodSnapshots) {
    using namespace std::chrono;
    const sys_days first = 2026y / January / 1;
    const auto failingMorning = [](sys_days day) {
        const year_month_day d(day);
        return (d.month() == February && d.day() >= 16d && d.day() <= 22d) ||
               (d.month() == March && d.day() >= 26d);
    };
    const auto label = [](sys_days day, int hour) {
        const year_month_day d(day);
        char text[16];
        std::snprintf(text, sizeof text, "%02u%02u-%02d", static_cast<unsigned>(d.month()),
                      static_cast<unsigned>(d.day()), hour);
        return std::string(text);
    };
    const auto timeOf = [](sys_days day, int hour) {
        const year_month_day d(day);
        char text[40];
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:00:00.123456789+01:00",
                      static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                      static_cast<unsigned>(d.day()), hour);
        return std::string(text);
    };
    struct Checkpoint {
        sys_days day;
        std::vector<std::string> keep;
    };
    const std::vector<Checkpoint> checkpoints = {
        // The failing week: its days hold their afternoon runs, the weeks and months before their
        // last good ones.
        {2026y / February / 22,
         {"0131-02", "0201-02", "0208-02", "0215-02", "0216-14", "0217-14", "0218-14", "0219-14", "0220-14",
          "0221-14", "0222-14"}},
        {2026y / March / 31,
         {"0131-02", "0228-02", "0315-02", "0322-02", "0325-02", "0326-14", "0327-14", "0328-14", "0329-14",
          "0330-14", "0331-14"}},
    };

    std::vector<OffsiteSnapshot> repository;
    std::string newestGood;
    std::size_t checked = 0;
    for (sys_days day = first; day <= 2026y / March / 31; day += days(1)) {
        for (const int hour : {2, 14}) {
            const bool errors = hour == 14 || failingMorning(day);
            repository.push_back(snapshot(label(day, hour), timeOf(day, hour), errors ? "4" : "0"));
            newestGood = errors ? newestGood : label(day, hour);
            const OffsiteRetentionPlan plan = planOffsiteRetention(repository, {7, 4, 12});
            repository = plan.keep;
            // The newest good run is never lost.
            EXPECT_EQ(plan.newestWithoutErrors, newestGood) << label(day, hour);
        }
        for (const Checkpoint& checkpoint : checkpoints) {
            if (checkpoint.day == day) {
                SCOPED_TRACE(label(day, 14));
                EXPECT_EQ(ids(repository), checkpoint.keep);
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, checkpoints.size());
    // One good snapshot for each slot that had one: the week and the month of the last good run
    // share theirs.
    EXPECT_EQ(std::count_if(repository.begin(), repository.end(),
                            [](const OffsiteSnapshot& s) { return platform::offsiteErrorCount(s) == 0; }),
              5);
}

} // namespace
