// The xterm emulation's colours in the user's terminal, which may have fewer: xterm's 256 as
// red, green and blue, and the nearest of them, of its 16 or of its 8 to any other colour.
#pragma once

#include <cstdint>

#include "host/xterm_emulation.h"

namespace platform {

struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb&) const = default;
};

// Index 0 to 255 of xterm's palette.
Rgb xterm_rgb(int index);
// The nearest of the 6x6x6 cube and the greys (16 to 255): the first 16 are left out, which
// a terminal's theme may have changed.
int nearest_of_256(Rgb colour);
// The nearest of the first count (8 or 16).
int nearest_of_basic(Rgb colour, int count);
// What to draw colour as on a terminal of colours colours (COLORS): -1 for its own default.
int terminal_colour(const XtermColour& colour, int colours);

}  // namespace platform
