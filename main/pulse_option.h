// --pulse: modem-line pulses played once the port is open and set, before the main loop, in
// the order given: "dtr:100,rts:50" drops DTR for 100 ms and raises it, then RTS for 50 ms.
// A board's reset or boot pin on an adapter's DTR or RTS is held that way as it comes up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct LinePulse {
    enum class Pin { DTR, RTS } pin;
    int ms;
    bool operator==(const LinePulse&) const = default;
};

constexpr int MIN_PULSE_MS = 1, MAX_PULSE_MS = 10'000;
constexpr size_t MAX_PULSES = 16;  // the program's own limit

// The steps of text, or none with the reason in error.
std::optional<std::vector<LinePulse>> parse_pulses(std::string_view text, std::string& error);

}  // namespace platform
