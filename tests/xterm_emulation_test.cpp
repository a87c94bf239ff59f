// The xterm emulation as transcripts: the far end's bytes, then the screen's rows, the cursor
// and what it answers; hostile input that must leave the screen alone; the keys' bytes in the
// far end's modes; and its colours on terminals of fewer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/colour_map.h"
#include "host/xterm_emulation.h"
#include "pc/console.h"

namespace {

using platform::XtermCell;
using platform::XtermColour;
using platform::XtermEmulation;

// Nothing is added or flushed at the end of the bytes, so a sequence may begin in one call and
// finish in the next.
void feed(XtermEmulation& e, const std::string& bytes) {
    e.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Drains the emulation's answers: take_reply is called until it returns 0, so an answer longer
// than the 100-byte chunk is joined from several reads, and a later call sees only what was queued
// since.
std::string replies(XtermEmulation& e) {
    std::string out;
    uint8_t chunk[100];
    for (size_t n; (n = e.take_reply(chunk, sizeof chunk)) > 0;) out.append(reinterpret_cast<char*>(chunk), n);
    return out;
}

// Row's text in UTF-8 with its trailing blanks taken off; a blank cell reads as a space.
std::string row_text(const XtermEmulation& e, int row) {
    std::string text;
    for (int col = 0; col < e.cols(); ++col) {
        XtermCell cell = e.cell(row, col);
        // The second cell of a wide character has width 0. Skipping it keeps the text to what was
        // written; the character itself came from the cell before.
        if (cell.width == 0) continue;
        text += cell.count == 0 ? " " : cell.utf8();
    }
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// One entry for each row, so comparing with a vector of 24 checks the number of rows as well as
// their text.
std::vector<std::string> screen_text(const XtermEmulation& e) {
    std::vector<std::string> rows;
    for (int row = 0; row < e.rows(); ++row) rows.push_back(row_text(e, row));
    return rows;
}

TEST(XtermEmulation, TranscriptsOfRowsCursorAndReplies) {
    // Rows and columns here count from 0, while the sequences count from 1: "\x1b[3;5H" leaves the
    // cursor at row 2, column 4, and the report says "3;5" again.
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::pair<int, std::string>> rows;  // row and text; the rest blank
        int cursor_row, cursor_col;
        std::string reply;
    };
    // In the readline case the cursor steps back from column 6 to 5, "\x1b[@" pushes the "o"
    // right, and "l" fills the gap, leaving the cursor at 6. In the wide repeat the first
    // character takes columns 77 and 78; one column is left, so its copy goes to the next row. A
    // literal is broken after a \x escape wherever a hex digit follows, since "\xad" "a" written
    // as one would be read as the single escape \xada.
    const Case cases[] = {
        {"bracketed paste asked for", "\x1b[?2004h", {}, 0, 0, ""},
        {"home and clear", "abc\r\ndef\x1b[H\x1b[2J", {}, 0, 0, ""},
        {"readline's insert in mid-line", "$ helo\x1b[D\x1b[@l", {{0, "$ hello"}}, 0, 6, ""},
        {"erase to the line's end", "$ hello world\r\x1b[7C\x1b[K", {{0, "$ hello"}}, 0, 7, ""},
        {"UTF-8 text and box lines", "caf\xc3\xa9 \xe2\x94\x80\xe2\x94\x80", {{0, "caf\xc3\xa9 \xe2\x94\x80\xe2\x94\x80"}}, 0, 7, ""},
        {"a wide character takes two cells", "\xe4\xb8\xad" "a", {{0, "\xe4\xb8\xad" "a"}}, 0, 3, ""},
        {"a combining accent joins its letter", "e\xcc\x81x", {{0, "e\xcc\x81x"}}, 0, 2, ""},
        {"a title is not drawn", "\x1b]0;my title\x07ok", {{0, "ok"}}, 0, 2, ""},
        {"device attributes", "\x1b[c", {}, 0, 0, "\x1b[?1;2c"},
        {"device status", "\x1b[5n", {}, 0, 0, "\x1b[0n"},
        {"cursor position report", "\x1b[3;5H\x1b[6n", {}, 2, 4, "\x1b[3;5R"},
        {"the alternate screen", "main\x1b[?1049h" "alt", {{0, "    alt"}}, 0, 7, ""},
        {"and back from it", "main\x1b[?1049h" "alt\x1b[?1049l", {{0, "main"}}, 0, 4, ""},
        {"a scroll region", "top\x1b[2;3r\x1b[2;1H" "a\r\nb\r\nc", {{0, "top"}, {1, "b"}, {2, "c"}}, 2, 1, ""},
        {"a repeat of the last character", "ab\x1b[3b", {{0, "abbbb"}}, 0, 5, ""},
        {"a repeat counts its first parameter", "ab\x1b[2;9b", {{0, "abbb"}}, 0, 4, ""},
        {"a DEL inside a repeat is nothing", "ab\x1b[2\x7f" "b", {{0, "abbb"}}, 0, 4, ""},
        {"a repeat of a wide one wraps it", "\x1b[77C\xe4\xb8\xad\x1b[b",
         {{0, "                                                                             \xe4\xb8\xad"},
          {1, "\xe4\xb8\xad"}}, 1, 2, ""},
        {"a line feed at the bottom scrolls", "\x1b[24;1Hlast\r\n", {{22, "last"}}, 23, 0, ""},
    };
    for (const Case& c : cases) {
        XtermEmulation e(24, 80);
        feed(e, c.input);
        // Rows the case doesn't name stay empty here, so text that strays into another row fails
        // the comparison.
        std::vector<std::string> expected(24);
        for (const auto& [row, text] : c.rows) expected[row] = text;
        EXPECT_EQ(screen_text(e), expected) << c.what;
        EXPECT_EQ(e.cursor_row(), c.cursor_row) << c.what;
        EXPECT_EQ(e.cursor_col(), c.cursor_col) << c.what;
        EXPECT_EQ(replies(e), c.reply) << c.what;
        // The parser has to keep its state between writes: a three-byte character or a half-read
        // parameter list is spread over several calls here, and the outcome must match the single
        // write.
        XtermEmulation split(24, 80);  // the same a byte at a time
        for (char byte : c.input) feed(split, std::string(1, byte));
        EXPECT_EQ(screen_text(split), expected) << c.what << ", a byte at a time";
        EXPECT_EQ(split.cursor_col(), c.cursor_col) << c.what << ", a byte at a time";
        EXPECT_EQ(replies(split), c.reply) << c.what << ", a byte at a time";
    }
}

TEST(XtermEmulation, WideCharacterCellsAndTitle) {
    XtermEmulation e(24, 80);
    feed(e, "\x1b]2;build log\x1b\\\xe4\xb8\xad" "a");
    EXPECT_EQ(e.cell(0, 0).width, 2);
    EXPECT_EQ(e.cell(0, 0).chars[0], U'\u4e2d');
    EXPECT_EQ(e.cell(0, 1).width, 0);
    EXPECT_EQ(e.cell(0, 2).chars[0], U'a');
    EXPECT_EQ(e.title(), "build log");
}

TEST(XtermEmulation, GraphicRenditionsOfCells) {
    auto indexed = [](uint8_t index) { return XtermColour{XtermColour::Kind::INDEXED, index, 0, 0, 0}; };
    auto rgb = [](uint8_t r, uint8_t g, uint8_t b) { return XtermColour{XtermColour::Kind::RGB, 0, r, g, b}; };
    // An empty {} for fg or bg is a value-initialised colour, and a cell written with no colour
    // set must compare equal to it.
    struct Case {
        const char* what;
        std::string input;  // then "X", the cell looked at
        bool bold, underline, italic, blink, reverse, strike;
        XtermColour fg, bg;
    };
    // Colour codes become palette indices: 31 gives 1 and 42 gives 2, while the bright ranges
    // start at 8, so 91 gives 9 and 104 gives 12. The 38 and 48 forms carry their index or red,
    // green and blue as further parameters.
    const Case cases[] = {
        {"plain", "", false, false, false, false, false, false, {}, {}},
        {"bold, underline, reverse", "\x1b[1;4;7m", true, true, false, false, true, false, {}, {}},
        {"italic, blink, strike", "\x1b[3;5;9m", false, false, true, true, false, true, {}, {}},
        {"all off again", "\x1b[1;4;7m\x1b[0m", false, false, false, false, false, false, {}, {}},
        {"the 8 colours", "\x1b[31;42m", false, false, false, false, false, false, indexed(1), indexed(2)},
        {"the bright ones", "\x1b[91;104m", false, false, false, false, false, false, indexed(9), indexed(12)},
        {"of 256", "\x1b[38;5;196;48;5;234m", false, false, false, false, false, false, indexed(196), indexed(234)},
        {"true colour", "\x1b[38;2;10;20;30;48;2;200;100;0m", false, false, false, false, false, false,
         rgb(10, 20, 30), rgb(200, 100, 0)},
        {"default again", "\x1b[31;42m\x1b[39;49m", false, false, false, false, false, false, {}, {}},
    };
    for (const Case& c : cases) {
        XtermEmulation e(24, 80);
        // A rendition applies to characters written after it, so the X is needed to have a cell
        // that carries it.
        feed(e, c.input + "X");
        XtermCell cell = e.cell(0, 0);
        EXPECT_EQ(cell.chars[0], U'X') << c.what;
        EXPECT_EQ(cell.bold, c.bold) << c.what;
        EXPECT_EQ(cell.underline, c.underline) << c.what;
        EXPECT_EQ(cell.italic, c.italic) << c.what;
        EXPECT_EQ(cell.blink, c.blink) << c.what;
        EXPECT_EQ(cell.reverse, c.reverse) << c.what;
        EXPECT_EQ(cell.strike, c.strike) << c.what;
        EXPECT_TRUE(cell.fg == c.fg) << c.what;
        EXPECT_TRUE(cell.bg == c.bg) << c.what;
    }
}

// Whatever the far end sends, the screen shows only what it drew as text, nothing comes to
// rest beyond the reply buffer's bound, and the emulation goes on.
TEST(XtermEmulation, HostileInputChangesNoCell) {
    std::string many_parameters = "\x1b[";
    for (int i = 0; i < 20000; ++i) many_parameters += "1;";
    many_parameters += "m";
    // 1 << 20 bytes of title, 1,048,576, with no terminator, so the emulation is still inside the
    // string when the input ends.
    std::string endless_osc = "\x1b]0;" + std::string(1 << 20, 'A');
    std::string flood;
    // With the cursor after "ok" each report is "\x1b[1;3R", 6 bytes, so 3000 requests ask for
    // 18,000 bytes while nobody reads them.
    for (int i = 0; i < 3000; ++i) flood += "\x1b[6n";
    struct Case {
        const char* what;
        std::string input;
    };
    // Malformed bytes must leave no mark at all, not even a replacement character. In the cut
    // character, \xe4 opens a three-byte sequence that the escape interrupts, and the two bytes
    // after it are strays. The encodings in the next case are two overlong forms, the surrogate
    // U+D800, and U+110000, one past the last code point.
    const Case cases[] = {
        {"clipboard write", "\x1b]52;c;aGVsbG8=\x07"},
        {"device control string", "\x1bPq#0;2;0;0;0#1!100~-\x1b\\"},
        {"application program command, privacy message, start of string",
         "\x1b_Gf=24;hello\x1b\\\x1b^pm\xc2\x87\x1b\\\x1bXsos\x07"},
        {"C1 controls, encoded and stray", "\xc2\x9b\xc2\x9d\xc2\x90\xc2\x9c\xc2\x85\x9b\x9d\x84"},
        {"a C1 control finished across a SUB", "\xc2\x1a\x82"},
        {"a character cut by a sequence", "\xe4\x1b[m\xb8\xad"},
        {"overlong and surrogate encodings", "\xc0\x80\xe0\x80\x80\xed\xa0\x80\xf4\x90\x80\x80"},
        {"numbers beyond any bound", "\x1b[99999999999999999999999;99999999999999999999999m"},
        {"20,000 parameters", many_parameters},
        {"an OSC that never ends", endless_osc},
        {"an OSC cut by a CAN", "\x1b]0;abc\x18"},
        {"replies asked for without end", flood},
    };
    for (const Case& c : cases) {
        XtermEmulation e(24, 80);
        // Text already on the screen makes an erase, an overwrite or a scroll show up as well as
        // unwanted drawing.
        feed(e, "ok");
        feed(e, c.input);
        std::vector<std::string> expected(24);
        expected[0] = "ok";
        EXPECT_EQ(screen_text(e), expected) << c.what;
        EXPECT_LE(replies(e).size(), XtermEmulation::REPLY_MAX) << c.what;
        EXPECT_LE(e.title().size(), 4096u) << c.what;
        feed(e, "\x1b\\\x07\r\nnext");
        EXPECT_EQ(row_text(e, 1), "next") << c.what;
    }
}

TEST(XtermEmulation, ResizeKeepsTheCursorInRange) {
    // Pairs of rows and columns, applied in turn to the same emulation, so each resize starts from
    // the state the last one left. {0, -3} must come out as at least one row and one column.
    const int sizes[][2] = {{10, 20}, {1, 1}, {50, 200}, {0, -3}, {24, 80}};
    XtermEmulation e(24, 80);
    // Text down to row 8 with the cursor at the top, and a scroll region the smaller sizes cut.
    feed(e, "\x1b[8;1Hrow 8\x1b[4;10r\x1b[H");
    for (const auto& size : sizes) {
        // On the pass after {1, 1} the grid is a single column, too narrow for the two cells such
        // a character takes.
        feed(e, "\xe4\xb8\xad\xe4\xb8\xad");  // wide characters at the edge
        e.resize(size[0], size[1]);
        EXPECT_GE(e.rows(), 1);
        EXPECT_GE(e.cols(), 1);
        EXPECT_GE(e.cursor_row(), 0);
        EXPECT_LT(e.cursor_row(), e.rows()) << size[0] << "x" << size[1];
        EXPECT_LT(e.cursor_col(), e.cols()) << size[0] << "x" << size[1];
        // A resize must mark the whole new grid, added rows included, or a screen that repaints by
        // these marks would leave some of it stale.
        for (int row = 0; row < e.rows(); ++row) EXPECT_TRUE(e.row_dirty(row));
        feed(e, "x\xc3\xa9\xc3\xa9\n");  // from where the resize left it
        EXPECT_GE(e.cursor_row(), 0) << size[0] << "x" << size[1];
        EXPECT_LT(e.cursor_row(), e.rows()) << size[0] << "x" << size[1];
        // Addresses a cell far outside the grid, then writes past the edge and feeds a line there.
        // The reply shows that the emulation still answers; replies() empties the queue on each
        // pass, so an earlier answer can't satisfy the check.
        feed(e, "\x1b[999;999Hy\xc3\xa9\xc3\xa9\n\x1b[6n");
        EXPECT_FALSE(replies(e).empty());
    }
}

TEST(XtermEmulation, VersionAndDirtyRowsFollowChanges) {
    XtermEmulation e(24, 80);
    // Clearing first means that the marks checked below come from the one write that follows.
    e.clear_dirty();
    uint64_t before = e.version();
    feed(e, "\x1b[5;1Hfive");
    EXPECT_NE(e.version(), before);
    // "\x1b[5;1H" is row 4 counted from 0. Moving the cursor away from row 0 must not mark that
    // row.
    for (int row = 0; row < 24; ++row) EXPECT_EQ(e.row_dirty(row), row == 4) << row;
    e.clear_dirty();
    before = e.version();
    // Hiding the cursor alters no cell, yet the version must change, since the picture does. A
    // title is not part of the picture, so further down it must leave the version as it was.
    feed(e, "\x1b[?25l");
    EXPECT_FALSE(e.cursor_visible());
    EXPECT_NE(e.version(), before);
    before = e.version();
    feed(e, "\x1b]0;only a title\x07");
    EXPECT_EQ(e.version(), before);
}

// The key functions append to out, hence the clear before each separate check. "\x1b[?1h" turns on
// application cursor keys, which changes Up from "\x1b[A" to "\x1bOA"; with Ctrl it takes the
// parameter form, whose 5 is 1 plus 4 for Ctrl.
TEST(XtermEmulation, KeysFollowTheFarEndsModes) {
    XtermEmulation e(24, 80);
    std::string out;
    e.key_bytes(VTERM_KEY_UP, VTERM_MOD_NONE, out);
    EXPECT_EQ(out, "\x1b[A");
    out.clear();
    // Until the far end has asked for bracketed paste, the brackets must come out as no bytes at
    // all.
    e.paste_bytes(true, out);
    EXPECT_EQ(out, "");
    feed(e, "\x1b[?1h\x1b[?2004h");
    out.clear();
    e.key_bytes(VTERM_KEY_UP, VTERM_MOD_NONE, out);
    EXPECT_EQ(out, "\x1bOA");
    out.clear();
    e.key_bytes(VTERM_KEY_UP, VTERM_MOD_CTRL, out);
    EXPECT_EQ(out, "\x1b[1;5A");
    out.clear();
    e.char_bytes('a', VTERM_MOD_ALT, out);
    EXPECT_EQ(out, "\x1b" "a");
    out.clear();
    // Three calls build up one string: the opening bracket, U+00E9 as its two UTF-8 bytes, and the
    // closing bracket.
    e.paste_bytes(true, out);
    e.char_bytes(0xe9, VTERM_MOD_NONE, out);
    e.paste_bytes(false, out);
    EXPECT_EQ(out, "\x1b[200~\xc3\xa9\x1b[201~");
    EXPECT_EQ(replies(e), "");  // a key's bytes are not an answer of the emulation's
}

TEST(XtermEmulation, SeededWithTheConsoleWhenFirstShown) {
    platform::Console console;
    // The console takes code page 437 bytes, where 0xC4 is the horizontal box line expected below
    // as U+2500. The cast keeps such bytes from going negative where char is signed.
    for (char ch : std::string("Morvex v1.0\r\n\r\n\xc4\xc4 ready\r\n> ")) console.putc(static_cast<uint8_t>(ch));
    XtermEmulation e(24, 80);
    // This only arranges the seeding: row 0 is still blank afterwards, and the console's text
    // arrives when console_in_front(false) is called.
    e.seed_when_shown(console);
    EXPECT_EQ(row_text(e, 0), "");
    e.console_in_front(false);
    // The far end's text must continue where the console's cursor stood, directly after "> ".
    feed(e, "login:");
    std::vector<std::string> expected = {"Morvex v1.0", "", "\xe2\x94\x80\xe2\x94\x80 ready", "> login:"};
    expected.resize(24);
    EXPECT_EQ(screen_text(e), expected);
    e.console_in_front(true);
    e.console_in_front(false);  // only the first time
    EXPECT_EQ(row_text(e, 4), "");
}

TEST(ColourMap, NearestColoursOfFewerTerminals) {
    using Kind = XtermColour::Kind;
    struct Case {
        XtermColour colour;
        int colours;  // the terminal's
        int drawn;
    };
    // The 256-colour cube starts at 16 and has levels 0, 95, 135, 175, 215 and 255. For
    // (100,130,170) the nearest levels are numbers 1, 2 and 3, so the index is 16 + 36*1 + 6*2 + 3
    // = 67. Greys from 232 are 8 + 10 per step, which makes 244 exactly 128. Black goes to the
    // cube's 16, not to 0. A result of -1 stands for the terminal's default colour.
    const Case cases[] = {
        {{Kind::DEFAULT, 0, 0, 0, 0}, 256, -1},
        {{Kind::INDEXED, 196, 0, 0, 0}, 256, 196},
        {{Kind::INDEXED, 9, 0, 0, 0}, 16, 9},
        {{Kind::INDEXED, 9, 0, 0, 0}, 8, 1},        // bright red on 8: red
        {{Kind::INDEXED, 196, 0, 0, 0}, 16, 9},     // the cube's red on 16
        {{Kind::INDEXED, 244, 0, 0, 0}, 16, 8},     // a mid grey
        {{Kind::RGB, 0, 255, 0, 0}, 256, 196},
        {{Kind::RGB, 0, 0, 0, 0}, 256, 16},
        {{Kind::RGB, 0, 128, 128, 128}, 256, 244},  // a grey nearer the greys than the cube
        {{Kind::RGB, 0, 100, 130, 170}, 256, 67},   // (95,135,175)
        {{Kind::RGB, 0, 250, 250, 250}, 16, 15},
        {{Kind::RGB, 0, 0, 0, 200}, 8, 4},
        {{Kind::RGB, 0, 200, 0, 0}, 2, -1},         // no colours: the default
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::terminal_colour(c.colour, c.colours), c.drawn)
            << int(c.colour.kind) << " " << int(c.colour.index) << " " << int(c.colour.red) << "," << int(c.colour.green)
            << "," << int(c.colour.blue) << " on " << c.colours;
    // These two sit on either side of a boundary: 231 is the cube's last entry, 232 the first of
    // the grey ramp. The inner parentheses keep the macro from splitting its argument at the
    // commas in the braces.
    EXPECT_TRUE(platform::xterm_rgb(231) == (platform::Rgb{255, 255, 255}));
    EXPECT_TRUE(platform::xterm_rgb(232) == (platform::Rgb{8, 8, 8}));
}

}  // namespace
