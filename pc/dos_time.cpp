/*
 * Converts between seconds since 1970 and calendar fields or packed DOS stamps, with
 * days_from_civil and split doing the calendar work. set_time_zone stores one offset, which
 * local_to_seconds adds and seconds_to_local subtracts, so a zone other than UTC must be set
 * before either runs. The stamp functions ignore it.
 */
#include "pc/dos_time.h"

#include <cctype>
#include <chrono>

namespace platform {

namespace {

namespace chrono = std::chrono;
using chrono::sys_days;
using chrono::year_month_day;

int64_t g_zone_offset_s = 0;  // seconds to add to local time to get UTC

// <chrono>'s calendar spans the years -32767 to 32767. The Gregorian calendar repeats every
// 400 years, weekdays included, so a date outside is moved in by whole cycles and back out.
constexpr int64_t CYCLE_YEARS = 400, CYCLE_DAYS = 146'097;
constexpr int64_t DAY_S = 86'400;

// Rounds toward minus infinity where C++ division truncates: floor_div(-1, 86400) is -1, so the
// second before 1970 falls on the previous day at 23:59:59 instead of giving a negative time.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01. A month outside 1-12 or a day outside its month runs on into the
// years or months around it, as mktime normalises them.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // The year is moved first, while m still holds the caller's month: month 0 of 2000 gives -1
    // here and becomes month 12 of 1999.
    y += floor_div(m - 1, 12);
    m -= floor_div(m - 1, 12) * 12;
    int64_t cycles = floor_div(y - 1970, CYCLE_YEARS);
    chrono::year in_range{static_cast<int>(y - cycles * CYCLE_YEARS)};
    sys_days first{year_month_day{in_range, chrono::month{static_cast<unsigned>(m)}, chrono::day{1}}};
    return first.time_since_epoch().count() + cycles * CYCLE_DAYS + d - 1;
}

void split(int64_t seconds, std::tm& f) {
    int64_t count = floor_div(seconds, DAY_S);
    chrono::hh_mm_ss<chrono::seconds> time{chrono::seconds{seconds - count * DAY_S}};
    int64_t cycles = floor_div(count, CYCLE_DAYS);
    sys_days date{chrono::days{count - cycles * CYCLE_DAYS}};
    year_month_day ymd{date};
    f = std::tm{};
    f.tm_year = static_cast<int>(int64_t{int{ymd.year()}} + cycles * CYCLE_YEARS - 1900);
    f.tm_mon = static_cast<int>(unsigned{ymd.month()}) - 1;
    f.tm_mday = static_cast<int>(unsigned{ymd.day()});
    f.tm_hour = static_cast<int>(time.hours().count());
    f.tm_min = static_cast<int>(time.minutes().count());
    f.tm_sec = static_cast<int>(time.seconds().count());
    f.tm_wday = static_cast<int>(chrono::weekday{date}.c_encoding());
    f.tm_yday = static_cast<int>((date - sys_days{ymd.year() / chrono::January / 1}).count());
}

}  // namespace

// "NAME[+|-]hh[:mm[:ss]]..."; anything unreadable counts as UTC.
void set_time_zone(std::string_view tz) {
    size_t i = 0;
    while (i < tz.size() && std::isalpha(static_cast<unsigned char>(tz[i]))) ++i;
    int sign = 1;
    if (i < tz.size() && (tz[i] == '+' || tz[i] == '-')) sign = tz[i++] == '-' ? -1 : 1;
    int64_t parts[3] = {0, 0, 0};
    for (int p = 0; p < 3 && i < tz.size() && std::isdigit(static_cast<unsigned char>(tz[i])); ++p) {
        int64_t v = 0;
        // A part takes at most three digits; a fourth is no colon, so it ends the parse.
        for (int digits = 0; i < tz.size() && std::isdigit(static_cast<unsigned char>(tz[i])) && digits < 3; ++digits)
            v = v * 10 + (tz[i++] - '0');
        parts[p] = v;
        if (i < tz.size() && tz[i] == ':') ++i;
        else break;
    }
    // The sign covers the minutes and seconds too: "EST5EDT" gives 18000, and "X-5:30" gives
    // -19800.
    g_zone_offset_s = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
}

int32_t local_to_seconds(const std::tm& f) {
    int64_t days = days_from_civil(int64_t{f.tm_year} + 1900, int64_t{f.tm_mon} + 1, f.tm_mday);
    int64_t seconds = days * DAY_S + int64_t{f.tm_hour} * 3600 + int64_t{f.tm_min} * 60 + f.tm_sec + g_zone_offset_s;
    if (seconds < INT32_MIN || seconds > INT32_MAX) return -1;
    return static_cast<int32_t>(seconds);
}

bool seconds_to_local(int32_t seconds, std::tm& fields) {
    split(int64_t{seconds} - g_zone_offset_s, fields);
    return true;
}

dos_stamp stamp_from_unix(int64_t seconds) {
    std::tm f;
    split(seconds, f);
    if (f.tm_year < 80) return dos_stamp{0, static_cast<uint16_t>((1 << 5) | 1)};
    // The year has seven bits, so years past 2107 are stored as 2107 with month, day and time
    // kept.
    int years = f.tm_year - 80 > 127 ? 127 : f.tm_year - 80;
    // Seconds are stored in twos, so an odd one is lost: 13:45:59 keeps 29 in the low five bits
    // and reads back as 13:45:58.
    return dos_stamp{static_cast<uint16_t>((f.tm_hour << 11) | (f.tm_min << 5) | (f.tm_sec / 2)),
                     static_cast<uint16_t>((years << 9) | ((f.tm_mon + 1) << 5) | f.tm_mday)};
}

int64_t unix_from_stamp(dos_stamp s) {
    int month = (s.date >> 5) & 0x0F, day = s.date & 0x1F;
    // A month or day of 0 counts as 1, so a date word of 0 reads as 1980-01-01; months 13 to 15
    // run on into the next year.
    int64_t days = days_from_civil(1980 + (s.date >> 9), month ? month : 1, day ? day : 1);
    return days * DAY_S + (s.time >> 11) * 3600 + ((s.time >> 5) & 0x3F) * 60 + (s.time & 0x1F) * 2;
}

}  // namespace platform
