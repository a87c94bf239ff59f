#include "host/colour_map.h"

#include <array>
#include <cstdlib>

namespace platform {

namespace {

// xterm's first 16, as its default resources set them.
constexpr std::array<Rgb, 16> BASIC = {{{0, 0, 0},       {205, 0, 0},     {0, 205, 0},     {205, 205, 0},
                                        {0, 0, 238},     {205, 0, 205},   {0, 205, 205},   {229, 229, 229},
                                        {127, 127, 127}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                        {92, 92, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}}};
constexpr std::array<uint8_t, 6> CUBE_LEVELS = {0, 95, 135, 175, 215, 255};
constexpr int CUBE_FIRST = 16, GREY_FIRST = 232, GREYS = 24;

int distance(Rgb a, Rgb b) {
    int r = a.red - b.red, g = a.green - b.green, bl = a.blue - b.blue;
    return r * r + g * g + bl * bl;
}

int nearest_level(uint8_t value) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::abs(CUBE_LEVELS[i] - value) < std::abs(CUBE_LEVELS[best] - value)) best = i;
    return best;
}

}  // namespace

Rgb xterm_rgb(int index) {
    if (index < CUBE_FIRST) return BASIC[index & 15];
    if (index < GREY_FIRST) {
        int cube = index - CUBE_FIRST;
        return {CUBE_LEVELS[cube / 36], CUBE_LEVELS[cube / 6 % 6], CUBE_LEVELS[cube % 6]};
    }
    auto grey = static_cast<uint8_t>(8 + 10 * ((index - GREY_FIRST) % GREYS));
    return {grey, grey, grey};
}

// The cube is a grid, so its nearest point is the nearest level in each channel; the nearest
// grey is found by trying them all.
int nearest_of_256(Rgb colour) {
    int best = CUBE_FIRST + 36 * nearest_level(colour.red) + 6 * nearest_level(colour.green) +
               nearest_level(colour.blue);
    for (int index = GREY_FIRST; index < GREY_FIRST + GREYS; ++index)
        if (distance(xterm_rgb(index), colour) < distance(xterm_rgb(best), colour)) best = index;
    return best;
}

int nearest_of_basic(Rgb colour, int count) {
    int best = 0;
    for (int index = 1; index < count && index < 16; ++index)
        if (distance(BASIC[index], colour) < distance(BASIC[best], colour)) best = index;
    return best;
}

int terminal_colour(const XtermColour& colour, int colours) {
    if (colour.kind == XtermColour::Kind::DEFAULT || colours < 8) return -1;
    // A terminal of 88 colours has a palette of its own: it is taken for one of 16.
    int basic = colours >= 16 ? 16 : 8;
    if (colour.kind == XtermColour::Kind::INDEXED) {
        if (colour.index < (colours >= 256 ? 256 : basic)) return colour.index;
        return nearest_of_basic(xterm_rgb(colour.index), basic);
    }
    Rgb rgb{colour.red, colour.green, colour.blue};
    return colours >= 256 ? nearest_of_256(rgb) : nearest_of_basic(rgb, basic);
}

}  // namespace platform
