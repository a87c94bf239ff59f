// The escape and control-sequence states on the console model: every case is checked
// cell by cell, fed whole, one byte per call and split at every byte boundary.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"
#include "pc/console.h"
#include "serial/com.h"
#include "term/ansi.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/screen_case.h"

using namespace testing_support;
using platform::Console;

namespace {

// Feeds escape sequences to the interpreter and compares the console, the bytes sent in reply and
// the parser's state with what is expected. Sequences with a visible result are rows in a table:
// escape_cases builds them, csi and the two edit helpers keep them short, and one test hands each
// row to check_screen_case. The remaining tests call ansi_puts or the number and colour helpers
// directly, for what a single row does not show. The parser's state and the saved position are
// globals, so a sequence left unfinished would swallow the start of whatever is fed next.
class EscapeTest : public MachineTest {
protected:
    EscapeTest() { com_open(2, 4096); }  // the reply sink is the port
};

// The prefix alone brings ansi_state to 2, so csi("") is a sequence still waiting for its next
// character.
std::string csi(const std::string& rest) { return "\x1b[" + rest; }
const std::string ESC = "\x1b";
// status_request sends these three bytes one at a time through ansi_reply, and only when the first
// parameter reads as 6.
const std::string REPLY = "\x1b[u";

// A screen change that the console itself would make.
ScreenEdit cleared() {
    // Console::clear makes the expected screen, so the 2J cases need not spell out the blank cells
    // or the homed cursor.
    return [](Console& c) { c.clear(); };
}
ScreenEdit cleared_to_eol() {
    // What is erased depends on where the cursor stands when the edit runs, here the case's own
    // start position.
    return [](Console& c) { c.clear_eol(); };
}

// A target outside the window leaves the cursor where it was instead of stopping at the edge: from
// row 5, "4A" reaches row 1, but "5A" asks for row 0 and does nothing. Numbers are kept modulo
// 65536, so 65566 acts as 30 and turns 0x1E into 0x18. Colour parameters act one after another on
// the current attribute: "1;;5" takes 0x1E through bright (0x1E) and reset (0x07) to blink (0x87).
std::vector<ScreenCase> escape_cases() {
    // The parameters have 254 positions. 253 zeros and a "5" fill them exactly and still read as
    // 5, moving column 10 to 15; after 254 zeros the "5" is one too many, so the sequence is
    // dropped and the "C" behind it is shown as text.
    const std::string zeros253(253, '0'), zeros254(254, '0');
    std::string pairs126;
    // 126 pairs take 252 positions, which leaves two for the end of the list: "44" sets a blue
    // background, while "1;" ends in an empty parameter that resets the attribute to 0x07.
    for (int i = 0; i < 126; ++i) pairs126 += "1;";
    // Each row gives a name, the input, the starting column, row and attribute, and the edits that
    // turn the starting screen into the expected one; no edits means that nothing may change. Then
    // come the expected reply and the final ansi_state, both left out when the reply is empty and
    // the state is 0. An unfinished "12" ends at 4 because the state is also the index of the next
    // free place in ansi_seq, after ESC, "[" and two digits.
    return {
        // Moves without a parameter, and at the edges of the window.
        {"up", csi("A"), 10, 5, 0x1E, {cursor(10, 4)}},
        {"down", csi("B"), 10, 5, 0x1E, {cursor(10, 6)}},
        {"right", csi("C"), 10, 5, 0x1E, {cursor(11, 5)}},
        {"left", csi("D"), 10, 5, 0x1E, {cursor(9, 5)}},
        {"up on the top row", csi("A"), 10, 1, 0x1E, {}},
        {"down on the bottom row", csi("B"), 10, 25, 0x1E, {}},
        {"right in the last column", csi("C"), 80, 5, 0x1E, {}},
        {"left in the first column", csi("D"), 1, 5, 0x1E, {}},
        // Moves by a count.
        {"up 3", csi("3A"), 10, 5, 0x1E, {cursor(10, 2)}},
        {"down 3", csi("3B"), 10, 5, 0x1E, {cursor(10, 8)}},
        {"right 3", csi("3C"), 10, 5, 0x1E, {cursor(13, 5)}},
        {"left 3", csi("3D"), 10, 5, 0x1E, {cursor(7, 5)}},
        {"up 4 to the top row", csi("4A"), 10, 5, 0x1E, {cursor(10, 1)}},
        {"up past the top does not move", csi("5A"), 10, 5, 0x1E, {}},
        {"right 100 from column 1 does not move", csi("100C"), 1, 5, 0x1E, {}},
        {"up 0 does not move", csi("0A"), 10, 5, 0x1E, {}},
        {"a count of 65537 wraps to 1", csi("65537C"), 10, 5, 0x1E, {cursor(11, 5)}},
        // Home and cursor position.
        {"H homes", csi("H"), 10, 5, 0x1E, {cursor(1, 1)}},
        {"F homes", csi("F"), 10, 5, 0x1E, {cursor(1, 1)}},
        {"f without a parameter is dropped", csi("f"), 10, 5, 0x1E, {}},
        {"h without a parameter is dropped", csi("h"), 10, 5, 0x1E, {}},
        {"row and column", csi("10;20H"), 5, 5, 0x1E, {cursor(20, 10)}},
        {"row alone", csi("5H"), 30, 9, 0x1E, {cursor(1, 5)}},
        {"row and an empty column", csi("5;H"), 30, 9, 0x1E, {}},
        {"lower-case h", csi("4h"), 30, 9, 0x1E, {cursor(1, 4)}},
        {"lower-case f", csi("7;3f"), 30, 9, 0x1E, {cursor(3, 7)}},
        {"F with a position", csi("2;3F"), 30, 9, 0x1E, {cursor(3, 2)}},
        {"a third parameter is not looked at", csi("3;4;5H"), 30, 9, 0x1E, {cursor(4, 3)}},
        {"row 0 is outside", csi("0;5H"), 30, 9, 0x1E, {}},
        {"column 0 is outside", csi("5;0H"), 30, 9, 0x1E, {}},
        {"row 26 is outside", csi("26;1H"), 30, 9, 0x1E, {}},
        {"column 81 is outside", csi("1;81H"), 30, 9, 0x1E, {}},
        {"a leading ; drops and shows the rest", csi(";5H"), 30, 9, 0x1E, {put(30, 9, "5H")}},
        // Save and restore.
        {"save, move, restore", csi("s") + csi("H") + csi("u"), 10, 5, 0x1E, {}},
        {"restore before any save homes", csi("u"), 10, 5, 0x1E, {cursor(1, 1)}},
        {"1s is dropped without saving", csi("1s") + csi("u"), 10, 5, 0x1E, {cursor(1, 1)}},
        {"1u is consumed without a move", csi("1u"), 10, 5, 0x1E, {}},
        // Erasing.
        {"2J clears and homes", csi("2J"), 10, 5, 0x1E, {cleared()}},
        {"02J reads as 2", csi("02J"), 10, 5, 0x1E, {cleared()}},
        {"2;5J reads the first parameter", csi("2;5J"), 10, 5, 0x1E, {cleared()}},
        {"J alone is dropped", csi("J"), 10, 5, 0x1E, {}},
        {"0J does nothing", csi("0J"), 10, 5, 0x1E, {}},
        {"1J does nothing", csi("1J"), 10, 5, 0x1E, {}},
        {"K clears to the end of the line", csi("K"), 10, 5, 0x1E, {cleared_to_eol()}},
        {"0K does nothing", csi("0K"), 10, 5, 0x1E, {}},
        {"2K does nothing", csi("2K"), 10, 5, 0x1E, {}},
        // Select graphic rendition.
        {"m alone is dropped", csi("m"), 10, 5, 0x1E, {}},
        {"0m", csi("0m"), 10, 5, 0x1E, {attribute(0x07)}},
        {"bright red keeps the background", csi("1;31m"), 10, 5, 0x1E, {attribute(0x1C)}},
        {"then a blue background keeps the rest", csi("1;31m") + csi("44m"), 10, 5, 0x07, {attribute(0x1C)}},
        {"an empty middle parameter is 0", csi("1;;5m"), 10, 5, 0x1E, {attribute(0x87)}},
        {"an empty last parameter is 0", csi("5;m"), 10, 5, 0x1E, {attribute(0x07)}},
        {"7m is not known", csi("7m"), 10, 5, 0x1E, {}},
        {"4m is not known", csi("4m"), 10, 5, 0x1E, {}},
        {"22m is not known", csi("22m"), 10, 5, 0x1E, {}},
        {"38m and 48m are not known", csi("38;48m"), 10, 5, 0x1E, {}},
        {"an unknown value is skipped and the rest act", csi("99;32m"), 10, 5, 0x00, {attribute(0x02)}},
        {"blink", csi("5m"), 10, 5, 0x1E, {attribute(0x9E)}},
        {"yellow on green", csi("33;42m"), 10, 5, 0x07, {attribute(0x26)}},
        {"blue on red", csi("34;41m"), 10, 5, 0x07, {attribute(0x41)}},
        {"cyan on magenta", csi("36;45m"), 10, 5, 0x07, {attribute(0x53)}},
        {"black on white", csi("30;47m"), 10, 5, 0x07, {attribute(0x70)}},
        {"the whole lot", csi("0;1;5;37;40m"), 10, 5, 0x1E, {attribute(0x8F)}},
        {"65566 wraps to 30", csi("65566m"), 10, 5, 0x1E, {attribute(0x18)}},
        {"text after a colour change", csi("31m") + "Xy", 10, 5, 0x1E, {attribute(0x1C), put(10, 5, "Xy")}},
        // What ESC does outside a control sequence.
        {"ESC and a letter are shown", ESC + "X", 10, 5, 0x1E, {put(10, 5, "\x1b" "X")}},
        {"ESC ESC shows one and starts again", ESC + ESC + "[H", 10, 5, 0x1E, {put(10, 5, "\x1b"), cursor(1, 1)}},
        {"three ESCs then a letter", ESC + ESC + ESC + "X", 10, 5, 0x1E, {put(10, 5, "\x1b\x1b\x1b" "X")}},
        {"ESC LF is the console's line feed", ESC + "\n", 10, 5, 0x1E, {put(10, 5, "\x1b\n")}},
        {"ESC CR is the console's carriage return", ESC + "\rZ", 10, 5, 0x1E, {put(10, 5, "\x1b\rZ")}},
        {"ESC NUL writes a NUL cell", ESC + std::string(1, '\0'), 10, 5, 0x1E, {put(10, 5, std::string("\x1b\0", 2))}},
        {"a lone ESC waits", ESC, 10, 5, 0x1E, {}, "", 1},
        {"a lone ESC [ waits", csi(""), 10, 5, 0x1E, {}, "", 2},
        {"an unfinished count waits", csi("12"), 10, 5, 0x1E, {}, "", 4},
        // Dropped sequences, and what follows them.
        {"? drops and the rest shows", csi("?7h"), 10, 5, 0x1E, {put(10, 5, "7h")}},
        {"CR after ESC [ is lost", csi("\rab"), 10, 5, 0x1E, {put(10, 5, "ab")}},
        {"LF after ESC [ is lost", csi("\nab"), 10, 5, 0x1E, {put(10, 5, "ab")}},
        {"CR among the parameters is lost", csi("5\rab"), 10, 5, 0x1E, {put(10, 5, "ab")}},
        {"LF among the parameters is lost", csi("5;3\nab"), 10, 5, 0x1E, {put(10, 5, "ab")}},
        {"ESC after ESC [ is lost", csi("\x1bXy"), 10, 5, 0x1E, {put(10, 5, "Xy")}},
        {"ESC ends the parameters and is lost", csi("5\x1b[H"), 10, 5, 0x1E, {put(10, 5, "[H")}},
        {"an unknown letter is dropped", csi("x") + "ok", 10, 5, 0x1E, {put(10, 5, "ok")}},
        {"an unknown final is consumed", csi("5x") + "ok", 10, 5, 0x1E, {put(10, 5, "ok")}},
        {"the next text finishes a sequence", csi("") + "Any key", 10, 5, 0x1E, {put(10, 4, "ny key")}},
        // The 254 parameter positions.
        {"254 parameter characters act", csi(zeros253 + "5C"), 10, 5, 0x1E, {cursor(15, 5)}},
        {"254 ending in a number", csi(pairs126 + "44m"), 10, 5, 0x07, {attribute(0x1F)}},
        {"254 ending in a column", csi(std::string(249, '0') + "12;40H"), 10, 5, 0x1E, {cursor(40, 12)}},
        {"254 ending in ;", csi(pairs126 + "1;m"), 10, 5, 0x1E, {attribute(0x07)}},
        {"a 255th digit drops", csi(zeros254 + "5C"), 10, 5, 0x1E, {put(10, 5, "C")}},
        {"a 255th ; drops", csi(zeros254 + ";XY"), 10, 5, 0x1E, {put(10, 5, "XY")}},
        // The status request and its reply.
        {"6n replies", csi("6n"), 10, 5, 0x1E, {}, REPLY},
        {"06n replies", csi("06n"), 10, 5, 0x1E, {}, REPLY},
        {"6;1n replies", csi("6;1n"), 10, 5, 0x1E, {}, REPLY},
        {"65542n reads as 6", csi("65542n"), 10, 5, 0x1E, {}, REPLY},
        {"5n sends nothing", csi("5n"), 10, 5, 0x1E, {}},
        {"n alone is dropped", csi("n"), 10, 5, 0x1E, {}},
        {"two requests, two replies", csi("6n") + "ab" + csi("6n"), 10, 5, 0x1E, {put(10, 5, "ab")}, REPLY + REPLY},
    };
}

TEST_F(EscapeTest, SequencesOnTheScreen) {
    // Rows must not depend on the ones before them. "save, move, restore" stores column 10, row 5,
    // yet the next row expects a restore to go home, which holds only if the saved position is
    // back at 1, 1 before each case.
    for (const ScreenCase& c : escape_cases()) check_screen_case(machine, line, c);
}

TEST_F(EscapeTest, ReplyComesFromTheTerminalsConstruction) {
    // ansi_reply starts out null and is set by the ansi_terminal constructor, so this holds only
    // once a terminal has been constructed.
    EXPECT_EQ(ansi_reply, &com_putc);
    EXPECT_EQ(ansi_reply_enabled, 1);
    // With the flag at 0, status_request returns before its first byte; the sequence is still
    // consumed.
    ansi_reply_enabled = 0;
    ansi_puts("\x1b[6n");
    EXPECT_TRUE(line.sent.empty()) << "replies disabled";
}

TEST_F(EscapeTest, SaveKeepsItsPositionUntilTheNextSave) {
    // Parameters are row first, then column: the position saved is row 3, column 7, which is why x
    // is expected to be 7 and y 3.
    ansi_puts("\x1b[3;7H\x1b[s\x1b[20;30H\x1b[u");
    EXPECT_EQ(con_where_x(), 7);
    EXPECT_EQ(con_where_y(), 3);
    // The first restore goes back to row 3, column 7 again, since "u" only reads the saved
    // position. The later save at row 12, column 2 overwrites it, and the last restore shows the
    // new one.
    ansi_puts("\x1b[1;1H\x1b[u\x1b[12;2H\x1b[s\x1b[H\x1b[u");
    EXPECT_EQ(con_where_x(), 2);
    EXPECT_EQ(con_where_y(), 12);
}

TEST_F(EscapeTest, GetNumber) {
    struct Case {
        const char* text;
        unsigned value;
        size_t digits;
    };
    // The mask is applied at every digit, which gives the same result as reducing the whole
    // number: 131077 is 2 * 65536 + 5 and reads as 5. Twenty nines are one less than a multiple of
    // 65536 and read as 0xFFFF.
    for (Case c : {Case{"", 0, 0}, Case{"x1", 0, 0}, Case{"0", 0, 1}, Case{"007;", 7, 3}, Case{"12;5", 12, 2},
                   Case{"65535", 65535, 5}, Case{"65536", 0, 5}, Case{"65537H", 1, 5}, Case{"131077", 5, 6},
                   Case{"99999999999999999999", 0xFFFF, 20}}) {
        // A value that no case expects, so that text without digits shows that 0 is really
        // written.
        unsigned value = 12345;
        const char* after = ansi_get_number(c.text, &value);
        EXPECT_EQ(value, c.value) << c.text;
        // The pointer must stop at the first character that is no digit, because the callers look
        // there for a ";".
        EXPECT_EQ(after, c.text + c.digits) << c.text;
    }
}

TEST_F(EscapeTest, IsDigit) {
    // The range goes beyond a byte on both sides, as the function takes an int and a plain char
    // may arrive negative.
    for (int ch = -1; ch < 300; ++ch) EXPECT_EQ(ansi_is_digit(ch), ch >= '0' && ch <= '9' ? 1 : 0) << ch;
}

TEST_F(EscapeTest, AttrToSgr) {
    struct Case {
        int attr;
        const char* text;
    };
    // For 0x1E the bright bit gives ";1", foreground 6 maps to 3 (";33") and background 1 maps to
    // 4 (";44").
    for (Case c : {Case{0x1E, "\x1b[0;1;33;44m"}, Case{0x07, "\x1b[0;37;40m"}, Case{0xFF, "\x1b[0;5;1;37;47m"},
                   Case{0x00, "\x1b[0;30;40m"}, Case{0x80, "\x1b[0;5;30;40m"}, Case{0x4A, "\x1b[0;1;32;41m"}}) {
        // The longest result, with both blink and bright, has 14 characters, so 15 bytes hold it
        // and its NUL exactly.
        std::array<char, 15> out;
        // The filler makes a missing terminator show up in the string comparison.
        out.fill('#');
        EXPECT_EQ(ansi_attr_to_sgr(c.attr, out.data()), out.data());
        EXPECT_STREQ(out.data(), c.text) << c.attr;
    }
}

TEST_F(EscapeTest, AttrToSgrSelectsEveryAttributeItNames) {
    for (int attr = 0; attr < 256; ++attr) {
        std::array<char, 15> out;
        ansi_attr_to_sgr(attr, out.data());
        EXPECT_LE(std::strlen(out.data()), 14u);
        // The starting attribute differs from the wanted one in four bits, so a sequence that
        // changed nothing would fail. For 0x1E it starts at 0x44; the leading 0 gives 0x07, then
        // 1, 33 and 44 lead through 0x0F and 0x0E to 0x1E. Without that 0, blink and bright could
        // be set but not cleared.
        con_set_attr(0x5A ^ attr);
        ansi_puts(out.data());
        // The message leaves out the ESC, so that a failure does not send a live sequence to the
        // terminal running the tests.
        EXPECT_EQ(con_window_info().attr, attr) << out.data() + 1;
        EXPECT_EQ(ansi_state, 0);
    }
}

}  // namespace
