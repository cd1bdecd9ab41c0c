/*
 * Formats a moment as UTC text with milliseconds, by splitting it into a calendar day and the time
 * since that day's midnight.
 */
#include "core/files/utc_timestamp.h"

#include <cstdio>

std::string UtcTimestamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    // Floor, not truncation, keeps the remainder non-negative for moments before 1970.
    const auto day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{floor<milliseconds>(when - day)};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()),
                  int(time.subseconds().count()));
    return text;
}
