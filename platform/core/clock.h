#pragma once
// The machine's clock and its regional date and time formats.
//
// Threads: a Clock keeps no changing state and may be used by several threads at once. A RegionalFormats
// keeps the MachineConfig it is given, which must outlive it; other arguments are used only during the
// call.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/machine_config.h"

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Now, as a point in time. A machine with [clock] fixed answers that local time always.
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Local date and time of a point in time, in the host's time zone.
    virtual LocalDateTime toLocal(std::chrono::system_clock::time_point t) const = 0;
    LocalDateTime localNow() const { return toLocal(now()); }
};

// The real clock, or a fixed one when the machine says so.
std::unique_ptr<Clock> makeClock(const MachineConfig& config);
// A clock standing still at a local time (tests).
std::unique_ptr<Clock> makeFixedClock(const LocalDateTime& local);

// Calendar arithmetic on the dates of local times (proleptic Gregorian calendar).
// The day number of a date: days since 1970-01-01 (the time of day is ignored).
long dayNumber(const LocalDateTime& t);
// The date of a day number, at midnight.
LocalDateTime dateOfDayNumber(long day);
// The day of the week of a date, 0 = Sunday to 6 = Saturday.
int dayOfWeek(const LocalDateTime& t);
// The number of days of a month (1 to 12) of a year.
int daysInMonth(int year, int month);

// The machine's regional formats (machine.ini [regional]).
class RegionalFormats {
public:
    explicit RegionalFormats(const MachineConfig& config);

    // Windows date picture patterns: d dd ddd dddd M MM MMM MMMM yy yyyy h hh H HH m mm s ss t tt
    // and quoted literals.
    std::string shortDate(const LocalDateTime& t) const;
    std::string longTime(const LocalDateTime& t) const;
    // The long time pattern without its seconds (as Windows' short time format): "3:45 PM".
    std::string shortTime(const LocalDateTime& t) const;
    // The general date-and-time format: short date, a blank, long time. A value with no time part
    // (midnight) is still written with its time, as the program's log lines need.
    std::string generalDate(const LocalDateTime& t) const;

    // Visual Basic's Format for dates with user-defined patterns: y yy yyyy, m mm (month, or minutes
    // right after h/hh), mmm mmmm, d dd ddd dddd, h hh, n nn, s ss, AM/PM, and literals.
    // Examples: "yymmdd_hh_mm_ss" -> "080315_14_05_09"; "YYYYMMDDHHNNSS" -> "20081203154507".
    static std::string vbFormat(const LocalDateTime& t, std::string_view pattern);

    // DateDiff("d", a, b): calendar-day boundaries from a to b (negative when b is earlier).
    static long calendarDaysBetween(const LocalDateTime& a, const LocalDateTime& b);

private:
    std::string windowsPicture(const LocalDateTime& t, std::string_view pattern) const;
    const MachineConfig& config_;
};

} // namespace platform
