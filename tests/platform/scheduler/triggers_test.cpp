// When triggers fire (the next run time the window shows, the trigger time the runner starts a
// task for) and how they read.

#include <gtest/gtest.h>

#include "platform/core/clock.h"
#include "platform/core/regional_formats.h"
#include "platform/scheduler/scheduler.h"

namespace {

using namespace platform;

// The time parts default to zero, so a bare date means midnight. The tests rely on that for begin
// and end days and for search limits given as whole days.
TaskTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return TaskTime{y, mo, d, h, mi, s};
}

// Both the result and the expected value pass through here before they are compared, so a failing
// test prints readable dates. An empty optional becomes "never", which cannot equal a formatted
// date. A plain TaskTime converts to the optional by itself.
std::string show(const std::optional<TaskTime>& t) {
    if (!t) {
        return "never";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day, t->hour,
                  t->minute, t->second);
    return buffer;
}

// Fills in what every kind of trigger needs and leaves the other fields at the defaults of
// TaskTrigger. The plain daily cases depend on such a default, since they expect a run on each day
// without setting daysInterval.
TaskTrigger trigger(TriggerType type, TaskTime begin, int hour, int minute) {
    TaskTrigger t;
    t.type = type;
    t.beginDay = begin;
    t.startHour = hour;
    t.startMinute = minute;
    return t;
}

TEST(CalendarTest, DayNumbersRoundTripAndWeekdays) {
    // The dates cover the epoch, a leap day in a century year, the day after February in a century
    // year without one, and a date before 1970.
    for (const TaskTime& date :
         {at(1970, 1, 1), at(2000, 2, 29), at(2008, 12, 3), at(2100, 3, 1), at(1899, 12, 30)}) {
        EXPECT_EQ(dateOfDayNumber(dayNumber(date)), date) << show(date);
    }
    // Wednesday as 3 means that Monday counts as 1.
    EXPECT_EQ(dayOfWeek(at(2008, 12, 3)), 3); // a Wednesday
    EXPECT_EQ(daysInMonth(2008, 2), 29);
    // 2100 is divisible by 100 but not by 400, so it is no leap year, while 2008 is.
    EXPECT_EQ(daysInMonth(2100, 2), 28);
    EXPECT_EQ(daysInMonth(2009, 12), 31);
}

// An empty next means that the trigger does not fire again at or after from.
struct NextCase {
    const char* what;
    TaskTrigger trigger;
    TaskTime from;
    std::optional<TaskTime> next;
};

// The trigger is taken by value, so a change made for one case leaves a shared base such as daily
// untouched for the others.
TaskTrigger with(TaskTrigger t, const std::function<void(TaskTrigger&)>& change) {
    change(t);
    return t;
}

TEST(TriggerTimesTest, NextTimeOfEachKind) {
    const TaskTime begin = at(2008, 12, 3); // Wednesday
    const auto daily = trigger(TriggerType::Daily, begin, 15, 45);
    // The search includes its starting moment: from 15:45:00 the same day is found, from 15:45:01
    // the next day. Intervals count from the begin day and not from the search start, so every
    // third day from the 3rd gives the 6th even when the search starts on the 4th.
    const NextCase cases[] = {
        {"daily, later the same day", daily, at(2008, 12, 3, 9, 0), at(2008, 12, 3, 15, 45)},
        {"daily, at its very minute", daily, at(2008, 12, 3, 15, 45), at(2008, 12, 3, 15, 45)},
        {"daily, after its time", daily, at(2008, 12, 3, 15, 45, 1), at(2008, 12, 4, 15, 45)},
        {"daily, before it begins", daily, at(2008, 11, 1), at(2008, 12, 3, 15, 45)},
        {"every third day", with(daily, [](auto& t) { t.daysInterval = 3; }), at(2008, 12, 4),
         at(2008, 12, 6, 15, 45)},
        {"daily past its end", with(daily, [](auto& t) { t.endDay = at(2008, 12, 10); }),
         at(2008, 12, 10, 16, 0), std::nullopt},
        {"disabled trigger", with(daily, [](auto& t) { t.flags = kTriggerDisabled; }), at(2008, 12, 3),
         std::nullopt},
        {"once, ahead", trigger(TriggerType::Once, begin, 8, 5), at(2008, 12, 1), at(2008, 12, 3, 8, 5)},
        {"once, gone", trigger(TriggerType::Once, begin, 8, 5), at(2008, 12, 3, 8, 6), std::nullopt},
        {"weekly on Monday and Friday",
         with(trigger(TriggerType::Weekly, begin, 1, 0),
              [](auto& t) { t.daysOfTheWeek = kMonday | kFriday; }),
         at(2008, 12, 3), at(2008, 12, 5, 1, 0)},
        {"every second week on Monday (begin week counts)",
         with(trigger(TriggerType::Weekly, begin, 1, 0),
              [](auto& t) {
                  t.daysOfTheWeek = kMonday;
                  // Weeks count from the one holding the begin day. Monday the 1st lies before the
                  // begin day, the 8th falls in the skipped week, and the 15th is the first match.
                  t.weeksInterval = 2;
              }),
         at(2008, 12, 3), at(2008, 12, 15, 1, 0)},
        {"monthly on the 31st passes over short months",
         with(trigger(TriggerType::MonthlyDate, begin, 2, 30),
              [](auto& t) {
                  // Bit 0 is day 1, so bit 30 is day 31. The search starts half an hour after
                  // January's run, and February has no 31st, which leaves 31 March.
                  t.days = 1u << 30;
                  t.months = kEveryMonth;
              }),
         at(2009, 1, 31, 3, 0), at(2009, 3, 31, 2, 30)},
        {"29 February waits for a leap year",
         with(trigger(TriggerType::MonthlyDate, begin, 0, 0),
              [](auto& t) {
                  t.days = 1u << 28;
                  // Months are bits too, with January as bit 0, so 0x2 is February.
                  t.months = 0x2;
              }),
         at(2009, 1, 1), at(2012, 2, 29, 0, 0)},
        {"monthly on the second Tuesday",
         with(trigger(TriggerType::MonthlyDow, begin, 6, 0),
              [](auto& t) {
                  t.daysOfTheWeek = kTuesday;
                  // December 2008 starts on a Monday, so its Tuesdays are the 2nd and the 9th.
                  t.whichWeek = kSecondWeek;
                  t.months = kEveryMonth;
              }),
         at(2008, 12, 3), at(2008, 12, 9, 6, 0)},
        {"monthly on the last Sunday of March",
         with(trigger(TriggerType::MonthlyDow, begin, 6, 0),
              [](auto& t) {
                  t.daysOfTheWeek = kSunday;
                  // March 2009 has five Sundays, so the last one is the 29th and not the fourth,
                  // the 22nd.
                  t.whichWeek = kLastWeek;
                  t.months = 0x4;
              }),
         at(2008, 12, 3), at(2009, 3, 29, 6, 0)},
        {"a day selection that never comes",
         with(trigger(TriggerType::MonthlyDate, begin, 0, 0),
              [](auto& t) {
                  // No February has 31 days, so the search has to give up and return nothing
                  // instead of going on through the years.
                  t.days = 1u << 30;
                  t.months = 0x2;
              }),
         at(2009, 1, 1), std::nullopt},
    };
    for (const NextCase& c : cases) {
        EXPECT_EQ(show(nextTriggerTime(c.trigger, c.from)), show(c.next)) << c.what;
    }
}

TEST(TriggerTimesTest, LatestTimeLooksBackNoFurtherThanAsked) {
    const auto daily = trigger(TriggerType::Daily, at(2008, 12, 3), 15, 45);
    // The second argument is the newest time allowed and the third the oldest. This ten-minute
    // window, 15:36:07 to 15:46:07, contains 15:45.
    EXPECT_EQ(show(latestTriggerTime(daily, at(2008, 12, 3, 15, 46, 7), at(2008, 12, 3, 15, 36, 7))),
              "2008-12-03 15:45:00");
    EXPECT_EQ(show(latestTriggerTime(daily, at(2008, 12, 3, 15, 44), at(2008, 12, 3, 15, 34))), "never");
    // Yesterday's time is older than asked for.
    EXPECT_EQ(show(latestTriggerTime(daily, at(2008, 12, 4, 15, 0), at(2008, 12, 4, 14, 50))), "never");
    EXPECT_EQ(show(latestTriggerTime(daily, at(2008, 12, 4, 15, 0), at(2008, 12, 3))), "2008-12-03 15:45:00");
}

TEST(TriggerTimesTest, NextRunTimeOfATask) {
    ScheduledTask task;
    task.triggers = {trigger(TriggerType::Daily, at(2008, 12, 3), 15, 45),
                     trigger(TriggerType::Once, at(2008, 12, 4), 9, 0)};
    // The trigger that has just fired is not next; the earliest of the others is.
    EXPECT_EQ(show(nextRunTime(task, at(2008, 12, 3, 15, 45, 7))), "2008-12-04 09:00:00");
    // One second before its time the daily trigger is still ahead and comes before the single run
    // of the next morning.
    EXPECT_EQ(show(nextRunTime(task, at(2008, 12, 3, 15, 44, 59))), "2008-12-03 15:45:00");
    task.flags = kTaskDisabled;
    EXPECT_EQ(show(nextRunTime(task, at(2008, 12, 3))), "never");
    // The flag is cleared first, so that the empty trigger list alone explains the next "never".
    task.flags = 0;
    task.triggers.clear();
    EXPECT_EQ(show(nextRunTime(task, at(2008, 12, 3))), "never");
}

TEST(TriggerTextTest, ReadsAsTheWindowsSchedulerWritesIt) {
    MachineConfig config; // English (United States)
    const RegionalFormats formats(config);
    const TaskTime begin = at(2008, 12, 3);
    const std::pair<TaskTrigger, const char*> cases[] = {
        {trigger(TriggerType::Daily, begin, 15, 45), "At 3:45 PM every day, starting 12/3/2008"},
        {with(trigger(TriggerType::Daily, begin, 0, 5), [](auto& t) { t.daysInterval = 2; }),
         "At 12:05 AM every 2 days, starting 12/3/2008"},
        {trigger(TriggerType::Once, begin, 9, 0), "At 9:00 AM on 12/3/2008"},
        {with(trigger(TriggerType::Weekly, begin, 1, 0),
              [](auto& t) { t.daysOfTheWeek = kMonday | kWednesday; }),
         "At 1:00 AM every Mon, Wed of every week, starting 12/3/2008"},
        {with(trigger(TriggerType::MonthlyDate, begin, 1, 0),
              [](auto& t) {
                  // Bits 0 and 14 select days 1 and 15, which the text lists in ascending order.
                  t.days = 1 | (1u << 14);
                  t.months = kEveryMonth;
              }),
         "At 1:00 AM on day 1, 15 of every month, starting 12/3/2008"},
        {with(trigger(TriggerType::MonthlyDow, begin, 1, 0),
              [](auto& t) {
                  t.daysOfTheWeek = kFriday;
                  t.whichWeek = kLastWeek;
                  t.months = 0x1 | 0x4;
              }),
         "At 1:00 AM on the last Fri of Jan, Mar, starting 12/3/2008"},
        {with(trigger(TriggerType::Daily, begin, 15, 45),
              [](auto& t) {
                  // Setting both an end day and the disabled flag fixes the order of the two
                  // additions: the end date first, then the note in brackets.
                  t.endDay = at(2009, 1, 31);
                  t.flags = kTriggerDisabled;
              }),
         "At 3:45 PM every day, starting 12/3/2008, ending 1/31/2009 (disabled)"},
    };
    for (const auto& [t, text] : cases) {
        EXPECT_EQ(triggerText(t, formats), text);
    }
}

} // namespace
