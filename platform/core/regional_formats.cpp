/*
 * Turns a LocalDateTime into text by walking a pattern run by run: the repeated letter picks the
 * field and the length of the run picks its form. There are two walkers because the two pattern
 * languages differ. windowsPicture is case-sensitive and serves the machine's configured patterns;
 * vbFormat ignores case, tells months from minutes by context and takes its named formats from a
 * fixed default configuration, which it passes through windowsPicture. Neither walker reports an
 * error: a character that is no symbol is copied to the result.
 */
#include "platform/core/regional_formats.h"

#include <array>
#include <cctype>
#include <cstdio>

#include "platform/core/clock.h"
#include "platform/core/text.h"

namespace platform {

namespace {

// Indexed by weekday(), so Sunday must stay first. The lookups do not check the index, which has
// to be 0 to 6.
constexpr std::array<const char*, 7> kDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonthNames{"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};

// 0 = Sunday.
int weekday(const LocalDateTime& t) {
    return dayOfWeek(t);
}

int dayOfYear(const LocalDateTime& t) {
    // The difference counts from 0, hence the + 1: 1 January gives 1 and 1 February 31 + 1 = 32.
    return static_cast<int>(dayNumber(t) - dayNumber(LocalDateTime{t.year, 1, 1, 0, 0, 0})) + 1;
}

const char* monthName(int month) {
    // A month outside 1 to 12 yields an empty name instead of a read past the table.
    return month >= 1 && month <= 12 ? kMonthNames[static_cast<std::size_t>(month - 1)] : "";
}

std::string number(long value, int width) {
    std::array<char, 32> buffer{};
    // The width is a minimum and cuts nothing off: number(5, 2) is "05", but number(2008, 2) is
    // "2008", which is why two-digit years are passed as year % 100.
    std::snprintf(buffer.data(), buffer.size(), "%0*ld", width, value);
    return buffer.data();
}

int hour12(int hour) {
    // Midnight and noon both leave remainder 0 and are written as 12; 15 becomes 3.
    const int h = hour % 12;
    return h == 0 ? 12 : h;
}

// Length of the run of `c` starting at `pos`.
std::size_t runLength(std::string_view s, std::size_t pos, char c, bool ignoreCase) {
    // With ignoreCase only the text is lowered, so `c` must already be lower case or nothing
    // matches.
    std::size_t n = 0;
    while (pos + n < s.size() &&
           (ignoreCase ? std::tolower(static_cast<unsigned char>(s[pos + n])) == c : s[pos + n] == c)) {
        ++n;
    }
    return n;
}

// The regional settings of an English (United States) machine, for vbFormat's named formats.
const MachineConfig& defaultConfig() {
    // Static because a RegionalFormats keeps a reference to its configuration; it is built once,
    // on the first call.
    static const MachineConfig config;
    return config;
}

} // namespace

// Only a reference is bound: a later change to `config` shows in the next call, and a temporary
// would be left dangling.
RegionalFormats::RegionalFormats(const MachineConfig& config) : config_(config) {}

std::string RegionalFormats::shortDate(const LocalDateTime& t) const {
    return windowsPicture(t, config_.shortDatePattern);
}

std::string RegionalFormats::longTime(const LocalDateTime& t) const {
    return windowsPicture(t, config_.longTimePattern);
}

std::string RegionalFormats::shortTime(const LocalDateTime& t) const {
    // A copy, so that the configured pattern keeps its seconds for longTime.
    std::string pattern = config_.longTimePattern;
    // The seconds go with the separator before them.
    for (const std::string_view seconds : {":ss", ":s"}) {
        // ":ss" has to be tried first, since ":s" also matches its beginning and would leave a
        // stray s. "h:mm:ss tt" becomes "h:mm tt"; a pattern with neither is used whole.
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
            // Two quotes in a row here are a quote character and open no literal.
            if (pos < pattern.size() && pattern[pos] == '\'') {
                out += '\'';
                ++pos;
                continue;
            }
            // Copies up to the closing quote, so letters inside are not read as symbols: "h
            // 'o''clock'" at 15:00 gives "3 o'clock". Without a closing quote the rest of the
            // pattern is literal.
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
        // At least 1, as the run starts with `c` itself, so the loop moves on. The whole run is
        // consumed below, however long it is.
        const std::size_t n = runLength(pattern, pos, c, false);
        switch (c) {
        case 'd':
            out += n == 1   ? std::to_string(t.day)
                   : n == 2 ? number(t.day, 2)
                   : n == 3 ? std::string(kDayNames[static_cast<std::size_t>(weekday(t))], 3)
                            : std::string(kDayNames[static_cast<std::size_t>(weekday(t))]);
            break;
        case 'M':
            // The short name is cut with substr because monthName may return an empty string, from
            // which three characters could not be read directly.
            out += n == 1   ? std::to_string(t.month)
                   : n == 2 ? number(t.month, 2)
                   : n == 3 ? std::string(monthName(t.month)).substr(0, 3)
                            : std::string(monthName(t.month));
            break;
        case 'y':
            // For 2008, y gives "8", yy "08", and three or more letters "2008".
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
            // Noon itself counts as PM and midnight as AM. An empty designator simply adds
            // nothing, in the one-letter form too.
            const std::string& designator = t.hour < 12 ? config_.amDesignator : config_.pmDesignator;
            out += n == 1 ? designator.substr(0, 1) : designator;
            break;
        }
        default:
            // Separators such as / : and blanks arrive here, as do letters with no meaning; the
            // run is repeated at its full length.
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
    // The method is static and has no machine configuration, so its named formats come out the
    // same whatever the machine's settings are.
    const RegionalFormats us(defaultConfig());

    // Any AM/PM symbol switches the hours to the 12-hour clock.
    bool twelveHour = false;
    // This needs a pass of its own because the hour usually stands before the marker: in "h:nn
    // AM/PM" the h is written before the marker is reached, yet 15:45 must give "3:45 PM".
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '"') { // quoted text and escaped characters are no symbols
            i = std::min(pattern.find('"', i + 1), pattern.size());
        } else if (pattern[i] == '\\') {
            // Together with the loop's own step this passes over the escaped character.
            ++i;
        } else if (startsWithNoCase(pattern.substr(i), "am/pm") ||
                   startsWithNoCase(pattern.substr(i), "a/p") ||
                   startsWithNoCase(pattern.substr(i), "ampm")) {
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
            // An unclosed quote makes the rest of the pattern literal.
            const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
            out.append(pattern.substr(pos + 1, end - pos - 1));
            pos = close == std::string_view::npos ? pattern.size() : close + 1;
            continue;
        }
        if (raw == '\\') {
            // A backslash at the very end writes nothing, and the step of 2 then ends the loop.
            if (pos + 1 < pattern.size()) {
                out += pattern[pos + 1];
            }
            pos += 2;
            continue;
        }
        // The markers are tested before the switch, which would copy the a as text and take the m
        // for a month.
        if (startsWithNoCase(pattern.substr(pos), "am/pm")) {
            const bool am = t.hour < 12;
            // The letter case follows the half that applies: "am/PM" gives "am" in the morning and
            // "PM" in the afternoon.
            const char first = am ? pattern[pos] : pattern[pos + 3];
            const bool upper = std::isupper(static_cast<unsigned char>(first)) != 0;
            out += am ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
            pos += 5;
            // An m after the marker is a month again, even if an hour came before it.
            afterHours = false;
            continue;
        }
        if (startsWithNoCase(pattern.substr(pos), "a/p")) {
            const bool am = t.hour < 12;
            const char first = am ? pattern[pos] : pattern[pos + 2];
            const bool upper = std::isupper(static_cast<unsigned char>(first)) != 0;
            out += am ? (upper ? 'A' : 'a') : (upper ? 'P' : 'p');
            pos += 3;
            afterHours = false;
            continue;
        }
        if (startsWithNoCase(pattern.substr(pos), "ampm")) {
            out += t.hour < 12 ? us.config_.amDesignator : us.config_.pmDesignator;
            pos += 4;
            afterHours = false;
            continue;
        }
        // The cases below cut n down to the letters they use; what is left of the run is read as a
        // new symbol on the next round.
        std::size_t n = runLength(pattern, pos, c, true);
        bool symbol = true;
        switch (c) {
        case 'c':
            // One letter at a time, so "cc" writes the date twice. Unlike generalDate, this form
            // leaves out the time at exactly midnight.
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
                // Windows letters apply here, so the month is in capitals: "Wednesday, December
                // 03, 2008".
                out += us.windowsPicture(t, "dddd, MMMM dd, yyyy");
            }
            break;
        case 'w':
            n = std::min<std::size_t>(n, 2);
            if (n == 1) {
                out += std::to_string(weekday(t) + 1);
            } else {
                const LocalDateTime jan1{t.year, 1, 1, 0, 0, 0};
                // Weeks start on Sunday and week 1 is the one holding 1 January. In 2008 that day
                // was a Tuesday (2): 5 January gives (5 + 2 - 1) / 7 + 1 = 1, and Sunday the 6th
                // gives 7 / 7 + 1 = 2.
                out += std::to_string((dayOfYear(t) + weekday(jan1) - 1) / 7 + 1);
            }
            break;
        case 'm':
            n = std::min<std::size_t>(n, 4);
            // Only the one- and two-letter forms can mean minutes; "hhmmm" writes the hour and a
            // short month name.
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
            // Integer division groups the months by three: March gives 2 / 3 + 1 = 1, April 3 / 3
            // + 1 = 2.
            out += std::to_string((t.month - 1) / 3 + 1);
            break;
        case 'y':
            // Three letters are read as yy and then y, the day of the year: "yyy" on 15 March 2008
            // gives "08" and "75".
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
            // Fewer than five are plain text, so "tt" is no AM/PM designator here as it is in
            // windowsPicture.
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
            // Copied from the pattern and not from `c`, which has lost its capitals.
            out.append(pattern.substr(pos, n));
            break;
        }
        // Literals leave the flag alone, so in "hh_mm" the mm is still minutes; any other symbol
        // clears it, so in "hh_mm_mm" the second mm is the month.
        if (symbol) {
            afterHours = c == 'h';
        }
        pos += n;
    }
    return out;
}

long RegionalFormats::calendarDaysBetween(const LocalDateTime& a, const LocalDateTime& b) {
    // Counts dates, not spans of 24 hours: 23:59 to 00:01 on the next day is 1.
    return dayNumber(b) - dayNumber(a);
}

} // namespace platform
