#include "platform/scheduler/task_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"

namespace platform::scheduler_detail {

namespace {

constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 5> kWeeks{"first", "second", "third", "fourth", "last"};

struct TypeName {
    TriggerType type;
    const char* name;
};
constexpr TypeName kTypes[] = {{TriggerType::Once, "once"},
                               {TriggerType::Daily, "daily"},
                               {TriggerType::Weekly, "weekly"},
                               {TriggerType::MonthlyDate, "monthly-date"},
                               {TriggerType::MonthlyDow, "monthly-dow"}};

struct OutcomeName {
    RunOutcome outcome;
    const char* name;
};
constexpr OutcomeName kOutcomes[] = {{RunOutcome::None, "none"},
                                     {RunOutcome::Running, "running"},
                                     {RunOutcome::Ended, "ended"},
                                     {RunOutcome::Skipped, "skipped"},
                                     {RunOutcome::NotStarted, "not-started"}};

// A value on one line: line breaks become blanks.
std::string oneLine(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return std::string(trim(out));
}

std::string twoDigits(int n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", n);
    return buffer;
}

std::string date(const TaskTime& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.year, t.month, t.day);
    return buffer;
}

std::string dateTime(const TaskTime& t) {
    return date(t) + " " + twoDigits(t.hour) + ":" + twoDigits(t.minute) + ":" + twoDigits(t.second);
}

template <std::size_t N> std::string names(std::uint32_t bits, const std::array<const char*, N>& table) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if ((bits & (1u << i)) != 0) {
            if (!out.empty()) {
                out += ' ';
            }
            out += table[i];
        }
    }
    return out;
}

std::string dayNumbers(std::uint32_t days) {
    std::string out;
    for (int i = 0; i < 31; ++i) {
        if ((days & (1u << i)) != 0) {
            if (!out.empty()) {
                out += ' ';
            }
            out += std::to_string(i + 1);
        }
    }
    return out;
}

// --- Reading ---------------------------------------------------------------------------------

class Reader {
public:
    Reader(std::string_view text, const std::string& origin) : origin_(origin) { split(text); }

    struct Line {
        int number;
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        int number;
        std::vector<Line> lines;
    };
    const std::vector<Section>& sections() const { return sections_; }

    [[noreturn]] void fail(int line, const std::string& what) const {
        throw Error(kTypeMismatch).withContext(origin_ + ", line " + std::to_string(line) + ": " + what);
    }

    int integer(const Line& line, int low, int high) const {
        int value = 0;
        const auto* end = line.value.data() + line.value.size();
        const auto [ptr, ec] = std::from_chars(line.value.data(), end, value);
        if (ec != std::errc() || ptr != end || value < low || value > high) {
            fail(line.number, line.key + " is not a number from " + std::to_string(low) + " to " +
                                  std::to_string(high) + ": " + line.value);
        }
        return value;
    }

    std::uint32_t unsignedNumber(const Line& line) const {
        std::uint32_t value = 0;
        const auto* end = line.value.data() + line.value.size();
        const auto [ptr, ec] = std::from_chars(line.value.data(), end, value);
        if (ec != std::errc() || ptr != end) {
            fail(line.number, line.key + " is not a number: " + line.value);
        }
        return value;
    }

    // "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS".
    TaskTime time(const Line& line, bool withTime) const {
        TaskTime t;
        char extra = 0;
        const int n =
            withTime ? std::sscanf(line.value.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.year, &t.month, &t.day,
                                   &t.hour, &t.minute, &t.second, &extra)
                     : std::sscanf(line.value.c_str(), "%4d-%2d-%2d%c", &t.year, &t.month, &t.day, &extra);
        if (n != (withTime ? 6 : 3) || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 ||
            t.hour > 23 || t.minute > 59 || t.second > 59 || t.hour < 0 || t.minute < 0 || t.second < 0) {
            fail(line.number,
                 line.key + " is not a " + (withTime ? "date and time" : "date") + ": " + line.value);
        }
        return t;
    }

    void clock(const Line& line, int& hour, int& minute) const {
        char extra = 0;
        if (std::sscanf(line.value.c_str(), "%2d:%2d%c", &hour, &minute, &extra) != 2 || hour < 0 ||
            hour > 23 || minute < 0 || minute > 59) {
            fail(line.number, line.key + " is not a time HH:MM: " + line.value);
        }
    }

    bool boolean(const Line& line) const {
        if (equalsNoCase(line.value, "yes") || line.value == "1" || equalsNoCase(line.value, "true")) {
            return true;
        }
        if (equalsNoCase(line.value, "no") || line.value == "0" || equalsNoCase(line.value, "false") ||
            line.value.empty()) {
            return false;
        }
        fail(line.number, line.key + " is neither yes nor no: " + line.value);
    }

    // Names of a table, separated by blanks or commas.
    template <std::size_t N>
    std::uint32_t nameBits(const Line& line, const std::array<const char*, N>& table) const {
        if (equalsNoCase(line.value, "all")) {
            return (1u << N) - 1;
        }
        std::uint32_t bits = 0;
        for (const std::string& word : words(line.value)) {
            std::size_t i = 0;
            while (i < N && !equalsNoCase(word, table[i])) {
                ++i;
            }
            if (i == N) {
                fail(line.number, line.key + " holds an unknown name: " + word);
            }
            bits |= 1u << i;
        }
        return bits;
    }

    std::uint32_t dayBits(const Line& line) const {
        std::uint32_t bits = 0;
        for (const std::string& word : words(line.value)) {
            int day = 0;
            const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), day);
            if (ec != std::errc() || ptr != word.data() + word.size() || day < 1 || day > 31) {
                fail(line.number, line.key + " holds something other than a day from 1 to 31: " + word);
            }
            bits |= 1u << (day - 1);
        }
        return bits;
    }

private:
    static std::vector<std::string> words(std::string_view text) {
        std::vector<std::string> out;
        std::string word;
        for (char c : text) {
            if (c == ' ' || c == ',' || c == '\t') {
                if (!word.empty()) {
                    out.push_back(std::move(word));
                    word.clear();
                }
            } else {
                word += c;
            }
        }
        if (!word.empty()) {
            out.push_back(std::move(word));
        }
        return out;
    }

    void split(std::string_view text) {
        int number = 0;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string_view::npos) {
                end = text.size();
            }
            std::string_view raw = text.substr(at, end - at);
            at = end + 1;
            ++number;
            if (!raw.empty() && raw.back() == '\r') {
                raw.remove_suffix(1);
            }
            const std::string_view line = trim(raw);
            if (line.empty() || line.front() == ';' || line.front() == '#') {
                continue;
            }
            if (line.front() == '[') {
                if (line.back() != ']') {
                    fail(number, "a section header without its closing bracket");
                }
                sections_.push_back({std::string(trim(line.substr(1, line.size() - 2))), number, {}});
                continue;
            }
            const auto equals = line.find('=');
            if (equals == std::string_view::npos) {
                fail(number, "a line that is neither a section nor key = value");
            }
            if (sections_.empty()) {
                fail(number, "a value before the first section");
            }
            // A carriage return inside a line is a line break in the value, read as a blank as it
            // would be written.
            sections_.back().lines.push_back(
                {number, std::string(trim(line.substr(0, equals))), oneLine(line.substr(equals + 1))});
        }
    }

    std::string origin_;
    std::vector<Section> sections_;
};

bool isKey(const Reader::Line& line, std::string_view key) {
    return equalsNoCase(line.key, key);
}

void readTask(const Reader& r, const Reader::Section& s, ScheduledTask& task) {
    for (const auto& line : s.lines) {
        if (isKey(line, "ApplicationName")) {
            task.applicationName = line.value;
        } else if (isKey(line, "Parameters")) {
            task.parameters = line.value;
        } else if (isKey(line, "WorkingDirectory")) {
            task.workingDirectory = line.value;
        } else if (isKey(line, "Creator")) {
            task.creator = line.value;
        } else if (isKey(line, "Comment")) {
            task.comment = line.value;
        } else if (isKey(line, "Account")) {
            task.account = line.value;
        } else if (isKey(line, "Flags")) {
            task.flags = r.unsignedNumber(line);
        } else if (isKey(line, "Changed")) {
            task.changedTime = line.value.empty() ? std::nullopt : std::optional(r.time(line, true));
        }
    }
}

void readStatus(const Reader& r, const Reader::Section& s, TaskStatus& status) {
    for (const auto& line : s.lines) {
        if (isKey(line, "LastRunTime")) {
            status.lastRunTime = line.value.empty() ? std::nullopt : std::optional(r.time(line, true));
        } else if (isKey(line, "LastTriggerTime")) {
            status.lastTriggerTime = line.value.empty() ? std::nullopt : std::optional(r.time(line, true));
        } else if (isKey(line, "Outcome")) {
            bool known = false;
            for (const auto& o : kOutcomes) {
                if (equalsNoCase(line.value, o.name)) {
                    status.outcome = o.outcome;
                    known = true;
                }
            }
            if (!known) {
                r.fail(line.number,
                       "Outcome is not one of none, running, ended, skipped, not-started: " + line.value);
            }
        } else if (isKey(line, "ExitCode")) {
            status.exitCode =
                r.integer(line, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        } else if (isKey(line, "Note")) {
            status.note = line.value;
        }
    }
}

TaskTrigger readTrigger(const Reader& r, const Reader::Section& s) {
    TaskTrigger t;
    bool typed = false;
    bool begun = false;
    for (const auto& line : s.lines) {
        if (isKey(line, "Type")) {
            for (const auto& type : kTypes) {
                if (equalsNoCase(line.value, type.name)) {
                    t.type = type.type;
                    typed = true;
                }
            }
            if (!typed) {
                r.fail(line.number,
                       "Type is not one of once, daily, weekly, monthly-date, monthly-dow: " + line.value);
            }
        } else if (isKey(line, "BeginDay")) {
            t.beginDay = r.time(line, false);
            begun = true;
        } else if (isKey(line, "EndDay")) {
            t.endDay = line.value.empty() ? std::nullopt : std::optional(r.time(line, false));
        } else if (isKey(line, "StartTime")) {
            r.clock(line, t.startHour, t.startMinute);
        } else if (isKey(line, "DaysInterval")) {
            t.daysInterval = r.integer(line, 1, 65535);
        } else if (isKey(line, "WeeksInterval")) {
            t.weeksInterval = r.integer(line, 1, 65535);
        } else if (isKey(line, "DaysOfTheWeek")) {
            t.daysOfTheWeek = static_cast<std::uint16_t>(r.nameBits(line, kDays));
        } else if (isKey(line, "Days")) {
            t.days = r.dayBits(line);
        } else if (isKey(line, "Months")) {
            t.months = static_cast<std::uint16_t>(r.nameBits(line, kMonths));
        } else if (isKey(line, "WhichWeek")) {
            const std::uint32_t bits = r.nameBits(line, kWeeks);
            if (bits == 0 || (bits & (bits - 1)) != 0) {
                r.fail(line.number,
                       "WhichWeek is not one of first, second, third, fourth, last: " + line.value);
            }
            for (int i = 0; i < 5; ++i) {
                if (bits == (1u << i)) {
                    t.whichWeek = i + 1;
                }
            }
        } else if (isKey(line, "Disabled")) {
            t.flags = r.boolean(line) ? (t.flags | kTriggerDisabled) : (t.flags & ~kTriggerDisabled);
        }
    }
    if (!typed || !begun) {
        r.fail(s.number, "the trigger has no " + std::string(!typed ? "Type" : "BeginDay"));
    }
    return t;
}

} // namespace

std::string writeTaskFile(const ScheduledTask& task) {
    std::string out;
    const auto put = [&out](std::string_view key, std::string_view value) {
        out.append(key).append(" = ").append(oneLine(value)).append("\n");
    };
    out += "[Task]\n";
    put("ApplicationName", task.applicationName);
    put("Parameters", task.parameters);
    put("WorkingDirectory", task.workingDirectory);
    put("Creator", task.creator);
    put("Comment", task.comment);
    put("Account", task.account);
    put("Flags", std::to_string(task.flags));
    put("Changed", task.changedTime ? dateTime(*task.changedTime) : "");

    const TaskStatus& s = task.status;
    out += "\n[Status]\n";
    put("LastRunTime", s.lastRunTime ? dateTime(*s.lastRunTime) : "");
    put("LastTriggerTime", s.lastTriggerTime ? dateTime(*s.lastTriggerTime) : "");
    for (const auto& o : kOutcomes) {
        if (o.outcome == s.outcome) {
            put("Outcome", o.name);
        }
    }
    put("ExitCode", std::to_string(s.exitCode));
    put("Note", s.note);

    int number = 0;
    for (const TaskTrigger& t : task.triggers) {
        out += "\n[Trigger " + std::to_string(++number) + "]\n";
        for (const auto& type : kTypes) {
            if (type.type == t.type) {
                put("Type", type.name);
            }
        }
        put("BeginDay", date(t.beginDay));
        put("EndDay", t.endDay ? date(*t.endDay) : "");
        put("StartTime", twoDigits(t.startHour) + ":" + twoDigits(t.startMinute));
        put("DaysInterval", std::to_string(std::max(t.daysInterval, 1)));
        put("WeeksInterval", std::to_string(std::max(t.weeksInterval, 1)));
        put("DaysOfTheWeek", names(t.daysOfTheWeek, kDays));
        put("Days", dayNumbers(t.days));
        put("Months", names(t.months, kMonths));
        put("WhichWeek", kWeeks[static_cast<std::size_t>(std::clamp(t.whichWeek, 1, 5) - 1)]);
        put("Disabled", t.disabled() ? "yes" : "no");
    }
    return out;
}

ScheduledTask readTaskFile(std::string_view text, const std::string& name, const std::string& origin) {
    const Reader r(text, origin);
    ScheduledTask task;
    task.name = name;
    // Triggers in the order of their numbers.
    std::map<int, TaskTrigger> triggers;
    for (const auto& s : r.sections()) {
        if (equalsNoCase(s.name, "Task")) {
            readTask(r, s, task);
        } else if (equalsNoCase(s.name, "Status")) {
            readStatus(r, s, task.status);
        } else if (s.name.size() > 8 && equalsNoCase(s.name.substr(0, 8), "Trigger ")) {
            int number = 0;
            const std::string digits = s.name.substr(8);
            const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
            if (ec != std::errc() || ptr != digits.data() + digits.size() || number < 1) {
                r.fail(s.number, "a trigger section without its number: " + s.name);
            }
            if (!triggers.emplace(number, readTrigger(r, s)).second) {
                r.fail(s.number, "a second section " + s.name);
            }
        }
    }
    for (auto& [number, trigger] : triggers) {
        task.triggers.push_back(trigger);
    }
    return task;
}

} // namespace platform::scheduler_detail
