// The clock of the UART a speed from the command line is wired to. A PC's UART divides
// 1.8432 MHz by 16 and then by the divisor, so it names 115200 / n and nothing else; boards
// made for 921600 or 3 Mbit/s consoles carry a faster crystal. The emulated board gets the
// one the speed needs, so that the divisor still names it and the character times the
// machine keeps are those of the real rate.
#pragma once

#include <cstdint>

namespace platform {

// The base rate (clock / 16) for a UART to run at speed: a PC's 115200 when it divides it
// (every speed the PC names keeps its divisor); else the smallest multiple of both, so that
// the PC's own speeds stay exact too, when its divisor fits the latch; else speed itself.
uint32_t uart_base_for(int32_t speed);

}  // namespace platform
