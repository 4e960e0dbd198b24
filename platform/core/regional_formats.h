#pragma once
// The machine's regional date and time formats, and Visual Basic's Format for dates.
//
// Threads: a RegionalFormats keeps the MachineConfig it is given, which must outlive it, and changes
// nothing after construction, so several threads may use one at once; other arguments are used only
// during the call.

#include <string>
#include <string_view>

#include "platform/core/machine_config.h"

namespace platform {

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
