#pragma once
// The machine's clock and the calendar arithmetic on its local dates.
//
// Threads: a Clock keeps no changing state and may be used by several threads at once.

#include <chrono>
#include <memory>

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

} // namespace platform
