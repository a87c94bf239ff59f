// The interpreter's normal state, formatted printing, and the console model under it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands.h"
#include "pc/console.h"
#include "pc/pc.h"
#include "term/ansi.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/screen_case.h"

using namespace testing_support;
using platform::Console;

namespace {

// Checks the text display on two levels: characters and formatted text sent through the
// interpreter, and the console operations beneath it. Both act on the one console the machine
// holds, so a test places the cursor and attribute first, sends output, then reads cells, rows and
// cursor back. The table cases describe the wanted screen as edits on a Console, so they lean on
// the model whose wrapping, scrolling and clearing the later tests pin down directly. Tests that
// expect no change copy the whole console beforehand and compare against the copy.
class DisplayTest : public MachineTest {};

// The console's own scroll, which a line feed on the bottom row must match from column 1.
ScreenEdit scrolled() {
    // The console's line feed keeps its column, while the interpreter's returns to column 1. Going
    // to column 1 first makes the wanted cursor agree: a line feed at (40, 25) must end at (1,
    // 25).
    return [](Console& c) {
        c.go_to(1, Console::ROWS);
        c.putc('\n');
    };
}

std::vector<ScreenCase> display_cases() {
    // Tab stops lie eight columns apart and a tab writes spaces up to the next one: from column 75
    // that is six cells, 75 to 80, and the wrap on the bottom row then scrolls. The NUL case gives
    // its length, 4, because a string built from the bare literal would end after the "a".
    return {
        {"BS at column 1", "\b", 1, 5, 0x1E, {}},
        {"DEL at column 1", "\x7f", 1, 5, 0x1E, {}},
        {"BS at the top left", "\b", 1, 1, 0x1E, {}},
        {"BS at column 10", "\b", 10, 5, 0x1E, {put(9, 5, " "), cursor(9, 5)}},
        {"DEL at column 10", "\x7f", 10, 5, 0x1E, {put(9, 5, " "), cursor(9, 5)}},
        {"TAB at column 1", "\t", 1, 5, 0x1E, {put(1, 5, "        ")}},
        {"TAB at column 8", "\t", 8, 5, 0x1E, {put(8, 5, " ")}},
        {"TAB at column 9", "\t", 9, 5, 0x1E, {put(9, 5, "        ")}},
        {"TAB at column 73 wraps", "\t", 73, 5, 0x1E, {put(73, 5, "        "), cursor(1, 6)}},
        {"TAB at column 80 wraps", "\t", 80, 5, 0x1E, {put(80, 5, " "), cursor(1, 6)}},
        {"TAB at column 75 of the bottom row scrolls", "\t", 75, 25, 0x1E, {put(75, 25, "      ")}},
        {"LF above the bottom row", "\n", 40, 5, 0x1E, {cursor(1, 6)}},
        {"LF on the bottom row scrolls", "\n", 40, 25, 0x1E, {scrolled()}},
        {"LF on the bottom row clears with the attribute", "\n", 40, 25, 0x4F, {scrolled()}},
        {"CR LF", "ab\r\ncd", 10, 5, 0x1E, {put(10, 5, "ab"), put(1, 6, "cd")}},
        {"LF alone gives the same", "ab\ncd", 10, 5, 0x1E, {put(10, 5, "ab"), put(1, 6, "cd")}},
        {"CR LF on the bottom row", "ab\r\ncd", 10, 25, 0x1E, {put(10, 25, "ab"), scrolled(), put(1, 25, "cd")}},
        {"LF alone on the bottom row", "ab\ncd", 10, 25, 0x1E, {put(10, 25, "ab"), scrolled(), put(1, 25, "cd")}},
        {"CR", "abc\rX", 10, 5, 0x1E, {put(10, 5, "abc"), put(1, 5, "X")}},
        {"FF clears and homes", "\f", 10, 5, 0x1E, {[](Console& c) { c.clear(); }}},
        {"FF then text", "\fhi", 10, 5, 0x2A, {[](Console& c) { c.clear(); }, put(1, 1, "hi")}},
        {"NUL is never shown", std::string("a\0\0b", 4), 10, 5, 0x1E, {put(10, 5, "ab")}},
        {"ESC is never shown", "\x1b", 10, 5, 0x1E, {}, "", 1},
        {"BEL sounds and writes nothing", "\a", 10, 5, 0x1E, {[](Console& c) { c.putc(7); }}},
        {"other control codes are cells", "\x01\x0b\x0e\x1f", 10, 5, 0x1E, {put(10, 5, "\x01\x0b\x0e\x1f")}},
        {"bytes above 127 are cells", "\x80\xb0\xdb\xff", 10, 5, 0x1E, {put(10, 5, "\x80\xb0\xdb\xff")}},
        {"text wraps at the right edge", "xyz", 79, 5, 0x1E, {put(79, 5, "xy"), put(1, 6, "z")}},
        {"text past the last cell scrolls", "ab", 80, 25, 0x1E,
         {put(80, 25, "a"), [](Console& c) { c.putc('b'); }}},
    };
}

TEST_F(DisplayTest, ControlCharactersOnTheScreen) {
    for (const ScreenCase& c : display_cases()) check_screen_case(machine, line, c);
}

TEST_F(DisplayTest, LineFeedOnTheBottomRowMovesTheTextUp) {
    con_goto(1, 24);
    ansi_puts("upper");
    con_goto(1, 25);
    ansi_puts("lower");
    // The attribute changes after both texts are written, so finding 0x1F at the far end of row 25
    // shows that the new row takes the attribute current at the scroll.
    con_set_attr(0x1F);
    ansi_putc('\n');
    EXPECT_EQ(screen_row(23), "upper");
    EXPECT_EQ(screen_row(24), "lower");
    EXPECT_EQ(screen_row(25), "");
    EXPECT_EQ(machine.console().cell(80, 25).attr, 0x1F);
    EXPECT_EQ(con_where_x(), 1);
    EXPECT_EQ(con_where_y(), 25);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
TEST_F(DisplayTest, EmptyFormatShowsNothing) {
    const Console before = machine.console();
    EXPECT_EQ(ansi_printf(""), 0);
    EXPECT_EQ(term.printf(""), 0);
    // Here the format is not empty but its result is, so the empty case is reached after
    // formatting too.
    EXPECT_EQ(ansi_printf("%s", ""), 0);
    EXPECT_EQ(screen_diff(machine.console(), before), "");
}
#pragma GCC diagnostic pop

// Both printers write at the shared cursor, so the second text continues the row where the first
// stopped. Each result is nine characters long, counting the space that %-2d adds after the 7.
TEST_F(DisplayTest, PrintfShowsTheResultAndReturnsItsLength) {
    EXPECT_EQ(ansi_printf("%d-%s|%-2d|", 42, "ab", 7), 9);
    EXPECT_EQ(term.printf("%ld baud", 2400L), 9);
    EXPECT_EQ(screen_row(1), "42-ab|7 |2400 baud");
    EXPECT_EQ(dos.heap_blocks(), 0u) << "the buffer is released";
}

TEST_F(DisplayTest, ResultEndsAtItsFirstNul) {
    // The return value counts the whole formatted result, "a", NUL and "b", although display stops
    // before the NUL.
    EXPECT_EQ(ansi_printf("a%cb", 0), 3);
    EXPECT_EQ(term.printf("\x1b[%c", 0), 3);
    EXPECT_EQ(ansi_state, 2) << "the NUL is not fed to the sequence";
    // The sequence left open by the previous call is completed here: with no parameter, C moves
    // the cursor one column right, from 2 to 3.
    ansi_putc('C');
    EXPECT_EQ(screen_row(1), "a");
    EXPECT_EQ(con_where_x(), 3);
}

TEST_F(DisplayTest, LongResultIsCutToTheBuffer) {
    struct Case {
        size_t length, shown;
    };
    // One byte of the 1024 goes to the ending NUL, so 1023 characters fit, and the return value is
    // the cut length, not the 5000 asked for.
    for (Case c : {Case{1023, 1023}, Case{1024, 1023}, Case{5000, 1023}}) {
        std::string text(c.length, 'x');
        // The plus signs turn the lambdas into plain function pointers, since the list needs one
        // common type.
        for (auto print : {+[](const char* t) { return ansi_printf("%s", t); },
                           +[](const char* t) { return term.printf("%s", t); }}) {
            // Without clearing, two runs of 1023 would exceed the screen's 2000 cells and scroll,
            // spoiling the count.
            con_clear();
            EXPECT_EQ(print(text.c_str()), static_cast<int>(c.shown)) << c.length;
            size_t cells = 0;
            for (int y = 1; y <= Console::ROWS; ++y) cells += screen_row(y).size();
            EXPECT_EQ(cells, c.shown) << c.length;
            EXPECT_EQ(dos.heap_blocks(), 0u);
        }
    }
}

TEST_F(DisplayTest, NoHeapShowsNothingAndReturnsMinusOne) {
    const Console before = machine.console();
    // One byte short of the buffer fails even for four characters: the request has a fixed size,
    // whatever the text's length.
    dos.set_heap_limit(1023);
    EXPECT_EQ(ansi_printf("%s", "text"), -1);
    EXPECT_EQ(term.printf("%s", "text"), -1);
    EXPECT_EQ(screen_diff(machine.console(), before), "");
    dos.set_heap_limit(1024);
    EXPECT_EQ(term.printf("%s", "text"), 4);
    EXPECT_EQ(screen_row(1), "text");
}

// The console model itself, through the platform's console operations.
TEST_F(DisplayTest, ConsoleWrapsAtTheRightEdge) {
    con_goto(80, 3);
    con_putc('a');
    EXPECT_EQ(machine.console().cell(80, 3).ch, 'a');
    // The wrap happens as the last column is written, not when the next character arrives.
    EXPECT_EQ(con_where_x(), 1);
    EXPECT_EQ(con_where_y(), 4);
}

TEST_F(DisplayTest, ConsoleScrollsBelowTheBottomRow) {
    con_goto(1, 25);
    con_putc('q');
    // Set after the "q" but before the scroll, so row 25 must be filled with the new attribute,
    // not the old one.
    con_set_attr(0x31);
    con_goto(80, 25);
    con_putc('z');
    EXPECT_EQ(screen_row(24), "q" + std::string(78, ' ') + "z");
    EXPECT_EQ(screen_row(25), "");
    EXPECT_EQ(machine.console().cell(1, 25).attr, 0x31);
    EXPECT_EQ(con_where_x(), 1);
    EXPECT_EQ(con_where_y(), 25);
}

TEST_F(DisplayTest, ConsoleControlCodes) {
    con_goto(10, 5);
    con_putc('\n');
    EXPECT_EQ(con_where_x(), 10) << "the console's LF keeps the column";
    EXPECT_EQ(con_where_y(), 6);
    con_putc('\r');
    EXPECT_EQ(con_where_x(), 1);
    con_putc('\b');
    EXPECT_EQ(con_where_x(), 1) << "BS never past column 1";
    // Backspace at column 1 does not climb to the end of the row above either.
    EXPECT_EQ(con_where_y(), 6);
    con_putc('\a');
    EXPECT_EQ(machine.console().bells(), 1u);
    EXPECT_EQ(screen_text(), "");
}

TEST_F(DisplayTest, ConsoleGotoOutsideIsIgnored) {
    // Starting away from the edges tells an ignored move from a clamped one: (81, 1) clamped would
    // land on (80, 1). One bad coordinate is enough to refuse the pair.
    con_goto(7, 8);
    for (auto [x, y] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-5, -5}, {0, 0}}) {
        con_goto(x, y);
        EXPECT_EQ(con_where_x(), 7) << x << "," << y;
        EXPECT_EQ(con_where_y(), 8) << x << "," << y;
    }
    con_goto(80, 25);
    EXPECT_EQ(con_where_x(), 80);
    EXPECT_EQ(con_where_y(), 25);
}

TEST_F(DisplayTest, ConsoleClears) {
    machine.console() = patterned_console(40, 3, 0x2C);
    Console want = machine.console();
    // Clears from the cursor's own cell, column 40, through column 80, and leaves the cursor in
    // place.
    con_clear_eol();
    for (int x = 1; x <= 80; ++x) {
        platform::Cell expect = x < 40 ? want.cell(x, 3) : platform::Cell{' ', 0x2C};
        EXPECT_EQ(machine.console().cell(x, 3), expect) << x;
    }
    EXPECT_EQ(machine.console().cell(40, 4), want.cell(40, 4));
    EXPECT_EQ(con_where_x(), 40);
    EXPECT_EQ(con_where_y(), 3);

    con_clear();
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) ASSERT_EQ(machine.console().cell(x, y), (platform::Cell{' ', 0x2C}));
    EXPECT_EQ(con_where_x(), 1);
    EXPECT_EQ(con_where_y(), 1);
}

TEST_F(DisplayTest, ConsoleMovesARectangle) {
    machine.console() = patterned_console(1, 1, 0x07);
    const Console before = machine.console();
    // Columns 2 to 5 of rows 3 and 4 go to columns 3 to 6 of rows 4 and 5. Cell (3, 4) is both
    // source and target, so a plain forward copy would overwrite it before it reached (4, 5);
    // hence the comparison with the earlier copy.
    con_move_text(2, 3, 5, 4, 3, 4);  // overlapping, down and right
    for (int y = 4; y <= 5; ++y)
        for (int x = 3; x <= 6; ++x) EXPECT_EQ(machine.console().cell(x, y), before.cell(x - 1, y - 1)) << x << "," << y;
    EXPECT_EQ(machine.console().cell(2, 3), before.cell(2, 3));
    const Console moved = machine.console();
    // Eighty columns starting at column 2 would need column 81; the whole move is refused, not
    // clipped.
    con_move_text(1, 1, 80, 25, 2, 1);  // would leave the screen
    EXPECT_EQ(screen_diff(machine.console(), moved), "");
    con_text_info info = con_window_info();
    EXPECT_EQ(info.left, 1);
    EXPECT_EQ(info.top, 1);
    EXPECT_EQ(info.right, 80);
    EXPECT_EQ(info.bottom, 25);
    EXPECT_EQ(info.attr, 0x07);
}

}  // namespace
