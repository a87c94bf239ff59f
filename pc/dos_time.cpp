#include "pc/dos_time.h"

#include <cctype>

namespace platform {

namespace {

int64_t g_zone_offset_s = 0;  // seconds to add to local time to get UTC

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void civil_from_days(int64_t days, int64_t& year, int& month, int& day) {
    days += 719468;
    int64_t era = floor_div(days, 146097);
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2);
}

void split(int64_t seconds, std::tm& f) {
    int64_t days = floor_div(seconds, 86400);
    int64_t rest = seconds - days * 86400;
    int64_t year;
    int month, day;
    civil_from_days(days, year, month, day);
    f = std::tm{};
    f.tm_year = static_cast<int>(year - 1900);
    f.tm_mon = month - 1;
    f.tm_mday = day;
    f.tm_hour = static_cast<int>(rest / 3600);
    f.tm_min = static_cast<int>(rest / 60 % 60);
    f.tm_sec = static_cast<int>(rest % 60);
    f.tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    f.tm_yday = static_cast<int>(days - days_from_civil(year, 1, 1));
}

}  // namespace

int64_t days_from_civil(int64_t year, int month, int day) {
    year -= month <= 2;
    int64_t era = floor_div(year, 400);
    int64_t yoe = year - era * 400;
    int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// "NAME[+|-]hh[:mm[:ss]]..."; anything unreadable counts as UTC.
void set_time_zone(std::string_view tz) {
    size_t i = 0;
    while (i < tz.size() && std::isalpha(static_cast<unsigned char>(tz[i]))) ++i;
    int sign = 1;
    if (i < tz.size() && (tz[i] == '+' || tz[i] == '-')) sign = tz[i++] == '-' ? -1 : 1;
    int64_t parts[3] = {0, 0, 0};
    for (int p = 0; p < 3 && i < tz.size() && std::isdigit(static_cast<unsigned char>(tz[i])); ++p) {
        int64_t v = 0;
        for (int digits = 0; i < tz.size() && std::isdigit(static_cast<unsigned char>(tz[i])) && digits < 3; ++digits)
            v = v * 10 + (tz[i++] - '0');
        parts[p] = v;
        if (i < tz.size() && tz[i] == ':') ++i;
        else break;
    }
    g_zone_offset_s = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
}

int32_t local_to_seconds(const std::tm& f) {
    // mktime normalises fields that are out of their range; so does this.
    int64_t month0 = f.tm_mon;
    int64_t year = int64_t{f.tm_year} + 1900 + floor_div(month0, 12);
    month0 -= floor_div(month0, 12) * 12;
    int64_t days = days_from_civil(year, static_cast<int>(month0) + 1, 1) + f.tm_mday - 1;
    int64_t seconds = days * 86400 + int64_t{f.tm_hour} * 3600 + int64_t{f.tm_min} * 60 + f.tm_sec +
                      g_zone_offset_s;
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
    int years = f.tm_year - 80 > 127 ? 127 : f.tm_year - 80;
    return dos_stamp{static_cast<uint16_t>((f.tm_hour << 11) | (f.tm_min << 5) | (f.tm_sec / 2)),
                     static_cast<uint16_t>((years << 9) | ((f.tm_mon + 1) << 5) | f.tm_mday)};
}

int64_t unix_from_stamp(dos_stamp s) {
    int month = (s.date >> 5) & 0x0F, day = s.date & 0x1F;
    int64_t days = days_from_civil(1980 + (s.date >> 9), month ? month : 1, day ? day : 1);
    return days * 86400 + (s.time >> 11) * 3600 + ((s.time >> 5) & 0x3F) * 60 + (s.time & 0x1F) * 2;
}

}  // namespace platform
