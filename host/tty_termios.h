// A serial device's line settings through the kernel's termios2, which takes any speed
// (BOTHER) where the classic table has none: a UART divisor gives rates such as 14400 and
// 28800 that the table lacks. Kept apart from <termios.h>, whose struct of the same name
// cannot live beside the kernel's in one file.
#pragma once

#include "pc/line.h"

namespace platform {

// Raw bytes both ways, no flow control or line discipline of the kernel's own, modem lines
// read rather than obeyed (CLOCAL), and DTR left as it is when the device is closed.
// Returns 0, or -1 with errno.
int tty_make_raw(int fd);

// Speed, data bits, parity and stop bits as the UART has them. A speed of 0 (an unset
// divisor latch) keeps the speed: the kernel's B0 would drop DTR. Returns 0, or -1 with errno.
int tty_set_params(int fd, const LineParams& params);

// The device's speed and format now, as a UART programmed for them would show them.
// Returns 0, or -1 with errno.
int tty_get_params(int fd, LineParams& params);

// Whether a device given the rate asked and reading back got took it: within the 2 per cent
// the kernel lets a driver's clock miss a rate by (an adapter at 921600 may run at 923077).
bool tty_speed_taken(int32_t asked, int32_t got);

// The parts of the control flags tty_set_params sets: data bits, parity and stop bits,
// and the speed's code (a B-constant, or BOTHER for a rate outside the table).
unsigned tty_format_flags(const LineParams& params);
unsigned tty_speed_code(int32_t bps);

}  // namespace platform
