/*
 * Decides which snapshots to keep and which to remove, from their times and error tags alone; it
 * deletes nothing itself. planOffsiteRetention makes an Entry of each snapshot, sorts these newest
 * first and gathers its decisions in one keep vector in that same order. fillSlots then goes over
 * the entries once per rule and only sets marks, so the rules add up and one snapshot may serve
 * several. Periods go by a snapshot's own calendar date, the order by its instant in UTC.
 */
#include "platform/offsite/offsite_retention.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace platform {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

// A snapshot's time as restic records it (RFC 3339: "2026-01-09T09:00:00.123456789+01:00"): its
// own calendar date, and the instant for the order.
struct When {
    // The date as written, not the UTC one: 2026-01-10T00:30:00+01:00 counts for 10 January,
    // though its instant is 23:30 UTC on the 9th.
    sys_days date;
    std::int64_t utcSeconds = 0;
    std::string fraction; // the digits after the seconds, compared as written
};

// from_chars must use up exactly `count` characters, so "1:" fails for a count of 2.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) {
        return false;
    }
    const char* first = text.data() + at;
    const auto [ptr, ec] = std::from_chars(first, first + count, value);
    return ec == std::errc() && ptr == first + count;
}

std::optional<When> whenOf(std::string_view t) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // 20 is the 19 characters up to the seconds and at least a "Z"; it also keeps the fixed
    // indexes below in range.
    if (t.size() < 20 || !digits(t, 0, 4, year) || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
        !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != ' ') || !digits(t, 11, 2, hour) || t[13] != ':' ||
        !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                                          std::chrono::day(day)};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    When when;
    when.date = sys_days(ymd);
    std::size_t at = 19;
    if (at < t.size() && t[at] == '.') {
        const std::size_t end = t.find_first_not_of("0123456789", at + 1);
        when.fraction =
            std::string(t.substr(at + 1, (end == std::string_view::npos ? t.size() : end) - at - 1));
        at = end == std::string_view::npos ? t.size() : end;
    }
    int offset = 0;
    // The zone must be there and must end the text, since a time without one names no instant.
    if (at + 1 == t.size() && t[at] == 'Z') {
        offset = 0;
    } else if (int oh = 0, om = 0; at + 6 == t.size() && (t[at] == '+' || t[at] == '-') &&
                                   digits(t, at + 1, 2, oh) && t[at + 3] == ':' && digits(t, at + 4, 2, om)) {
        offset = (t[at] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    when.utcSeconds =
        when.date.time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second - offset;
    // With nine digits each, text order is number order: ".5" becomes 500000000 and sorts above
    // 123456789. Digits after the ninth are cut off.
    when.fraction.resize(9, '0');
    return when;
}

// The slot keys of a date: the day itself, its ISO week, its month.
std::int64_t dayKey(sys_days date) {
    return date.time_since_epoch().count();
}

std::int64_t weekKey(sys_days date) {
    // The ISO week belongs to the year of its Thursday.
    const unsigned fromMonday = (std::chrono::weekday(date).c_encoding() + 6) % 7;
    // fromMonday is 0 for Monday and 6 for Sunday. 1 January 2027 is a Friday; its Thursday is 31
    // December 2026, 364 days into that year, so 364 / 7 + 1 = 53 and the key is 202653.
    const sys_days thursday = date - days(fromMonday) + days(3);
    const std::chrono::year year = std::chrono::year_month_day(thursday).year();
    const auto week = (thursday - sys_days(year / std::chrono::January / 1)).count() / 7 + 1;
    return static_cast<int>(year) * 100LL + week;
}

// January 2026 gives 202601, which is a week key too; that does no harm, as keys are compared
// within one rule only.
std::int64_t monthKey(sys_days date) {
    const std::chrono::year_month_day ymd(date);
    return static_cast<int>(ymd.year()) * 100LL + static_cast<unsigned>(ymd.month());
}

struct Entry {
    // Points into the caller's list, which must outlive the entries; the plan gets copies.
    const OffsiteSnapshot* snapshot;
    std::optional<When> when;
    // True only for an error count of 0; an unknown count (-1) is not clean.
    bool clean;
    std::size_t given; // its place in the list given, for a stable order
};

// Newest first; a time that cannot be read counts as older than every other.
bool newerThan(const Entry& a, const Entry& b) {
    if (a.when.has_value() != b.when.has_value()) {
        return a.when.has_value();
    }
    if (a.when && (a.when->utcSeconds != b.when->utcSeconds || a.when->fraction != b.when->fraction)) {
        return a.when->utcSeconds != b.when->utcSeconds ? a.when->utcSeconds > b.when->utcSeconds
                                                        : a.when->fraction > b.when->fraction;
    }
    // Of equal times the later in the list counts as newer. No two entries share a place, so
    // std::sort, which is not stable, still has only one possible result.
    return a.given > b.given;
}

// Marks the slots of one rule in `keep`: the `count` newest periods, each by its best snapshot.
void fillSlots(const std::vector<Entry>& newestFirst, int count, std::int64_t (*key)(sys_days),
               std::vector<bool>& keep) {
    // A period without snapshots uses up no slot: with a count of 3 and snapshots on the 9th, 7th
    // and 2nd, all three days are filled. A count of 0 or less marks nothing.
    std::optional<std::int64_t> period;
    std::optional<std::size_t> best; // the period's choice so far
    int filled = 0;
    const auto close = [&] {
        if (best) {
            keep[*best] = true;
            ++filled;
        }
        best.reset();
    };
    for (std::size_t i = 0; i < newestFirst.size() && filled < count; ++i) {
        if (!newestFirst[i].when) {
            continue;
        }
        const std::int64_t k = key(newestFirst[i].when->date);
        // An empty period differs from every key, so the first readable entry opens one; close()
        // has no choice to mark yet.
        if (period != k) {
            close();
            if (filled == count) {
                break;
            }
            period = k;
        }
        // The newest of the period unless a snapshot without errors is found in it.
        if (!best || (newestFirst[i].clean && !newestFirst[*best].clean)) {
            // With 18:00 (errors), 12:00 and 06:00 (both clean) in one day, 12:00 replaces 18:00
            // and then stays.
            best = i;
        }
    }
    // The list ended inside a period whose choice is not marked yet.
    if (filled < count) {
        close();
    }
}

} // namespace

long offsiteErrorCount(const OffsiteSnapshot& snapshot) {
    constexpr std::string_view kPrefix = "errors=";
    for (const std::string& tag : snapshot.tags) {
        // The first tag with the prefix decides: "errors=3" gives 3, while "errors=", "errors=3x"
        // and "errors=-1" give -1.
        if (tag.rfind(kPrefix, 0) == 0) {
            long value = -1;
            const char* first = tag.data() + kPrefix.size();
            const char* end = tag.data() + tag.size();
            const auto [ptr, ec] = std::from_chars(first, end, value);
            return ec == std::errc() && ptr == end && first != end && value >= 0 ? value : -1;
        }
    }
    return -1;
}

OffsiteRetentionPlan planOffsiteRetention(const std::vector<OffsiteSnapshot>& snapshots,
                                          const OffsiteRetentionRules& rules) {
    std::vector<Entry> entries;
    entries.reserve(snapshots.size());
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        entries.push_back(
            {&snapshots[i], whenOf(snapshots[i].time), offsiteErrorCount(snapshots[i]) == 0, i});
    }
    std::sort(entries.begin(), entries.end(), newerThan);

    const bool anyRule = rules.daily > 0 || rules.weekly > 0 || rules.monthly > 0;
    // With no rule above 0 every entry starts as kept, so nothing is removed.
    std::vector<bool> keep(entries.size(), !anyRule);
    OffsiteRetentionPlan plan;
    if (!entries.empty()) {
        keep[0] = true;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].clean) {
            // Kept even when it is too old for every slot. An unreadable time fills no slot, so
            // under a rule such a snapshot stays only as the newest or as this one.
            keep[i] = true;
            plan.newestWithoutErrors = entries[i].snapshot->shortId;
            break;
        }
    }
    fillSlots(entries, rules.daily, dayKey, keep);
    fillSlots(entries, rules.weekly, weekKey, keep);
    fillSlots(entries, rules.monthly, monthKey, keep);

    // Runs backwards, so both lists come out oldest first.
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (keep[i]) {
            plan.keep.push_back(*entries[i].snapshot);
            // Kept snapshots with an unknown error count are counted here too.
            plan.keptWithErrors += entries[i].clean ? 0 : 1;
        } else {
            plan.remove.push_back(*entries[i].snapshot);
        }
    }
    return plan;
}

} // namespace platform
