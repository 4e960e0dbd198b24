#include "platform/core/clock.h"

#include <time.h>

#include <algorithm>

namespace platform {

namespace {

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
    const long days = daysFromCivil(t.year, t.month, t.day);
    return static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
}

int daysInMonth(int year, int month) {
    return static_cast<int>(daysFromCivil(year, month + 1, 1) - daysFromCivil(year, month, 1));
}

} // namespace platform
