// Moving a rectangle of the console's cells, which the terminal does for every line it
// scrolls: overlapping moves in each direction keep every cell, and a move that does not
// fit changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "pc/console.h"

namespace {

// A console whose row y reads "y:" and then letters, each cell with attribute y.
platform::Console lettered() {
    platform::Console c;
    for (int y = 1; y <= platform::Console::ROWS; ++y) {
        c.go_to(1, y);
        c.set_attr(static_cast<uint8_t>(y));
        std::string text = std::to_string(y) + ":abcdefghij";
        for (char ch : text) c.putc(static_cast<uint8_t>(ch));
    }
    return c;
}

TEST(HostConsole, OverlappingMovesKeepEveryCell) {
    struct Case {
        int left, top, right, bottom, dest_left, dest_top;
        int row;
        const char* text;
    };
    const Case cases[] = {
        {1, 2, 80, 25, 1, 1, 1, "2:abcdefghij"},      // the scroll of a line feed
        {1, 2, 80, 25, 1, 1, 24, "25:abcdefghij"},
        {1, 1, 80, 24, 1, 2, 2, "1:abcdefghij"},      // downwards
        {1, 1, 80, 24, 1, 2, 25, "24:abcdefghij"},
        {3, 1, 12, 1, 5, 1, 1, "1:ababcdefghij"},      // right within one row
        {5, 1, 14, 1, 3, 1, 1, "1:cdefghij"},          // left within one row
        {1, 1, 80, 25, 2, 1, 1, "1:abcdefghij"},       // does not fit: nothing moves
    };
    for (const Case& c : cases) {
        platform::Console console = lettered();
        console.move_text(c.left, c.top, c.right, c.bottom, c.dest_left, c.dest_top);
        EXPECT_EQ(console.row_text(c.row), c.text) << c.left << "," << c.top << " to " << c.dest_left << "," << c.dest_top;
    }
    platform::Console console = lettered();
    console.move_text(1, 2, 80, 25, 1, 1);
    EXPECT_EQ(console.cell(1, 1).attr, 2);  // attributes travel with their characters
}

}  // namespace
