/*
 * Splits the value of --pulse at its commas and checks each step's pin and duration. The first bad
 * step discards the whole list.
 */
#include "main/pulse_option.h"

#include "main/decimal.h"

namespace platform {

std::optional<std::vector<LinePulse>> parse_pulses(std::string_view text, std::string& error) {
    std::vector<LinePulse> steps;
    if (text.empty()) {
        error = "no steps";
        return std::nullopt;
    }
    // Running up to and including text.size() catches a trailing comma: after "dtr:100," one empty
    // step is left and gets refused.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view step = text.substr(start, end - start);
        start = end + 1;
        if (steps.size() == MAX_PULSES) {
            error = "at most " + std::to_string(MAX_PULSES) + " steps";
            return std::nullopt;
        }
        size_t colon = step.find(':');
        // A step without a colon gets an empty pin and is refused below, before colon + 1 could
        // wrap npos round to 0.
        std::string_view pin = colon == std::string_view::npos ? std::string_view() : step.substr(0, colon);
        LinePulse pulse{LinePulse::Pin::DTR, 0};
        if (pin == "rts")
            pulse.pin = LinePulse::Pin::RTS;
        else if (pin != "dtr") {
            error = "step '" + std::string(step) + "': dtr:MS or rts:MS";
            return std::nullopt;
        }
        std::optional<int32_t> ms = parse_decimal(step.substr(colon + 1), MIN_PULSE_MS, MAX_PULSE_MS);
        if (!ms) {
            error = "step '" + std::string(step) + "': MS from " + std::to_string(MIN_PULSE_MS) + " to " +
                    std::to_string(MAX_PULSE_MS);
            return std::nullopt;
        }
        pulse.ms = *ms;
        steps.push_back(pulse);
    }
    return steps;
}

}  // namespace platform
