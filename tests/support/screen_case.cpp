/*
 * Checks the terminal interpreter by comparing screens: a case's edits turn a copy of a patterned
 * screen into the expected one, and the interpreter gets the case's input on a console set to the
 * same pattern. The input is fed in several ways, and before each feed the console, the
 * interpreter's globals and the line's record are reset, so that no feed depends on the one
 * before.
 */
#include "tests/support/screen_case.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "app/commands.h"
#include "term/ansi.h"

namespace testing_support {

using platform::Console;

ScreenEdit cursor(int x, int y) {
    return [=](Console& c) { c.go_to(x, y); };
}

ScreenEdit put(int x, int y, const std::string& text) {
    // The closure keeps its own copy of text, so the edit outlives the caller's string.
    return [=](Console& c) {
        c.go_to(x, y);
        for (char ch : text) c.putc(static_cast<uint8_t>(ch));
    };
}

ScreenEdit attribute(uint8_t attr) {
    return [=](Console& c) { c.set_attr(attr); };
}

Console patterned_console(int x, int y, uint8_t attr) {
    Console c;
    // The pattern number is the row's attribute and also shifts its letters: pattern 1 gives
    // attribute 01 and starts at C, since (1 + 1) % 26 = 2.
    auto fill_row = [&c](int at, int pattern) {
        c.set_attr(static_cast<uint8_t>(pattern));
        c.go_to(1, at);
        for (int col = 1; col <= Console::COLS; ++col) c.putc(static_cast<uint8_t>('A' + (pattern + col) % 26));
    };
    // Writing the bottom row's last cell would scroll, so that row is made one row up and moved.
    fill_row(Console::ROWS - 1, Console::ROWS);
    c.move_text(1, Console::ROWS - 1, Console::COLS, Console::ROWS - 1, 1, Console::ROWS);
    // Must follow the move: it overwrites the borrowed row with that row's own pattern.
    for (int row = 1; row < Console::ROWS; ++row) fill_row(row, row);
    c.go_to(x, y);
    c.set_attr(attr);
    return c;
}

std::string screen_diff(const Console& got, const Console& want) {
    std::string diff;
    int shown = 0;
    for (int y = 1; y <= Console::ROWS; ++y)
        for (int x = 1; x <= Console::COLS; ++x) {
            const platform::Cell &g = got.cell(x, y), &w = want.cell(x, y);
            if (g == w) continue;
            // Counting goes on past the four cells listed, so ten differing cells give four
            // entries and then the total, 10.
            if (++shown > 4) continue;
            char line[96];
            std::snprintf(line, sizeof line, "cell %d,%d: %02X/%02X, want %02X/%02X; ", x, y, g.ch, g.attr, w.ch,
                          w.attr);
            diff += line;
        }
    if (shown > 4) diff += std::to_string(shown) + " cells differ; ";
    char line[128];
    if (got.where_x() != want.where_x() || got.where_y() != want.where_y()) {
        std::snprintf(line, sizeof line, "cursor %d,%d, want %d,%d; ", got.where_x(), got.where_y(),
                      want.where_x(), want.where_y());
        diff += line;
    }
    if (got.attr() != want.attr()) {
        std::snprintf(line, sizeof line, "attribute %02X, want %02X; ", got.attr(), want.attr());
        diff += line;
    }
    if (got.bells() != want.bells()) diff += "bells differ; ";
    return diff;
}

namespace {

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The remote system's bytes, one ansi_putc each, as the main loop hands them over.
void from_remote(const std::string& bytes) {
    for (char ch : bytes) ansi_putc(static_cast<unsigned char>(ch));
}

}  // namespace

void check_screen_case(platform::Machine& machine, TestLine& line, const ScreenCase& c) {
    const Console start = patterned_console(c.x, c.y, c.attr);
    Console want = start;
    // Edits apply in order, so an attribute edit affects only the puts after it.
    for (const ScreenEdit& edit : c.want) edit(want);

    auto feed_and_check = [&](const std::string& how, const std::function<void()>& feed) {
        machine.console() = start;
        ansi_state = 0;
        ansi_saved_row = ansi_saved_col = 1;
        line.clear_sent();
        feed();
        std::string diff = screen_diff(machine.console(), want);
        EXPECT_EQ(diff, "") << c.name << ", " << how;
        EXPECT_EQ(line.sent_text(), c.reply) << c.name << ", " << how;
        EXPECT_EQ(ansi_state, c.state_after) << c.name << ", " << how;
        // A case may end inside an escape sequence; its state must not reach the next test.
        ansi_state = 0;
    };

    feed_and_check("one byte per call", [&] { from_remote(c.input); });
    if (has_nul(c.input)) return;  // formatted output ends at a NUL
    feed_and_check("whole, formatted", [&] { term.printf("%s", c.input.c_str()); });
    // Three bytes of input are split at 1 and at 2; input shorter than two bytes has no split to
    // run.
    for (size_t k = 1; k < c.input.size(); ++k) {
        std::string first = c.input.substr(0, k), rest = c.input.substr(k);
        feed_and_check("split at " + std::to_string(k), [&] {
            ansi_puts(first.c_str());
            ansi_printf("%s", rest.c_str());
        });
    }
}

}  // namespace testing_support
