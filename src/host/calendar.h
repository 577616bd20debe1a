#pragma once
// Conversions between calendar fields and system time (100-nanosecond intervals since
// 1601-01-01, proleptic Gregorian), with the validity rules the guest's kernel relies on.
#include <cstdint>
#include <optional>

namespace qorn::host {

struct CalendarTime {
    std::uint16_t year;
    std::uint16_t month;   // 1 to 12
    std::uint16_t day;     // 1 to the month's length
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint16_t milliseconds;
    std::uint16_t weekday; // 0 = Sunday; ignored on input
};

// Nothing when a field is out of range: year 1601 to 30827, month, day, hour below 24,
// minute and second below 60, milliseconds below 1000. Sub-millisecond parts are zero.
std::optional<std::uint64_t> calendar_to_system_time(const CalendarTime& fields);

// Nothing for times of 2^63 and above, which the conversion does not accept.
std::optional<CalendarTime> system_time_to_calendar(std::uint64_t time);

} // namespace qorn::host
