/*
 * Picks a UART base rate that a whole divisor turns into the requested speed.
 */
#include "main/uart_clock.h"

#include <numeric>

#include "pc/uart.h"

namespace platform {

uint32_t uart_base_for(int32_t speed) {
    constexpr uint64_t STANDARD = uart::CLOCK_DIVIDEND;
    constexpr uint64_t MAX_DIVISOR = 0xFFFF, MAX_BASE = INT32_MAX;  // the latch; what com_get_baud returns
    if (speed <= 0 || STANDARD % static_cast<uint64_t>(speed) == 0) return uart::CLOCK_DIVIDEND;
    auto rate = static_cast<uint64_t>(speed);
    uint64_t both = std::lcm(rate, STANDARD);
    // For 250000 the common multiple with 115200 is 72000000 and the divisor 288, so both limits
    // hold.
    if (both / rate <= MAX_DIVISOR && both <= MAX_BASE) return static_cast<uint32_t>(both);
    return static_cast<uint32_t>(rate);
}

}  // namespace platform
