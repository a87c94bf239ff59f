// The calendar under the local-time conversions and the DOS stamps, at the edges: the first
// and last DOS days, leap days (2000 is one, 2100 is not), the signed 32-bit limits, fields
// out of their range, and zones whose daylight saving is never applied.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>

#include "pc/dos_time.h"

namespace {

using platform::local_to_seconds;
using platform::seconds_to_local;
using platform::set_time_zone;
using platform::stamp_from_unix;
using platform::unix_from_stamp;

std::tm fields(int year, int mon0, int mday, int hour = 0, int min = 0, int sec = 0) {
    std::tm f{};
    f.tm_year = year - 1900;
    f.tm_mon = mon0;
    f.tm_mday = mday;
    f.tm_hour = hour;
    f.tm_min = min;
    f.tm_sec = sec;
    return f;
}

TEST(DosTime, StampsOfEdgeDates) {
    struct Case {
        int64_t seconds;
        uint16_t date, time;
    };
    const Case cases[] = {
        {315532800, 0x0021, 0x0000},   // 1980-01-01 00:00:00, the first DOS day
        {315532799, 0x0021, 0x0000},   // 1979-12-31 23:59:59: before 1980 is 1980-01-01
        {0, 0x0021, 0x0000},           // 1970-01-01
        {-1, 0x0021, 0x0000},          // before 1970
        {699366896, 0x185D, 0x645C},   // 1992-02-29 12:34:56
        {951782400, 0x285D, 0x0000},   // 2000-02-29, a century that is a leap year
        {4102444798, 0xEF9F, 0xBF7D},  // 2099-12-31 23:59:58
        {4107542399, 0xF05C, 0xBF7D},  // 2100-02-28 23:59:59 (seconds halved down)
        {4107542400, 0xF061, 0x0000},  // 2100-03-01: 2100 has no leap day
        {4354819199, 0xFF9F, 0xBF7D},  // 2107-12-31 23:59:59, the last DOS day
        {4354819200, 0xFE21, 0x0000},  // 2108-01-01: the year stops at 127, the day stands
    };
    for (const Case& c : cases) {
        dos_stamp s = stamp_from_unix(c.seconds);
        EXPECT_EQ(s.date, c.date) << c.seconds;
        EXPECT_EQ(s.time, c.time) << c.seconds;
    }
}

TEST(DosTime, StampsReadBack) {
    struct Case {
        uint16_t date, time;
        int64_t seconds;
    };
    const Case cases[] = {
        {0x0021, 0x0000, 315532800},   // 1980-01-01
        {0x185D, 0x645C, 699366896},   // 1992-02-29 12:34:56
        {0xEF9F, 0xBF7D, 4102444798},  // 2099-12-31 23:59:58
        {0xFF9F, 0xBF7D, 4354819198},  // 2107-12-31 23:59:58
        {0x0020, 0x0000, 315532800},   // day 0 is the 1st
        {0x0001, 0x0000, 315532800},   // month 0 is January
        {0x0000, 0x0000, 315532800},
        {0x185F, 0x0000, 699494400},   // 1992-02-31 runs on to 03-02
        {0x01A1, 0x0000, 347155200},   // month 13 of 1980 is January 1981
        {0x07DD, 0x0000, 446860800},   // month 14 of 1983, day 29: 1984-02-29
        {0x01E1, 0x0000, 352252800},   // month 15 of 1980 is March 1981
    };
    for (const Case& c : cases) EXPECT_EQ(unix_from_stamp(dos_stamp{c.time, c.date}), c.seconds) << c.date;
}

// Every DOS day, at a time that moves through the day, comes back from its stamp unchanged.
TEST(DosTime, EveryDosDaySurvivesARoundTrip) {
    const int64_t first = 315532800, last = 4354819199;
    for (int64_t k = 0; first + k * 86400 <= last; ++k) {
        int64_t seconds = first + k * 86400 + (k * 7919 % 43200) * 2;
        ASSERT_EQ(unix_from_stamp(stamp_from_unix(seconds)), seconds) << k;
    }
}

TEST(DosTime, LocalFieldsAtTheLimitsOfThirtyTwoBits) {
    set_time_zone("GMT0GMT");
    EXPECT_EQ(local_to_seconds(fields(2038, 0, 19, 3, 14, 7)), INT32_MAX);
    EXPECT_EQ(local_to_seconds(fields(2038, 0, 19, 3, 14, 8)), -1);
    EXPECT_EQ(local_to_seconds(fields(1901, 11, 13, 20, 45, 52)), INT32_MIN);
    EXPECT_EQ(local_to_seconds(fields(1901, 11, 13, 20, 45, 51)), -1);
    EXPECT_EQ(local_to_seconds(fields(1'000'000, 0, 1)), -1);

    struct Case {
        int32_t seconds;
        int year, mon0, mday, hour, min, sec, wday, yday;
    };
    const Case cases[] = {
        {INT32_MIN, 1901, 11, 13, 20, 45, 52, 5, 346},
        {INT32_MAX, 2038, 0, 19, 3, 14, 7, 2, 18},
        {-1, 1969, 11, 31, 23, 59, 59, 3, 364},
        {0, 1970, 0, 1, 0, 0, 0, 4, 0},
        {315532800, 1980, 0, 1, 0, 0, 0, 2, 0},
        {951782400, 2000, 1, 29, 0, 0, 0, 2, 59},
        {978307199, 2000, 11, 31, 23, 59, 59, 0, 365},
    };
    for (const Case& c : cases) {
        std::tm f{};
        ASSERT_TRUE(seconds_to_local(c.seconds, f));
        EXPECT_EQ(f.tm_year, c.year - 1900) << c.seconds;
        EXPECT_EQ(f.tm_mon, c.mon0) << c.seconds;
        EXPECT_EQ(f.tm_mday, c.mday) << c.seconds;
        EXPECT_EQ(f.tm_hour, c.hour) << c.seconds;
        EXPECT_EQ(f.tm_min, c.min) << c.seconds;
        EXPECT_EQ(f.tm_sec, c.sec) << c.seconds;
        EXPECT_EQ(f.tm_wday, c.wday) << c.seconds;
        EXPECT_EQ(f.tm_yday, c.yday) << c.seconds;
        EXPECT_EQ(f.tm_isdst, 0) << c.seconds;
        EXPECT_EQ(local_to_seconds(f), c.seconds);
    }
}

// As mktime does, fields out of their range run on into the fields around them.
TEST(DosTime, LocalFieldsOutOfRangeRunOn) {
    set_time_zone("GMT0GMT");
    EXPECT_EQ(local_to_seconds(fields(1999, 12, 1)), 946684800);        // month 12 of 1999: 2000-01-01
    EXPECT_EQ(local_to_seconds(fields(2000, 1, 30)), 951868800);        // 2000-02-30: 03-01
    EXPECT_EQ(local_to_seconds(fields(2000, 2, 0)), 951782400);         // 2000-03-00: 02-29
    EXPECT_EQ(local_to_seconds(fields(2000, -1, 31)), 946598400);       // month -1 of 2000: 1999-12
    EXPECT_EQ(local_to_seconds(fields(1999, 11, 31, 24)), 946684800);   // hour 24
    EXPECT_EQ(local_to_seconds(fields(2000, 0, 1, 0, 0, -1)), 946684799);
    EXPECT_EQ(local_to_seconds(fields(2000, 0, 1 + 366 + 365)), 1009843200);  // 2002-01-01
}

// The standard offset of "TZ" applies all year; daylight saving never does.
TEST(DosTime, ZonesApplyTheirStandardOffsetOnly) {
    struct Case {
        const char* tz;
        int64_t offset_s;  // added to local time to get UTC
    };
    const Case cases[] = {{"GMT0GMT", 0}, {"EST5EDT", 5 * 3600}, {"XYZ-13:45", -(13 * 3600 + 45 * 60)},
                          {"ABC+1:02:03", 3723}, {"", 0}, {"garbage", 0}};
    const int32_t july_noon_utc = 1593604800;  // 2020-07-01 12:00:00 UTC
    for (const Case& c : cases) {
        set_time_zone(c.tz);
        EXPECT_EQ(local_to_seconds(fields(2020, 6, 1, 12)), july_noon_utc + c.offset_s) << c.tz;
        std::tm f{};
        seconds_to_local(static_cast<int32_t>(july_noon_utc + c.offset_s), f);
        EXPECT_EQ(f.tm_hour, 12) << c.tz;
        EXPECT_EQ(f.tm_mday, 1) << c.tz;
        EXPECT_EQ(f.tm_isdst, 0) << c.tz;
    }
}

}  // namespace
