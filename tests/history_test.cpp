// The history: what scrolls off the console's top kept in order within its bound, cells of
// either screen kept as they were; its view's keys and searches; the host's keys while the
// view takes them all.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/history_view.h"
#include "host/host_keys.h"
#include "host/xterm_emulation.h"
#include "pc/console.h"
#include "pc/keyboard.h"

namespace {

using platform::Cell;
using platform::CellRow;
using platform::Colour;
using platform::Console;
using platform::History;
using platform::HistoryCell;
using platform::HistoryView;
namespace scan = platform::scan;
namespace flag = platform::cell_flag;

std::string text_of(const CellRow& row) {
    std::string text;
    for (const HistoryCell& cell : row) platform::append_utf8(cell.ch, text);
    return text.erase(text.find_last_not_of(' ') + 1);
}

// A console line of text in one attribute.
std::vector<Cell> pc_row(const std::string& text, uint8_t attr) {
    std::vector<Cell> row(Console::COLS, Cell{' ', attr});
    for (size_t i = 0; i < text.size() && i < row.size(); ++i) row[i].ch = static_cast<uint8_t>(text[i]);
    return row;
}

TEST(History, KeepsTheLastLinesInOrderWithTheirAttributes) {
    struct Case {
        size_t lines;
        int appended;
    };
    for (Case c : {Case{10, 0}, Case{10, 3}, Case{10, 10}, Case{10, 11}, Case{10, 1000}, Case{1, 5}, Case{0, 5},
                   Case{10'000, 25'000}}) {
        History history(c.lines);
        for (int i = 1; i <= c.appended; ++i)
            history.append_pc(pc_row("line " + std::to_string(i), static_cast<uint8_t>(i)));
        std::string label = std::to_string(c.lines) + " kept of " + std::to_string(c.appended);
        size_t kept = std::min<size_t>(c.lines, static_cast<size_t>(c.appended));
        ASSERT_EQ(history.size(), kept) << label;
        EXPECT_EQ(history.end() - history.first(), kept) << label;
        CellRow row;
        for (uint64_t n = history.first(); n < history.end(); ++n) {
            history.line(n, row);
            auto number = static_cast<int>(n) + 1;
            ASSERT_EQ(row.size(), size_t{Console::COLS}) << label;
            EXPECT_EQ(text_of(row), "line " + std::to_string(number)) << label;
            // The attribute on every cell, the trailing blanks' too.
            Cell pc{' ', static_cast<uint8_t>(number)};
            EXPECT_EQ(row.front().fg, platform::from_pc(pc).fg) << label;
            EXPECT_EQ(row.back(), platform::from_pc(pc)) << label << " line " << number;
            EXPECT_EQ(platform::pc_attr(row.back()), pc.attr) << label;
        }
        history.line(history.first() - 1, row);  // gone (or never there)
        EXPECT_TRUE(row.empty() || history.first() == 0) << label;
    }
}

TEST(History, CellsOfEitherScreenComeBackAsTheyWent) {
    CellRow row;
    row.push_back({U'A', Colour(), Colour(), 0});
    row.push_back({U'\u2592', Colour::indexed(9), Colour::indexed(4), flag::BLINK});
    row.push_back({U'\u00e9', Colour::indexed(200), Colour::rgb(1, 2, 3), flag::BOLD | flag::UNDERLINE});
    row.push_back({U'\U0001F600', Colour::rgb(255, 128, 0), Colour(), flag::REVERSE});
    for (int i = 0; i < 300; ++i) row.push_back({U'x', Colour::indexed(2), Colour(), 0});  // a run past 255
    row.push_back({U' ', Colour(), Colour::indexed(1), 0});  // coloured blanks to the end
    row.resize(400, row.back());
    History history(4);
    history.append(row);
    CellRow back;
    history.line(0, back);
    EXPECT_EQ(back, row);
    // A blank line costs its width and one run; a full history its lines' worth, no more.
    History blanks(10'000);
    for (int i = 0; i < 20'000; ++i) blanks.append_pc(pc_row("", 0x07));
    EXPECT_LT(blanks.bytes(), 10'000 * 48u);
}

// The console's rows take a path of their own, to the same cells as any screen's.
TEST(History, ThePcsRowsComeBackAsTheirCellsConverted) {
    std::vector<std::vector<Cell>> rows;
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
    for (int r = 0; r < 200; ++r) {
        std::vector<Cell> row(r == 0 ? 600 : Console::COLS);  // one past the runs' 255 cells
        for (Cell& cell : row) {
            // Few attributes, so runs form; NUL and space both blank, at the end too.
            cell = Cell{static_cast<uint8_t>(next() % 4 == 0 ? next() % 256 : " \0ab"[next() % 4]),
                        static_cast<uint8_t>(r % 3 == 0 ? 0x07 : next() % 3 * 0x5B)};
        }
        if (r % 4 == 1) std::fill(row.begin() + 40, row.end(), Cell{static_cast<uint8_t>(r % 8 == 1 ? 0 : ' '), 0x1F});
        rows.push_back(row);
    }
    History pc(rows.size()), converted(rows.size());
    CellRow from_pc, back_pc, back_converted;
    for (const auto& row : rows) {
        pc.append_pc(row);
        from_pc.clear();
        for (const Cell& cell : row) from_pc.push_back(platform::from_pc(cell));
        converted.append(from_pc);
    }
    for (uint64_t n = 0; n < rows.size(); ++n) {
        pc.line(n, back_pc);
        converted.line(n, back_converted);
        ASSERT_EQ(back_pc, back_converted) << "row " << n;
        ASSERT_EQ(back_pc.size(), rows[n].size()) << "row " << n;
        for (size_t x = 0; x < rows[n].size(); ++x) ASSERT_EQ(back_pc[x], platform::from_pc(rows[n][x])) << n << ":" << x;
    }
}

// The console's scrolls, by line feed at the bottom and by the interpreter's move of the rows
// up onto the top row (a window too), hand the rows going off in order; other moves none.
TEST(History, TheConsoleHandsOverWhatScrollsOffItsTop) {
    struct Recorder : platform::ScrolledOff {
        std::vector<std::string> rows;
        void scrolled_off(std::span<const Cell> row) override {
            std::string text;
            for (const Cell& c : row) text.push_back(static_cast<char>(c.ch));
            rows.push_back(text.erase(text.find_last_not_of(' ') + 1));
        }
    };
    auto fill = [](Console& console) {
        for (int y = 1; y <= Console::ROWS; ++y) {
            console.go_to(1, y);
            for (char c : "row " + std::to_string(y)) console.putc(static_cast<uint8_t>(c));
        }
    };
    using Rows = std::vector<std::string>;
    struct Case {
        const char* what;
        void (*act)(Console&);
        Rows off;
    };
    const Case cases[] = {
        {"line feed at the bottom", [](Console& c) { c.go_to(1, 25), c.putc(10), c.putc(10); }, {"row 1", "row 2"}},
        {"wrap at the bottom right", [](Console& c) { c.go_to(80, 25), c.putc('x'); }, {"row 1"}},
        {"line feed above the bottom", [](Console& c) { c.go_to(1, 24), c.putc(10); }, {}},
        {"the interpreter's scroll", [](Console& c) { c.move_text(1, 2, 80, 25, 1, 1); }, {"row 1"}},
        {"three rows at once", [](Console& c) { c.move_text(1, 4, 80, 25, 1, 1); }, {"row 1", "row 2", "row 3"}},
        {"a window over a status row", [](Console& c) { c.move_text(1, 2, 80, 24, 1, 1); }, {"row 1"}},
        {"a window below the top", [](Console& c) { c.move_text(1, 3, 80, 25, 1, 2); }, {}},
        {"part of the width", [](Console& c) { c.move_text(1, 2, 40, 25, 1, 1); }, {}},
        {"down", [](Console& c) { c.move_text(1, 1, 80, 24, 1, 2); }, {}},
        {"clear", [](Console& c) { c.clear(); }, {}},
    };
    for (const Case& c : cases) {
        Console console;
        fill(console);
        Recorder recorder;
        console.keep_scrolled_off(&recorder);
        c.act(console);
        EXPECT_EQ(recorder.rows, c.off) << c.what;
        console.keep_scrolled_off(nullptr);
        c.act(console);  // with none to take them
        EXPECT_EQ(recorder.rows, c.off) << c.what;
    }
}

// The history of "line 1" to "line 100" (every tenth says "Mark"), the console below it.
struct HistoryViewTest : testing::Test {
    History history{1000};
    Console console;
    HistoryView view{&history, console};
    std::vector<std::string> rows;

    HistoryViewTest() {
        for (int i = 1; i <= 100; ++i)
            history.append_pc(pc_row((i % 10 == 0 ? "Mark line " : "line ") + std::to_string(i), 0x07));
        for (char c : std::string("the live screen")) console.putc(static_cast<uint8_t>(c));
        view.open();
        draw();
    }
    void draw() { view.rows(24, rows); }
    void keys(const std::vector<std::pair<uint8_t, uint8_t>>& pressed) {
        for (auto [code, scan] : pressed) EXPECT_TRUE(view.key(code, scan));
        draw();
    }
    void type(const std::string& text) {
        for (char c : text) EXPECT_TRUE(view.key(static_cast<uint8_t>(c), 0));
        draw();
    }
};

TEST_F(HistoryViewTest, MovesThroughTheHistoryAndTheScreen) {
    ASSERT_EQ(rows.size(), 24u);
    // At the end: the history's last lines and the console down to its cursor, the status below.
    EXPECT_EQ(rows[0], "line 79");
    EXPECT_EQ(rows[21], "Mark line 100");
    EXPECT_EQ(rows[22], "the live screen");
    EXPECT_EQ(rows[23].substr(0, 23), "History 79-101 of 101  ");
    struct Step {
        uint8_t scan;
        uint64_t top;
    };
    for (Step s : {Step{scan::HOME, 0}, Step{scan::UP, 0}, Step{scan::DOWN, 1}, Step{scan::PGDN, 24},
                   Step{scan::PGUP, 1}, Step{scan::END, 78}, Step{scan::PGDN, 78}, Step{scan::UP, 77}}) {
        keys({{0, s.scan}});
        EXPECT_EQ(view.top(), s.top) << int(s.scan);
    }
    keys({{0, scan::HOME}});
    EXPECT_EQ(rows[0], "line 1");
    EXPECT_EQ(rows[22], "line 23");
    // Lines scrolling off while it is shown join the history and leave the view where it was.
    history.append_pc(pc_row("newer", 0x07));
    draw();
    EXPECT_EQ(rows[0], "line 1");
    EXPECT_FALSE(view.key(27, 0));  // Esc
    view.open();
    EXPECT_FALSE(view.key(0, platform::HISTORY_KEY));
}

TEST_F(HistoryViewTest, SearchesBothWaysRoundTheEndsWithoutCase) {
    keys({{0, scan::HOME}});
    struct Search {
        std::string typed;  // the keys, Enter included
        std::optional<uint64_t> found;
        std::string status;
    };
    const Search searches[] = {
        {"/mark line 3\r", 29, "History"},
        {"n", 29, "Search wrapped"},  // the only one: found again from the top
        {"/MARK\r", 39, "History"},
        {"n", 49, "History"},
        {"N", 39, "History"},
        {"?mark\r", 29, "History"},
        {"?line 1\r", 18, "History"},      // "line 19", the first before
        {"/the LIVE\r", 100, "History"},   // the console's rows are searched too
        {"/line 1\r", 0, "Search wrapped"},  // on from the screen round to the top
        {"/nowhere\r", std::nullopt, "Not found: nowhere"},
        {"/abc\x7f\x08x\x1b", std::nullopt, "History"},  // edited, then Esc: no search
    };
    for (const Search& s : searches) {
        type(s.typed);
        EXPECT_EQ(view.match(), s.found) << s.typed;
        EXPECT_EQ(rows[23].substr(0, s.status.size()), s.status) << s.typed;
        if (!s.found) continue;
        // In view, the text found marked.
        ASSERT_GE(*s.found, view.top()) << s.typed;
        ASSERT_LT(*s.found, view.top() + 23) << s.typed;
    }
    // The prompt shows what is typed on the bottom row.
    type("?Mar");
    EXPECT_EQ(rows[23], "?Mar");
}

// The xterm emulation's main screen hands over what scrolls off its top, colours and wide
// characters kept; its alternate screen (a full-screen program's) hands over nothing; and the
// view's live rows are the emulation's while it is on.
TEST(History, TheXtermEmulationHandsOverItsMainScreensScrolledRows) {
    History history(100);
    platform::XtermEmulation xterm(4, 20);
    xterm.keep_scrolled_off(&history);
    auto feed = [&](const std::string& bytes) { xterm.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); };
    feed("\x1b[31mred\x1b[0m one\r\n\xe4\xb8\xad wide\r\nthree\r\nfour\r\nfive\r\nsix");
    ASSERT_EQ(history.size(), 2u);
    CellRow row;
    history.line(0, row);
    EXPECT_EQ(text_of(row), "red one");
    EXPECT_EQ(row[0].fg, Colour::indexed(1));
    EXPECT_EQ(row[4].fg, Colour());
    history.line(1, row);
    EXPECT_EQ(text_of(row), "\u4e2d wide") << "the covered cell left out";

    feed("\x1b[?1049h\x1b[Hfull\r\n1\r\n2\r\n3\r\n4\r\n5\x1b[?1049l");
    EXPECT_EQ(history.size(), 2u) << "a full-screen program's lines are not the session's";

    Console console;
    HistoryView view(&history, console, &xterm);
    view.open();
    EXPECT_EQ(view.end_line(), 2u + 4u) << "the emulation's four rows after the history";
    xterm.set_on(false);
    EXPECT_EQ(view.end_line(), 2u + 1u) << "the console's one row once it is off";
}

TEST(HostKeys, AViewThatTakesEveryKeyLeavesNoneForTheMachine) {
    bool open = false;
    std::vector<int> taken;
    const std::vector<platform::HostKey> keys = {
        {platform::HISTORY_KEY, [&] { open = true; },
         [&](uint8_t code, uint8_t s) {
             if (!open) return false;
             taken.push_back(code ? code : 1000 + s);
             if (code == 27) open = false;
             return true;
         }},
        {scan::ALT_LETTER['V' - 'A'], [&] { taken.push_back(-1); }},
    };
    std::vector<uint8_t> codes = {'a', 0, platform::HISTORY_KEY, 'b', 0, scan::UP, 0, scan::ALT_LETTER['V' - 'A'],
                                  27, 'c', 0, scan::ALT_LETTER['V' - 'A']};
    platform::take_host_keys(keys, codes);
    EXPECT_EQ(codes, (std::vector<uint8_t>{'a', 'c'}));
    EXPECT_EQ(taken, (std::vector<int>{'b', 1000 + scan::UP, 1000 + scan::ALT_LETTER['V' - 'A'], 27, -1}));
}

}  // namespace
