/*
 * Checks how points in time are turned into local fields and text, and how days are counted
 * between them. Tables of literal times run through one assertion per suite. Two formatters are
 * covered: the pictures of a RegionalFormats object, which take their patterns and designators
 * from a MachineConfig, and the static vbFormat, which needs no machine. The clock tests then
 * build clocks from a fixed time or a config and pass their local time to the same functions. The
 * host's time zone is state shared by the whole process, so the test that needs a certain zone
 * sets it through a scoped object.
 */
#include "platform/core/clock.h"
#include "platform/core/regional_formats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "tests/support/temp_machine.h"

namespace {

using platform::LocalDateTime;
using platform::MachineConfig;
using platform::RegionalFormats;

// Used in failure messages only. It joins the raw fields without padding, so 04:05:09 on 5 March
// 2008 shows as 2008-3-5 4:5:9, and it keeps clear of the formatters under test.
std::string show(const LocalDateTime& t) {
    return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
           std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second);
}

// ---- Regional formats (Windows pictures) ---------------------------------------------------------

struct GeneralDateCase {
    // The braced values run year, month, day, hour, minute, second: {2008, 12, 3, 15, 45, 7} is
    // 15:45:07 on 3 December 2008.
    LocalDateTime time;
    const char* expected;
};

class DefaultGeneralDate : public ::testing::TestWithParam<GeneralDateCase> {};

// The config is default-constructed, with no ini behind it, so the rows pin the default patterns
// and designators as well as the way they are filled in.
TEST_P(DefaultGeneralDate, IsShortDateBlankLongTimeOfEnglishUnitedStates) {
    const MachineConfig config;
    const RegionalFormats formats(config);
    EXPECT_EQ(formats.generalDate(GetParam().time), GetParam().expected) << show(GetParam().time);
}

// Month, day and hour stay unpadded while minutes and seconds take two digits. The hour rows sit
// on both sides of each turn of the 12-hour clock: 0 gives 12 AM, 11 stays AM, 12 gives 12 PM and
// 13 gives 1 PM.
INSTANTIATE_TEST_SUITE_P(Clock, DefaultGeneralDate,
                         ::testing::Values(GeneralDateCase{{2008, 12, 3, 15, 45, 7}, "12/3/2008 3:45:07 PM"},
                                           GeneralDateCase{{2008, 3, 15, 14, 5, 9}, "3/15/2008 2:05:09 PM"},
                                           // Midnight keeps its time part, and is 12 AM.
                                           GeneralDateCase{{2008, 1, 1, 0, 0, 0}, "1/1/2008 12:00:00 AM"},
                                           GeneralDateCase{{2008, 1, 1, 0, 30, 5}, "1/1/2008 12:30:05 AM"},
                                           GeneralDateCase{{2008, 7, 4, 11, 59, 59}, "7/4/2008 11:59:59 AM"},
                                           GeneralDateCase{{2008, 7, 4, 12, 0, 0}, "7/4/2008 12:00:00 PM"},
                                           GeneralDateCase{{2008, 7, 4, 12, 59, 59}, "7/4/2008 12:59:59 PM"},
                                           GeneralDateCase{{2008, 7, 4, 13, 0, 0}, "7/4/2008 1:00:00 PM"},
                                           GeneralDateCase{{2010, 10, 31, 23, 59, 59},
                                                           "10/31/2010 11:59:59 PM"}));

struct PictureCase {
    const char* shortDate;
    const char* longTime;
    LocalDateTime time;
    const char* expectedDate;
    const char* expectedTime;
};

class MachinePictures : public ::testing::TestWithParam<PictureCase> {};

// Sets the four regional settings by hand and checks the date, the time and the two together. The
// general date must be exactly the short date, one blank and the long time, whatever the patterns
// hold.
TEST_P(MachinePictures, FollowWindowsPictureRules) {
    const auto& c = GetParam();
    MachineConfig config;
    config.shortDatePattern = c.shortDate;
    config.longTimePattern = c.longTime;
    // The two designators begin with different letters because a single t gives only the first
    // one: one minute past midnight under "h t" reads "12 v". Being German, they also show that
    // designators come from the config, while day and month names stay English in the rows below.
    config.amDesignator = "vorm.";
    config.pmDesignator = "nachm.";
    const RegionalFormats formats(config);
    EXPECT_EQ(formats.shortDate(c.time), c.expectedDate) << c.shortDate;
    EXPECT_EQ(formats.longTime(c.time), c.expectedTime) << c.longTime;
    EXPECT_EQ(formats.generalDate(c.time), std::string(c.expectedDate) + " " + c.expectedTime);
}

// The length of a run picks the form: d gives 5, dd gives 05, ddd gives Fri and dddd gives
// Wednesday. Longer runs fall back to the longest form, so yyyyy is still 1999 and hhh is 09. A
// single y is the year within its century without padding, so 2005 gives 5. Lower-case h counts to
// 12 and upper-case H to 23. Inside quotes, letters are copied and not replaced, so 'mm' stays mm.
INSTANTIATE_TEST_SUITE_P(
    Clock, MachinePictures,
    ::testing::Values(
        // German machine: 24-hour clock, leading zeros.
        PictureCase{"dd.MM.yyyy", "HH:mm:ss", {2008, 3, 5, 4, 5, 9}, "05.03.2008", "04:05:09"},
        PictureCase{"d.M.yy", "H:m:s", {2008, 3, 5, 4, 5, 9}, "5.3.08", "4:5:9"},
        // Names, case-sensitive letters (M month, m minute), designators of the machine.
        PictureCase{"dddd, MMMM d, yyyy",
                    "hh:mm tt",
                    {2008, 12, 3, 15, 45, 7},
                    "Wednesday, December 3, 2008",
                    "03:45 nachm."},
        PictureCase{"ddd dd MMM", "h t", {2008, 2, 29, 0, 1, 2}, "Fri 29 Feb", "12 v"},
        // Quoted literals, a doubled quote, and runs longer than the longest form.
        PictureCase{
            "yyyy'-Jahr 'MM''dd", "'h' HH 'mm'", {2008, 1, 2, 23, 4, 5}, "2008-Jahr 01'02", "h 23 mm"},
        PictureCase{
            "yyyyy/MMMMM/ddddd", "hhh:mmm:sss", {1999, 11, 7, 9, 8, 7}, "1999/November/Sunday", "09:08:07"},
        PictureCase{"y", "tt", {2005, 1, 1, 12, 0, 0}, "5", "nachm."}));

// ---- Visual Basic's Format ----------------------------------------------------------------------

struct VbCase {
    const char* pattern;
    LocalDateTime time;
    const char* expected;
};

class VbFormat : public ::testing::TestWithParam<VbCase> {};

// vbFormat is called without any RegionalFormats object, so its names and named formats cannot
// follow a machine's settings. Its rules differ from the pictures above and the two must not be
// merged: letter case does not matter here, so the place of an m decides between month and minute.
TEST_P(VbFormat, FormatsLikeVisualBasic) {
    EXPECT_EQ(RegionalFormats::vbFormat(GetParam().time, GetParam().pattern), GetParam().expected)
        << GetParam().pattern << " at " << show(GetParam().time);
}

// In "mm hh" the m comes before the hour and is the month, 03; nn is the minute wherever it
// stands. An AM/PM symbol changes the hour even when it follows it, so 13 becomes 1 PM, but a
// quoted "AM/PM" is plain text and leaves 15 as it is. Format c drops the time at midnight, unlike
// generalDate. In "q w y", 1 February 2008 is in quarter 1, is a Friday, day 6 counted from
// Sunday, and is day 32 of the year.
INSTANTIATE_TEST_SUITE_P(
    Clock, VbFormat,
    ::testing::Values(
        // The log file name: mm after hh is the minute, even with a literal between them.
        VbCase{"yymmdd_hh_mm_ss", {2008, 3, 15, 14, 5, 9}, "080315_14_05_09"},
        VbCase{"yymmdd_hh_mm_ss", {2010, 1, 1, 0, 0, 0}, "100101_00_00_00"},
        VbCase{"yymmdd_hh_mm_ss", {2009, 12, 31, 23, 59, 59}, "091231_23_59_59"},
        VbCase{"yymmdd_hh_mm_ss", {2000, 7, 4, 12, 30, 0}, "000704_12_30_00"},
        // The time of the last run: upper-case symbols work as lower-case ones.
        VbCase{"YYYYMMDDHHNNSS", {2008, 12, 3, 15, 45, 7}, "20081203154507"},
        VbCase{"YYYYMMDDHHNNSS", {2008, 1, 2, 0, 0, 0}, "20080102000000"},
        VbCase{"YYYYMMDDHHNNSS", {2008, 1, 2, 12, 0, 0}, "20080102120000"},
        // Months and minutes.
        VbCase{"m/d/yyyy h:nn", {2008, 3, 5, 7, 8, 9}, "3/5/2008 7:08"},
        VbCase{"hh:mm", {2008, 3, 5, 7, 8, 9}, "07:08"}, VbCase{"mm hh", {2008, 3, 5, 7, 8, 9}, "03 07"},
        VbCase{"mmm mmmm", {2008, 9, 5, 7, 8, 9}, "Sep September"},
        VbCase{"ddd dddd", {2008, 12, 3, 7, 8, 9}, "Wed Wednesday"},
        // The 12-hour clock when an AM/PM symbol is present; the symbol's case is the output's.
        VbCase{"h:nn AM/PM", {2008, 1, 1, 0, 5, 0}, "12:05 AM"},
        VbCase{"h:nn am/pm", {2008, 1, 1, 12, 5, 0}, "12:05 pm"},
        VbCase{"hh:nn:ss a/p", {2008, 1, 1, 23, 5, 0}, "11:05:00 p"},
        VbCase{"hh A/P", {2008, 1, 1, 11, 0, 0}, "11 A"}, VbCase{"h AMPM", {2008, 1, 1, 13, 0, 0}, "1 PM"},
        VbCase{"hh", {2008, 1, 1, 13, 0, 0}, "13"},
        // Named formats of the machine's English (United States) settings.
        VbCase{"ddddd ttttt", {2008, 12, 3, 15, 45, 7}, "12/3/2008 3:45:07 PM"},
        VbCase{"c", {2008, 12, 3, 15, 45, 7}, "12/3/2008 3:45:07 PM"},
        VbCase{"c", {2008, 12, 3, 0, 0, 0}, "12/3/2008"},
        // Literals: quoted text, backslash escapes, characters that are no symbol.
        VbCase{"\"Log \"yyyy\\h_x", {2008, 1, 1, 0, 0, 0}, "Log 2008h_x"},
        VbCase{"q w y", {2008, 2, 1, 0, 0, 0}, "1 6 32"},
        VbCase{"hh \"AM/PM\" \\a/p", {2008, 1, 1, 15, 0, 0}, "15 AM/PM a/p"}));

// ---- Calendar days ------------------------------------------------------------------------------

struct DaysCase {
    LocalDateTime from;
    LocalDateTime to;
    // Signed: positive when `to` falls on a later day than `from`, zero on the same day.
    long expected;
};

class CalendarDays : public ::testing::TestWithParam<DaysCase> {};

// The time of day must play no part. One second across midnight, from 23:59:59 on 1 March to
// 0:00:00 on 2 March, counts as 1, while the 13 hours from 10:00 to 23:00 on one day count as 0.
TEST_P(CalendarDays, CountsDayBoundariesNotHours) {
    EXPECT_EQ(RegionalFormats::calendarDaysBetween(GetParam().from, GetParam().to), GetParam().expected)
        << show(GetParam().from) << " to " << show(GetParam().to);
}

// From 28 February to 1 March is 2 days in 2008 and 2000 but 1 in 2007 and 1900, since a century
// year is a leap year only when 400 divides it. The last row goes back 20 days and one hour, yet
// crosses 21 midnights, so it gives -21.
INSTANTIATE_TEST_SUITE_P(
    Clock, CalendarDays,
    ::testing::Values(
        // A log changed 20 calendar days ago stays at any hour; 21 days is gone at any hour.
        DaysCase{{2008, 3, 1, 23, 59, 59}, {2008, 3, 21, 0, 0, 0}, 20},
        DaysCase{{2008, 3, 1, 0, 0, 0}, {2008, 3, 21, 23, 59, 59}, 20},
        DaysCase{{2008, 3, 1, 23, 59, 59}, {2008, 3, 22, 0, 0, 0}, 21},
        DaysCase{{2008, 3, 1, 0, 0, 0}, {2008, 3, 22, 23, 59, 59}, 21},
        DaysCase{{2008, 3, 1, 10, 0, 0}, {2008, 3, 1, 23, 0, 0}, 0},
        DaysCase{{2008, 3, 1, 23, 59, 59}, {2008, 3, 2, 0, 0, 0}, 1},
        // Across months, years and leap days.
        DaysCase{{2008, 1, 31, 12, 0, 0}, {2008, 2, 1, 12, 0, 0}, 1},
        DaysCase{{2007, 12, 31, 23, 0, 0}, {2008, 1, 1, 1, 0, 0}, 1},
        DaysCase{{2007, 12, 20, 0, 0, 0}, {2008, 1, 10, 0, 0, 0}, 21},
        DaysCase{{2008, 2, 28, 0, 0, 0}, {2008, 3, 1, 0, 0, 0}, 2},
        DaysCase{{2007, 2, 28, 0, 0, 0}, {2007, 3, 1, 0, 0, 0}, 1},
        DaysCase{{2000, 2, 28, 0, 0, 0}, {2000, 3, 1, 0, 0, 0}, 2},
        DaysCase{{1900, 2, 28, 0, 0, 0}, {1900, 3, 1, 0, 0, 0}, 1},
        DaysCase{{2008, 1, 1, 0, 0, 0}, {2009, 1, 1, 0, 0, 0}, 366},
        // A later first date gives a negative count (a file dated in the future).
        DaysCase{{2008, 3, 22, 0, 0, 0}, {2008, 3, 1, 23, 0, 0}, -21}));

// ---- Clocks -------------------------------------------------------------------------------------

TEST(Clock, FixedClockStandsStillAtItsLocalTime) {
    const LocalDateTime fixed{2008, 3, 15, 14, 5, 9};
    const auto clock = platform::makeFixedClock(fixed);
    // Kept to compare with a later reading: the two must be equal, not merely close, which a
    // running clock would not give.
    const auto first = clock->now();
    EXPECT_EQ(clock->localNow(), fixed);
    EXPECT_EQ(clock->now(), first);
    // The way back from the instant: now() must be a point that the host's zone turns into the
    // very fields the clock was made from.
    EXPECT_EQ(clock->toLocal(clock->now()), fixed);
    // A point one day later reads as the next day in the host's zone.
    const auto later = clock->toLocal(first + std::chrono::hours(24));
    // Counts days and does not compare fields, because a zone that shifts its clock within these
    // 24 hours would show another hour. Starting at 14:05, a shift of an hour still lands on the
    // next day.
    EXPECT_EQ(RegionalFormats::calendarDaysBetween(fixed, later), 1) << show(later);
}

TEST(Clock, MachineWithFixedClockNamesItsLogFromThatTime) {
    // Takes the whole route from ini text through the config's fixed clock to makeClock, then
    // shows the one time in both styles: 14 in the file name, 2 PM in the general date.
    const testing_support::TempMachine machine("[clock]\nfixed = 2008-03-15 14:05:09\n");
    const MachineConfig config = machine.config();
    const auto clock = platform::makeClock(config);
    const RegionalFormats formats(config);
    EXPECT_EQ(RegionalFormats::vbFormat(clock->localNow(), "yymmdd_hh_mm_ss"), "080315_14_05_09");
    EXPECT_EQ(formats.generalDate(clock->localNow()), "3/15/2008 2:05:09 PM");
}

TEST(Clock, MachineWithoutFixedClockFollowsTheHostClock) {
    const MachineConfig config;
    const auto clock = platform::makeClock(config);
    // Two readings of the host clock enclose the one under test, so no tolerance is needed. This
    // holds as long as the system clock is not set back between them.
    const auto before = std::chrono::system_clock::now();
    const auto now = clock->now();
    const auto after = std::chrono::system_clock::now();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);

    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    // An assertion that ends the test, since the fields compared below mean nothing if the
    // conversion failed.
    ASSERT_NE(localtime_r(&seconds, &tm), nullptr);
    // tm counts years from 1900 and months from 0, so 108 and 11 stand for December 2008.
    EXPECT_EQ(clock->toLocal(now), (LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                                  tm.tm_min, tm.tm_sec}));
}

// Sets the process's time zone for one test.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            // Copied into a string before setenv runs, because the pointer from getenv may no
            // longer be valid once the variable changes.
            old_ = old;
        }
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again; setting the variable alone need not change
        // conversions already set up.
        tzset();
    }
    // Restores the earlier state even when an assertion leaves the test early, then has the C
    // library read it again, so later tests run in the host's own zone.
    ~ScopedTimeZone() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // No value means that TZ was not set at all; the destructor then removes the variable and does
    // not leave it behind empty.
    std::optional<std::string> old_;
};

TEST(Clock, FixedClockInADaylightSavingGapStillAnswersItsLocalTime) {
    // Central European Time skipped 02:00 to 03:00 on 30 March 2008.
    const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The zone text puts the change on the last Sunday of March at 02:00, so 02:30 never occurs on
    // this day and no instant converts to it. localNow must therefore answer with the given fields
    // and not with a conversion of now(). That is why the round trip through toLocal, checked for
    // the other fixed clock, is not asked for here.
    const LocalDateTime gap{2008, 3, 30, 2, 30, 0};
    const auto clock = platform::makeFixedClock(gap);
    EXPECT_EQ(clock->localNow(), gap);
    // Local times are those of the host's zone: 12:00 UTC is 14:00 summer time there.
    const auto noonUtc = std::chrono::sys_days(std::chrono::year{2008} / 6 / 1) + std::chrono::hours(12);
    // toLocal still converts any instant it is given: 12:00 plus the two hours that this zone is
    // ahead of UTC in June, not the time the clock stands at.
    EXPECT_EQ(clock->toLocal(noonUtc), (LocalDateTime{2008, 6, 1, 14, 0, 0}));
}

} // namespace
