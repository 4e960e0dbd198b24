#include "platform/core/clock.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace platform {

namespace {

constexpr std::array<const char*, 7> kDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonthNames{"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar; months outside 1..12 and days
// outside the month are carried over, so that any input gives an answer.
long daysFromCivil(long year, long month, long day) {
    year += (month - 1) / 12;
    month = (month - 1) % 12 + 1;
    if (month <= 0) {
        month += 12;
        year -= 1;
    }
    year -= month <= 2 ? 1 : 0;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yoe = year - era * 400;
    const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// 0 = Sunday.
int weekday(const LocalDateTime& t) {
    const long days = daysFromCivil(t.year, t.month, t.day);
    return static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
}

int dayOfYear(const LocalDateTime& t) {
    return static_cast<int>(daysFromCivil(t.year, t.month, t.day) - daysFromCivil(t.year, 1, 1)) + 1;
}

const char* monthName(int month) {
    return month >= 1 && month <= 12 ? kMonthNames[static_cast<std::size_t>(month - 1)] : "";
}

std::string number(long value, int width) {
    std::array<char, 32> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%0*ld", width, value);
    return buffer.data();
}

int hour12(int hour) {
    const int h = hour % 12;
    return h == 0 ? 12 : h;
}

// Length of the run of `c` starting at `pos`.
std::size_t runLength(std::string_view s, std::size_t pos, char c, bool ignoreCase) {
    std::size_t n = 0;
    while (pos + n < s.size() &&
           (ignoreCase ? std::tolower(static_cast<unsigned char>(s[pos + n])) == c : s[pos + n] == c)) {
        ++n;
    }
    return n;
}

bool startsWithNoCase(std::string_view s, std::size_t pos, std::string_view prefix) {
    if (s.size() - pos < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[pos + i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

class RealClock : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    LocalDateTime toLocal(std::chrono::system_clock::time_point t) const override {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
        std::tm tm{};
        if (localtime_r(&seconds, &tm) == nullptr) {
            return LocalDateTime{};
        }
        return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    }
};

class FixedClock : public RealClock {
public:
    explicit FixedClock(const LocalDateTime& local) : local_(local) {
        std::tm tm{};
        tm.tm_year = local.year - 1900;
        tm.tm_mon = local.month - 1;
        tm.tm_mday = local.day;
        tm.tm_hour = local.hour;
        tm.tm_min = local.minute;
        tm.tm_sec = local.second;
        tm.tm_isdst = -1;
        point_ = std::chrono::system_clock::from_time_t(mktime(&tm));
    }
    std::chrono::system_clock::time_point now() const override { return point_; }
    // The fixed point reads back as the configured local time even where the host's time zone has
    // no such local time (a daylight-saving gap) or has it twice.
    LocalDateTime toLocal(std::chrono::system_clock::time_point t) const override {
        return t == point_ ? local_ : RealClock::toLocal(t);
    }

private:
    LocalDateTime local_;
    std::chrono::system_clock::time_point point_;
};

// The regional settings of an English (United States) machine, for vbFormat's named formats.
const MachineConfig& defaultConfig() {
    static const MachineConfig config;
    return config;
}

} // namespace

std::unique_ptr<Clock> makeClock(const MachineConfig& config) {
    if (config.fixedClock) {
        return makeFixedClock(*config.fixedClock);
    }
    return std::make_unique<RealClock>();
}

std::unique_ptr<Clock> makeFixedClock(const LocalDateTime& local) {
    return std::make_unique<FixedClock>(local);
}

RegionalFormats::RegionalFormats(const MachineConfig& config) : config_(config) {}

std::string RegionalFormats::shortDate(const LocalDateTime& t) const {
    return windowsPicture(t, config_.shortDatePattern);
}

std::string RegionalFormats::longTime(const LocalDateTime& t) const {
    return windowsPicture(t, config_.longTimePattern);
}

std::string RegionalFormats::shortTime(const LocalDateTime& t) const {
    std::string pattern = config_.longTimePattern;
    // The seconds go with the separator before them.
    for (const std::string_view seconds : {":ss", ":s"}) {
        if (const auto at = pattern.find(seconds); at != std::string::npos) {
            pattern.erase(at, seconds.size());
            break;
        }
    }
    return windowsPicture(t, pattern);
}

std::string RegionalFormats::generalDate(const LocalDateTime& t) const {
    return shortDate(t) + " " + longTime(t);
}

// GetDateFormat and GetTimeFormat pictures. Letters are case-sensitive (M month, m minute); a run
// longer than the longest form of its letter is read as the longest form.
std::string RegionalFormats::windowsPicture(const LocalDateTime& t, std::string_view pattern) const {
    std::string out;
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        const char c = pattern[pos];
        if (c == '\'') {
            // A quoted literal; '' inside (or outside) quotes is one quote character.
            ++pos;
            if (pos < pattern.size() && pattern[pos] == '\'') {
                out += '\'';
                ++pos;
                continue;
            }
            while (pos < pattern.size()) {
                if (pattern[pos] == '\'') {
                    if (pos + 1 < pattern.size() && pattern[pos + 1] == '\'') {
                        out += '\'';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                out += pattern[pos++];
            }
            continue;
        }
        const std::size_t n = runLength(pattern, pos, c, false);
        switch (c) {
        case 'd':
            out += n == 1   ? std::to_string(t.day)
                   : n == 2 ? number(t.day, 2)
                   : n == 3 ? std::string(kDayNames[static_cast<std::size_t>(weekday(t))], 3)
                            : std::string(kDayNames[static_cast<std::size_t>(weekday(t))]);
            break;
        case 'M':
            out += n == 1   ? std::to_string(t.month)
                   : n == 2 ? number(t.month, 2)
                   : n == 3 ? std::string(monthName(t.month)).substr(0, 3)
                            : std::string(monthName(t.month));
            break;
        case 'y':
            out += n == 1   ? std::to_string(t.year % 100)
                   : n == 2 ? number(t.year % 100, 2)
                            : number(t.year, 4);
            break;
        case 'g':
            out += "A.D.";
            break;
        case 'h':
            out += n == 1 ? std::to_string(hour12(t.hour)) : number(hour12(t.hour), 2);
            break;
        case 'H':
            out += n == 1 ? std::to_string(t.hour) : number(t.hour, 2);
            break;
        case 'm':
            out += n == 1 ? std::to_string(t.minute) : number(t.minute, 2);
            break;
        case 's':
            out += n == 1 ? std::to_string(t.second) : number(t.second, 2);
            break;
        case 't': {
            const std::string& designator = t.hour < 12 ? config_.amDesignator : config_.pmDesignator;
            out += n == 1 ? designator.substr(0, 1) : designator;
            break;
        }
        default:
            out.append(n, c);
            break;
        }
        pos += n;
    }
    return out;
}

// Visual Basic's Format for dates. Symbols are matched without regard to case; text in double quotes
// and a character after a backslash are literal, as is every character that is no symbol.
std::string RegionalFormats::vbFormat(const LocalDateTime& t, std::string_view pattern) {
    const RegionalFormats us(defaultConfig());

    // Any AM/PM symbol switches the hours to the 12-hour clock.
    bool twelveHour = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '"') { // quoted text and escaped characters are no symbols
            i = std::min(pattern.find('"', i + 1), pattern.size());
        } else if (pattern[i] == '\\') {
            ++i;
        } else if (startsWithNoCase(pattern, i, "am/pm") || startsWithNoCase(pattern, i, "a/p") ||
                   startsWithNoCase(pattern, i, "ampm")) {
            twelveHour = true;
        }
    }
    const int hour = twelveHour ? hour12(t.hour) : t.hour;

    std::string out;
    bool afterHours = false; // m and mm are minutes when the last symbol was an hour
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        const char raw = pattern[pos];
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
        if (raw == '"') {
            const std::size_t close = pattern.find('"', pos + 1);
            const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
            out.append(pattern.substr(pos + 1, end - pos - 1));
            pos = close == std::string_view::npos ? pattern.size() : close + 1;
            continue;
        }
        if (raw == '\\') {
            if (pos + 1 < pattern.size()) {
                out += pattern[pos + 1];
            }
            pos += 2;
            continue;
        }
        if (startsWithNoCase(pattern, pos, "am/pm")) {
            const bool am = t.hour < 12;
            const char first = am ? pattern[pos] : pattern[pos + 3];
            const bool upper = std::isupper(static_cast<unsigned char>(first)) != 0;
            out += am ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
            pos += 5;
            afterHours = false;
            continue;
        }
        if (startsWithNoCase(pattern, pos, "a/p")) {
            const bool am = t.hour < 12;
            const char first = am ? pattern[pos] : pattern[pos + 2];
            const bool upper = std::isupper(static_cast<unsigned char>(first)) != 0;
            out += am ? (upper ? 'A' : 'a') : (upper ? 'P' : 'p');
            pos += 3;
            afterHours = false;
            continue;
        }
        if (startsWithNoCase(pattern, pos, "ampm")) {
            out += t.hour < 12 ? us.config_.amDesignator : us.config_.pmDesignator;
            pos += 4;
            afterHours = false;
            continue;
        }
        std::size_t n = runLength(pattern, pos, c, true);
        bool symbol = true;
        switch (c) {
        case 'c':
            n = 1;
            out += us.shortDate(t);
            if (t.hour != 0 || t.minute != 0 || t.second != 0) {
                out += " " + us.longTime(t);
            }
            break;
        case 'd':
            n = std::min<std::size_t>(n, 6);
            if (n == 1) {
                out += std::to_string(t.day);
            } else if (n == 2) {
                out += number(t.day, 2);
            } else if (n == 3) {
                out += std::string(kDayNames[static_cast<std::size_t>(weekday(t))], 3);
            } else if (n == 4) {
                out += kDayNames[static_cast<std::size_t>(weekday(t))];
            } else if (n == 5) {
                out += us.shortDate(t);
            } else {
                out += us.windowsPicture(t, "dddd, MMMM dd, yyyy");
            }
            break;
        case 'w':
            n = std::min<std::size_t>(n, 2);
            if (n == 1) {
                out += std::to_string(weekday(t) + 1);
            } else {
                const LocalDateTime jan1{t.year, 1, 1, 0, 0, 0};
                out += std::to_string((dayOfYear(t) + weekday(jan1) - 1) / 7 + 1);
            }
            break;
        case 'm':
            n = std::min<std::size_t>(n, 4);
            if (n <= 2 && afterHours) {
                out += n == 1 ? std::to_string(t.minute) : number(t.minute, 2);
            } else if (n == 1) {
                out += std::to_string(t.month);
            } else if (n == 2) {
                out += number(t.month, 2);
            } else if (n == 3) {
                out += std::string(monthName(t.month)).substr(0, 3);
            } else {
                out += monthName(t.month);
            }
            break;
        case 'q':
            n = 1;
            out += std::to_string((t.month - 1) / 3 + 1);
            break;
        case 'y':
            if (n >= 4) {
                n = 4;
                out += number(t.year, 4);
            } else if (n >= 2) {
                n = 2;
                out += number(t.year % 100, 2);
            } else {
                out += std::to_string(dayOfYear(t));
            }
            break;
        case 'h':
            n = std::min<std::size_t>(n, 2);
            out += n == 1 ? std::to_string(hour) : number(hour, 2);
            break;
        case 'n':
            n = std::min<std::size_t>(n, 2);
            out += n == 1 ? std::to_string(t.minute) : number(t.minute, 2);
            break;
        case 's':
            n = std::min<std::size_t>(n, 2);
            out += n == 1 ? std::to_string(t.second) : number(t.second, 2);
            break;
        case 't':
            if (n >= 5) {
                n = 5;
                out += us.longTime(t);
            } else {
                symbol = false;
                out.append(pattern.substr(pos, n));
            }
            break;
        default:
            symbol = false;
            out.append(pattern.substr(pos, n));
            break;
        }
        if (symbol) {
            afterHours = c == 'h';
        }
        pos += n;
    }
    return out;
}

long dayNumber(const LocalDateTime& t) {
    return daysFromCivil(t.year, t.month, t.day);
}

LocalDateTime dateOfDayNumber(long day) {
    // The inverse of daysFromCivil.
    day += 719468;
    const long era = (day >= 0 ? day : day - 146096) / 146097;
    const long doe = day - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    const long m = mp < 10 ? mp + 3 : mp - 9;
    const long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return LocalDateTime{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), 0, 0, 0};
}

int dayOfWeek(const LocalDateTime& t) {
    return weekday(t);
}

int daysInMonth(int year, int month) {
    return static_cast<int>(daysFromCivil(year, month + 1, 1) - daysFromCivil(year, month, 1));
}

long RegionalFormats::calendarDaysBetween(const LocalDateTime& a, const LocalDateTime& b) {
    return daysFromCivil(b.year, b.month, b.day) - daysFromCivil(a.year, a.month, a.day);
}

} // namespace platform
