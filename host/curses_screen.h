// The emulated PC's text screen in the user's terminal, drawn with ncursesw: the PC
// attribute as 16 colours (intensity as bright foreground, blink as the terminal's
// blink), the PC's characters as Unicode where the locale is UTF-8 and as ASCII stand-ins
// otherwise. Only cells that changed since the last frame are drawn, and ncurses sends
// only what the terminal does not already show. A terminal of 80x25 or more shows the whole
// screen at its top left; one of 24 rows shows the 24 rows around the cursor, so that the row
// being written is always in view. A smaller one shows a notice instead until it is resized.
// With the host's xterm emulation attached, on and in front, the screen draws its cells
// instead, the whole window: only rows that changed, colours as near as the terminal has.
#pragma once

#include <signal.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pc/console.h"
#include "pc/machine.h"

struct screen;  // ncurses' SCREEN

namespace platform {

class XtermEmulation;
// A pane's character and the PC attribute it is drawn in.
struct PaneCell {
    char32_t ch;
    uint8_t attr;
};

// A view of the host's own that the screen can show in place of the console: rows of text,
// and a version that changes when they do.
class Pane {
public:
    virtual ~Pane() = default;
    virtual void rows(int count, std::vector<std::string>& out) const = 0;
    virtual uint64_t version() const = 0;
    // A pane in colour gives its rows as cells (and is given every row of the terminal); one
    // of text alone says no.
    virtual bool cells(int /*count*/, std::vector<std::vector<PaneCell>>& /*out*/) const { return false; }
};

class CursesScreen : public Screen {
public:
    // Takes over the terminal on standard output, or on /dev/tty when standard output is
    // redirected (so that what the program prints there stays there); null with the reason.
    static std::unique_ptr<CursesScreen> open(std::string& error);
    // Puts the terminal back as it was.
    ~CursesScreen() override;
    CursesScreen(const CursesScreen&) = delete;
    CursesScreen& operator=(const CursesScreen&) = delete;

    void present(const Console& console) override;
    void bell() override;
    // Shows pane in place of the console, or the console again with null. The console's
    // cells are followed all the while, so that it comes back as it stands.
    void show_pane(const Pane* pane);
    const Pane* pane() const { return pane_; }
    // Draws emulation, made the size of the window, in place of the console while it is on and the
    // console behind it (a pane still goes over it); null for the console alone. The user's
    // terminal has bracketed paste on while it is drawn.
    void attach(XtermEmulation* emulation);
    bool behind() const override;
    // On a terminal taller than the console, above's rows (the history) over it, the console
    // at the bottom; null for the console at the top.
    void show_above(const Pane* above);
    // The terminal changed size: the emulation takes the new size, and everything is drawn
    // again at it.
    void resize();
    // A notice of the host's own over the bottom row, in reverse, until an empty one.
    void notice(const std::string& text);
    bool utf8() const { return utf8_; }

private:
    CursesScreen(FILE* out, bool owns_out, ::screen* curses, bool utf8);
    void set_up_colours();
    int colour_pair(uint8_t attr) const;
    void draw_cell(int x, int y, const Cell& cell);
    void put(int row, int column, wchar_t glyph, uint8_t attr);
    // Draws every cell in view; terminal_lost when what the terminal shows is unknown.
    void draw_all(bool terminal_lost);
    void draw_notice();
    void draw_host_notice();
    void draw_pane();
    void init_console_pairs();
    bool emulation_shown() const;
    // Every row of the emulation, or those that changed; the first draw takes the terminal.
    void draw_emulation(bool all);
    void draw_emulation_row(int row);
    void set_up_emulation_colours();
    int emulation_pair(int fg, int bg);
    // Gives the terminal back to the console's drawing (or a pane's).
    void leave_emulation();
    void place_cursor();
    void draw_cells(int row, const std::vector<std::vector<PaneCell>>& rows);
    void draw_above();
    int notice_row() const;
    bool too_small() const;
    int view_rows() const;
    // Moves the view so that the cursor's row is in it; true when it moved.
    bool follow_cursor();

    FILE* out_;
    bool owns_out_;
    struct sigaction tstp_ {};  // SIGTSTP as it was before the screen, given back at the end
    bool tstp_saved_ = false;
    ::screen* curses_;
    bool utf8_;
    bool colours16_ = false;
    bool has_colour_ = false;
    bool pair_zero_is_grey_on_black_ = false;  // too few pairs to leave pair 0 alone
    std::array<wchar_t, 256> glyphs_{};    // what each PC character is drawn as
    std::array<uint32_t, 256> attrs_{};    // each PC attribute's ncurses attributes
    std::array<int16_t, 256> pairs_{};     // and colour pair
    std::array<std::array<Cell, Console::COLS>, Console::ROWS> shown_{};
    int cursor_x_ = 1, cursor_y_ = 1;
    int top_ = 1;  // the console row at the top of the terminal
    std::string host_notice_;
    const Pane* pane_ = nullptr;
    uint64_t pane_version_ = 0;  // the pane's version as last drawn
    std::vector<std::string> pane_rows_;
    XtermEmulation* emulation_ = nullptr;
    bool emulation_drawn_ = false;  // the terminal shows the emulation's cells
    uint64_t emulation_version_ = 0;  // as last drawn
    bool cursor_hidden_ = false;
    bool emulation_colours_set_ = false;
    int emulation_colours_ = 0;  // COLORS, once they can be used
    bool default_colours_ = false;  // -1 is the terminal's own colour
    // The pairs the emulation's colours are given as they come, the oldest taken again when
    // they run out; on a terminal with none beyond the console's, the console's too, set
    // again when it is drawn.
    int first_emulation_pair_ = 1, emulation_pair_count_ = 0, next_emulation_pair_ = 0;
    bool pairs_shared_ = false;
    std::unordered_map<int, int> emulation_pairs_;  // (fg + 1) * 257 + bg + 1: the pair
    std::vector<int> emulation_pair_keys_;          // each pair's key, -1 for none
    std::vector<std::vector<PaneCell>> pane_cells_;
    const Pane* above_ = nullptr;
    uint64_t above_version_ = 0;
    bool pane_in_colour_ = false;
    int origin_ = 0;  // the terminal row the console's view starts at
};

// The smallest terminal the screen is drawn in: every column, and all rows but one.
constexpr int MIN_COLS = Console::COLS, MIN_ROWS = Console::ROWS - 1;

}  // namespace platform
