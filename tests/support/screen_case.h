// Screen transcripts for the terminal interpreter: a case starts from a patterned screen
// with the cursor and attribute it names, feeds bytes to ansi_putc, and must leave every
// cell, the cursor, the attribute, the bell count, the interpreter state and the bytes
// sent to the remote system as the case's expected edits of the starting screen say. Each
// case is fed whole, one byte per call, and split at every byte boundary between the
// remote system's bytes and the program's own formatted output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pc/console.h"
#include "pc/machine.h"
#include "tests/support/test_line.h"

namespace testing_support {

// One change of the expected screen, made on a copy of the starting one.
using ScreenEdit = std::function<void(platform::Console&)>;

ScreenEdit cursor(int x, int y);
// Writes text from (x, y) with the attribute in force, as the console writes characters
// (wrapping and scrolling as it does); the cursor ends after the text.
ScreenEdit put(int x, int y, const std::string& text);
ScreenEdit attribute(uint8_t attr);

struct ScreenCase {
    ScreenCase(std::string name_, std::string input_, int x_, int y_, uint8_t attr_, std::vector<ScreenEdit> want_,
               std::string reply_ = "", int16_t state_after_ = 0)
        : name(std::move(name_)), input(std::move(input_)), x(x_), y(y_), attr(attr_), want(std::move(want_)),
          reply(std::move(reply_)), state_after(state_after_) {}

    std::string name;
    std::string input;
    int x, y;                    // the cursor before
    uint8_t attr;                // the attribute before
    std::vector<ScreenEdit> want;
    std::string reply;           // what goes back to the remote system
    int16_t state_after;         // the interpreter's state after the input
};

// Every cell holds a character and attribute of its own, so that any erase or move shows.
platform::Console patterned_console(int x, int y, uint8_t attr);

// The differences between two screens, or "" when they are the same.
std::string screen_diff(const platform::Console& got, const platform::Console& want);

// Runs the case in every way of feeding it and reports each mismatch as a test failure.
// The line must be COM2's, with the port open, when a case expects a reply.
void check_screen_case(platform::Machine& machine, TestLine& line, const ScreenCase& c);

}  // namespace testing_support
