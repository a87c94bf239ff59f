// Calendar arithmetic for the machine's local-time conversions and DOS file stamps.
// The zone comes from "TZ" as POSIX writes it ("GMT0GMT", "EST5EDT"): the standard
// offset is applied and daylight saving never is, the same rule in both directions, so a
// stamp survives a round trip through a header unchanged.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

#include "pc/pc.h"

namespace platform {

void set_time_zone(std::string_view tz);
int32_t local_to_seconds(const std::tm& fields);  // -1 outside the signed 32-bit range
bool seconds_to_local(int32_t seconds, std::tm& fields);

dos_stamp stamp_from_unix(int64_t seconds);  // read as UTC; before 1980 gives 1980-01-01
int64_t unix_from_stamp(dos_stamp stamp);

}  // namespace platform
