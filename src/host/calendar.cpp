/*
 * Converts between calendar fields and 100-nanosecond ticks, using integer arithmetic only. Both
 * directions pass through a day number counted from 1601-01-01, with the time of day handled
 * separately as milliseconds. The day arithmetic uses years that begin in March, grouped into eras
 * of 400 years or 146097 days, and each direction undoes the other's steps.
 */
#include "host/calendar.h"

namespace qorn::host {
namespace {

constexpr std::uint64_t ticks_per_millisecond = 10'000;
constexpr std::uint64_t ticks_per_day = 86'400'000ULL * ticks_per_millisecond;

// Days from 1601-01-01 to the given date (1601 starts a 400-year Gregorian cycle).
std::int64_t days_from_epoch(std::int64_t year, unsigned month, unsigned day)
{
    // Counting years from March makes the leap day the last day of the year.
    year -= month <= 2;
    const std::int64_t era = year / 400;
    const std::int64_t year_of_era = year - era * 400;
    const unsigned shifted_month = month > 2 ? month - 3 : month + 9;
    // From March on, month lengths repeat as 31, 30, 31, 30, 31, which is 153 days in five months.
    // May is shifted month 2: (153 * 2 + 2) / 5 = 61, the days of March and April.
    const std::int64_t day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 1601-01-01 is day 306 of the March-based year 1600, which opens era 4.
    return era * 146097 + day_of_era - (4 * 146097 + 306);
}

bool is_leap(unsigned year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(unsigned year, unsigned month)
{
    static constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : lengths[month - 1];
}

} // namespace

std::optional<std::uint64_t> calendar_to_system_time(const CalendarTime& fields)
{
    // The month is tested before days_in_month runs, since that indexes its table with month - 1.
    if (fields.year < 1601 || fields.year > 30827 || fields.month < 1 || fields.month > 12 ||
        fields.day < 1 || fields.day > days_in_month(fields.year, fields.month) || fields.hour > 23 ||
        fields.minute > 59 || fields.second > 59 || fields.milliseconds > 999)
        return std::nullopt;
    const std::uint64_t days = static_cast<std::uint64_t>(days_from_epoch(fields.year, fields.month, fields.day));
    const std::uint64_t milliseconds =
        ((fields.hour * 60ULL + fields.minute) * 60ULL + fields.second) * 1000ULL + fields.milliseconds;
    // The last day of 30827 ends near 9.22315e18 ticks, just below 2^63, so the sum cannot
    // overflow and system_time_to_calendar accepts it.
    return days * ticks_per_day + milliseconds * ticks_per_millisecond;
}

std::optional<CalendarTime> system_time_to_calendar(std::uint64_t time)
{
    if (time >= (1ULL << 63))
        return std::nullopt;
    const std::int64_t days = static_cast<std::int64_t>(time / ticks_per_day);
    std::uint64_t milliseconds = (time % ticks_per_day) / ticks_per_millisecond;

    // The inverse of days_from_epoch, on the March-based year.
    const std::int64_t shifted = days + 4 * 146097 + 306;
    const std::int64_t era = shifted / 146097;
    const std::int64_t day_of_era = shifted - era * 146097;
    // Leap days are taken out before dividing by 365. On the era's last day, 146096, the terms
    // give 146096 - 100 + 4 - 1 = 145999, hence year 399; without the last term it would be year
    // 400.
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Day 61 gives (305 + 2) / 153 = 2, May, and then day 61 - 61 + 1 = 1; day 60 gives month 1
    // and April 30.
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const unsigned day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    const unsigned month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    const std::int64_t year = year_of_era + era * 400 + (month <= 2);

    CalendarTime fields{};
    fields.year = static_cast<std::uint16_t>(year);
    fields.month = static_cast<std::uint16_t>(month);
    fields.day = static_cast<std::uint16_t>(day);
    fields.milliseconds = static_cast<std::uint16_t>(milliseconds % 1000);
    milliseconds /= 1000;
    fields.second = static_cast<std::uint16_t>(milliseconds % 60);
    milliseconds /= 60;
    fields.minute = static_cast<std::uint16_t>(milliseconds % 60);
    fields.hour = static_cast<std::uint16_t>(milliseconds / 60);
    // 1601-01-01 was a Monday.
    fields.weekday = static_cast<std::uint16_t>((days + 1) % 7);
    return fields;
}

} // namespace qorn::host
