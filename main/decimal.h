// A number typed on the command line: plain decimal digits, within the option's limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The value of text when it is all digits and from min to max (at most 9 digits); none else.
inline std::optional<int32_t> parse_decimal(std::string_view text, int32_t min, int32_t max) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < min || value > max) return std::nullopt;
    return value;
}

}  // namespace platform
