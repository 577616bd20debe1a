/*
 * Converts calendar fields to counts of 100-nanosecond ticks since the start of 1601 and back, and
 * checks that the two directions agree. Fixed reference points pin the absolute values, and a walk
 * through 400 years pins the day arithmetic between them. The last test covers the limits, where
 * the two directions do not accept quite the same range.
 */
#include "host/calendar.h"

#include <gtest/gtest.h>

namespace qorn::host {
namespace {

struct Known {
    CalendarTime fields;
    std::uint64_t time;
};

// Reference points: the epoch, the Unix epoch, a leap day, the last valid millisecond.
const Known known[] = {
    {{1601, 1, 1, 0, 0, 0, 0, 1}, 0},
    {{1970, 1, 1, 0, 0, 0, 0, 4}, 116444736000000000ULL},
    {{2000, 2, 29, 12, 34, 56, 789, 2}, 125963012967890000ULL},
    {{2001, 9, 9, 1, 46, 40, 0, 0}, 116444736000000000ULL + 1000000000ULL * 10000000ULL},
    {{30827, 12, 31, 23, 59, 59, 999, 5}, 0x7FFF35F4F06C58F0ULL},
};

TEST(Calendar, KnownPointsBothWays)
{
    for (const Known& k : known) {
        EXPECT_EQ(calendar_to_system_time(k.fields), k.time) << k.fields.year;
        std::optional<CalendarTime> back = system_time_to_calendar(k.time);
        ASSERT_TRUE(back) << k.fields.year;
        EXPECT_EQ(back->year, k.fields.year);
        EXPECT_EQ(back->month, k.fields.month);
        EXPECT_EQ(back->day, k.fields.day);
        EXPECT_EQ(back->hour, k.fields.hour);
        EXPECT_EQ(back->minute, k.fields.minute);
        EXPECT_EQ(back->second, k.fields.second);
        EXPECT_EQ(back->milliseconds, k.fields.milliseconds);
        EXPECT_EQ(back->weekday, k.fields.weekday) << k.fields.year;
    }
}

TEST(Calendar, EveryDayOfFourCenturiesRoundTrips)
{
    // 1601 to 2001 holds every leap-year rule, including the century exceptions.
    std::uint64_t previous = 0;
    // 146097 is 400 x 365 + 97 leap days, so the walk ends on the last day of 2000.
    for (std::uint64_t day = 0; day < 146097; ++day) {
        // A day is 864000000000 ticks. The added 12.345 seconds are a whole number of
        // milliseconds, the finest unit the fields hold, so nothing is lost on the way back.
        std::uint64_t time = day * 864000000000ULL + 123450000ULL;
        std::optional<CalendarTime> fields = system_time_to_calendar(time);
        ASSERT_TRUE(fields);
        std::optional<std::uint64_t> again = calendar_to_system_time(*fields);
        ASSERT_EQ(again, time) << "day " << day;
        ASSERT_TRUE(day == 0 || *again > previous);
        previous = *again;
    }
}

TEST(Calendar, RefusesInvalidFieldsAndTimes)
{
    // The 1900 entry already fails on its year, as 1601 is the first one accepted; 2001 shows the
    // refusal of 29 February in a common year.
    const CalendarTime invalid[] = {
        {1600, 12, 31, 0, 0, 0, 0, 0}, {30828, 1, 1, 0, 0, 0, 0, 0}, {2001, 0, 1, 0, 0, 0, 0, 0},
        {2001, 13, 1, 0, 0, 0, 0, 0},  {2001, 2, 29, 0, 0, 0, 0, 0},  {1900, 2, 29, 0, 0, 0, 0, 0},
        {2001, 4, 31, 0, 0, 0, 0, 0},  {2001, 1, 0, 0, 0, 0, 0, 0},   {2001, 1, 1, 24, 0, 0, 0, 0},
        {2001, 1, 1, 0, 60, 0, 0, 0},  {2001, 1, 1, 0, 0, 60, 0, 0},  {2001, 1, 1, 0, 0, 0, 1000, 0},
    };
    for (const CalendarTime& fields : invalid)
        EXPECT_FALSE(calendar_to_system_time(fields)) << fields.year << "-" << fields.month << "-" << fields.day;
    EXPECT_TRUE(calendar_to_system_time({2000, 2, 29, 0, 0, 0, 0, 6})) << "the weekday is not checked";
    // The top bit marks a time as invalid. The largest time without it lies in 30828, a year that
    // the opposite direction refuses.
    EXPECT_FALSE(system_time_to_calendar(1ULL << 63));
    EXPECT_TRUE(system_time_to_calendar((1ULL << 63) - 1));
}

} // namespace
} // namespace qorn::host
