#include "host/curses_screen.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "host/colour_map.h"
#include "host/cp437.h"
#include "host/history.h"
#include "host/xterm_emulation.h"

namespace platform {

namespace {

// The PC's colour numbers (blue is 1, red 4) in the terminal's order (red 1, blue 4).
constexpr short PC_TO_CURSES[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
constexpr uint8_t ATTR_INTENSITY = 0x08, ATTR_BLINK = 0x80;
static_assert(sizeof(attr_t) <= sizeof(uint32_t));

// Written between frames, when ncurses has sent all it had.
void write_terminal(FILE* out, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(::fileno(out), text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a terminal that takes nothing loses only its paste brackets
        text += n;
        left -= static_cast<size_t>(n);
    }
}

constexpr char PASTE_ON[] = "\x1b[?2004h", PASTE_OFF[] = "\x1b[?2004l";

}  // namespace

std::unique_ptr<CursesScreen> CursesScreen::open(std::string& error) {
    FILE* out = stdout;
    bool owns = false;
    if (!::isatty(STDOUT_FILENO)) {
        int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || !(out = ::fdopen(fd, "w"))) {
            error = std::string("no terminal for the screen: /dev/tty: ") + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return nullptr;
        }
        owns = true;
    }
    // ncurses leaves SIGTSTP alone when it finds it ignored; otherwise it sets it aside and back
    // (two system calls) at every refresh. In raw mode Ctrl-Z is a key, so nothing is lost.
    struct sigaction ignore {}, tstp {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    bool tstp_saved = ::sigaction(SIGTSTP, &ignore, &tstp) == 0;
    ::screen* curses = newterm(nullptr, out, stdin);
    if (!curses) {
        if (tstp_saved) ::sigaction(SIGTSTP, &tstp, nullptr);
        const char* term = std::getenv("TERM");
        error = std::string("cannot draw on this terminal (TERM=") + (term ? term : "") + ")";
        if (owns) std::fclose(out);
        return nullptr;
    }
    bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    auto opened = std::unique_ptr<CursesScreen>(new CursesScreen(out, owns, curses, utf8));
    opened->tstp_ = tstp;
    opened->tstp_saved_ = tstp_saved;
    return opened;
}

CursesScreen::CursesScreen(FILE* out, bool owns_out, ::screen* curses, bool utf8)
    : out_(out), owns_out_(owns_out), curses_(curses), utf8_(utf8) {
    // Every key is the program's: Ctrl-C, Ctrl-S and Ctrl-Q too; keys are read elsewhere.
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    typeahead(-1);  // waiting keys never hold a frame back
    idlok(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    set_up_colours();
    for (int code = 0; code < 256; ++code) {
        auto glyph = static_cast<wchar_t>(cp437_glyph(static_cast<uint8_t>(code)));
        glyphs_[code] = utf8_ && ::wcwidth(glyph) == 1 ? glyph : cp437_ascii(static_cast<uint8_t>(code));
    }
    resize();
}

CursesScreen::~CursesScreen() {
    leave_emulation();
    endwin();
    delscreen(curses_);
    if (tstp_saved_) ::sigaction(SIGTSTP, &tstp_, nullptr);
    if (owns_out_) std::fclose(out_);
}

// Each attribute gets a colour pair by its colours. Pair 0 is the terminal's own colours;
// where there are pairs to spare it is left alone, else it stands for grey on black.
void CursesScreen::set_up_colours() {
    if (has_colors() && start_color() == OK) {
        colours16_ = COLORS >= 16 && COLOR_PAIRS >= 128;
        has_colour_ = colours16_ || COLOR_PAIRS >= 64;
    }
    int foregrounds = colours16_ ? 16 : 8;
    pair_zero_is_grey_on_black_ = COLOR_PAIRS <= foregrounds * 8;
    for (int attr = 0; attr < 256; ++attr) {
        auto a = static_cast<uint8_t>(attr);
        attr_t flags = (a & ATTR_BLINK) ? A_BLINK : A_NORMAL;
        if (!colours16_ && (a & ATTR_INTENSITY)) flags |= A_BOLD;
        if (!has_colour_ && (a & 0x70)) flags |= A_REVERSE;
        attrs_[attr] = static_cast<uint32_t>(flags);
        pairs_[attr] = has_colour_ ? static_cast<int16_t>(colour_pair(a)) : int16_t{0};
    }
    init_console_pairs();
}

void CursesScreen::init_console_pairs() {
    if (!has_colour_) return;
    int foregrounds = colours16_ ? 16 : 8;
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < foregrounds; ++fg) {
            int pair = colour_pair(static_cast<uint8_t>(bg << 4 | fg));
            if (pair == 0) continue;
            init_pair(static_cast<short>(pair), static_cast<short>(PC_TO_CURSES[fg & 7] + (fg & 8)),
                      PC_TO_CURSES[bg]);
        }
}

int CursesScreen::colour_pair(uint8_t attr) const {
    int foregrounds = colours16_ ? 16 : 8;
    int index = ((attr >> 4) & 7) * foregrounds + (attr & (foregrounds - 1));
    return pair_zero_is_grey_on_black_ ? index ^ 7 : index + 1;
}

bool CursesScreen::too_small() const { return LINES < MIN_ROWS || COLS < MIN_COLS; }

int CursesScreen::view_rows() const { return LINES < Console::ROWS ? LINES : Console::ROWS; }

bool CursesScreen::follow_cursor() {
    int rows = view_rows(), top = top_;
    if (cursor_y_ < top) top = cursor_y_;
    if (cursor_y_ > top + rows - 1) top = cursor_y_ - rows + 1;
    if (top > Console::ROWS - rows + 1) top = Console::ROWS - rows + 1;
    if (top < 1) top = 1;
    bool moved = top != top_;
    top_ = top;
    return moved;
}

void CursesScreen::draw_cell(int x, int y, const Cell& cell) {
    if (y < top_ || y >= top_ + view_rows()) return;
    put(y - top_ + origin_, x - 1, glyphs_[cell.ch], cell.attr);
}

void CursesScreen::put(int row, int column, wchar_t glyph, uint8_t attr) {
    wchar_t text[2] = {glyph, L'\0'};
    cchar_t drawn;
    setcchar(&drawn, text, static_cast<attr_t>(attrs_[attr]), pairs_[attr], nullptr);
    mvwadd_wch(stdscr, row, column, &drawn);  // the bottom right cell reports ERR yet is drawn
}

void CursesScreen::present(const Console& console) {
    bool emulated = emulation_shown();
    bool hidden = too_small() || pane_ || emulated;
    cursor_x_ = console.where_x();
    cursor_y_ = console.where_y();
    bool moved = !hidden && follow_cursor();
    for (int y = 1; y <= Console::ROWS; ++y)
        for (int x = 1; x <= Console::COLS; ++x) {
            const Cell& cell = console.cell(x, y);
            Cell& shown = shown_[y - 1][x - 1];
            if (cell == shown) continue;
            shown = cell;
            if (!hidden && !moved) draw_cell(x, y, cell);
        }
    if (pane_ && !too_small()) draw_pane();
    if (emulated && !pane_) {
        draw_emulation(false);
        return;
    }
    if (hidden) {
        if (emulation_drawn_ && !pane_) draw_notice();
        return;
    }
    if (moved || emulation_drawn_) {
        draw_all(false);
        return;
    }
    if (above_ && above_->version() != above_version_) draw_above();
    draw_host_notice();
    move(cursor_y_ - top_ + origin_, cursor_x_ - 1);
    refresh();
}

void CursesScreen::notice(const std::string& text) {
    bool had = !host_notice_.empty();
    host_notice_ = text.substr(0, Console::COLS);
    if (emulation_drawn_) {
        if (had && host_notice_.empty()) draw_emulation_row(std::min(LINES, emulation_->rows()) - 1);
        draw_host_notice();
        place_cursor();
        refresh();
        return;
    }
    if (too_small()) return;
    if (pane_) {
        draw_pane();
        return;
    }
    int bottom = top_ + view_rows() - 1;  // the console row under the view's bottom row
    if (had && host_notice_.empty())
        for (int x = 1; x <= Console::COLS; ++x) draw_cell(x, bottom, shown_[bottom - 1][x - 1]);
    draw_host_notice();
    move(cursor_y_ - top_ + origin_, cursor_x_ - 1);
    refresh();
}

// The program's own cells under the notice stay as they are, drawn again when it goes.
void CursesScreen::draw_host_notice() {
    if (host_notice_.empty()) return;
    // Over the emulation it takes the whole bottom row of the window.
    int row = emulation_drawn_ ? std::min(LINES, emulation_->rows()) - 1 : notice_row();
    int width = emulation_drawn_ ? COLS : Console::COLS;
    std::string line = host_notice_;
    line.resize(static_cast<size_t>(width), ' ');
    attrset(A_REVERSE);
    mvaddnstr(row, 0, line.c_str(), width - 1);  // the last cell would scroll
    attrset(A_NORMAL);
}

void CursesScreen::bell() { beep(); }

void CursesScreen::resize() {
    winsize size{};
    if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    if (emulation_) emulation_->resize(LINES, COLS);
    if (emulation_shown() && !pane_) {
        clearok(curscr, TRUE);  // whatever the terminal kept from before the resize is gone
        draw_emulation(true);
        return;
    }
    if (too_small()) {
        draw_notice();
        return;
    }
    origin_ = above_ && LINES > Console::ROWS ? LINES - Console::ROWS : 0;
    follow_cursor();
    if (pane_) {
        clearok(curscr, TRUE);  // whatever the terminal kept from before the resize is gone
        draw_pane();
        return;
    }
    draw_all(true);
}

void CursesScreen::show_pane(const Pane* pane) {
    pane_ = pane;
    if (!pane_ && emulation_shown()) {
        draw_emulation(true);
        return;
    }
    if (too_small()) return;
    if (pane_) {
        draw_pane();
        return;
    }
    follow_cursor();
    draw_all(false);
}

void CursesScreen::draw_pane() {
    leave_emulation();
    pane_version_ = pane_->version();
    pane_in_colour_ = pane_->cells(LINES, pane_cells_);
    if (pane_in_colour_) {
        erase();
        draw_cells(0, pane_cells_);
        draw_host_notice();
        int last = static_cast<int>(pane_cells_.size()) - 1;
        move(last, static_cast<int>(std::min<size_t>(pane_cells_.back().size(), COLS - 1)));
        refresh();
        return;
    }
    pane_->rows(view_rows(), pane_rows_);
    if (pane_rows_.empty()) return;
    erase();
    for (size_t y = 0; y < pane_rows_.size(); ++y)
        mvaddnstr(static_cast<int>(y), 0, pane_rows_[y].c_str(), Console::COLS - 1);
    draw_host_notice();
    int last = static_cast<int>(pane_rows_.size()) - 1;
    move(last, static_cast<int>(std::min<size_t>(pane_rows_.back().size(), Console::COLS - 1)));
    refresh();
}

void CursesScreen::draw_all(bool terminal_lost) {
    leave_emulation();
    erase();
    for (int y = 1; y <= Console::ROWS; ++y)
        for (int x = 1; x <= Console::COLS; ++x) draw_cell(x, y, shown_[y - 1][x - 1]);
    if (above_) draw_above();
    draw_host_notice();
    move(cursor_y_ - top_ + origin_, cursor_x_ - 1);
    if (terminal_lost) clearok(curscr, TRUE);  // whatever the terminal kept from before the resize is gone
    refresh();
}

void CursesScreen::show_above(const Pane* above) {
    above_ = above;
    resize();
}

void CursesScreen::draw_above() {
    above_version_ = above_->version();
    if (origin_ == 0) return;
    above_->cells(origin_, pane_cells_);
    draw_cells(0, pane_cells_);
}

// A pane's cells from the terminal's row on, each row cleared to its end.
void CursesScreen::draw_cells(int row, const std::vector<std::vector<PaneCell>>& rows) {
    for (size_t r = 0; r < rows.size() && row + static_cast<int>(r) < LINES; ++r) {
        int y = row + static_cast<int>(r);
        move(y, 0);
        clrtoeol();
        for (size_t x = 0; x < rows[r].size() && static_cast<int>(x) < COLS; ++x) {
            const PaneCell& cell = rows[r][x];
            auto glyph = static_cast<wchar_t>(cell.ch);
            if (!utf8_ || ::wcwidth(glyph) != 1) glyph = cp437_ascii(cp437_code(cell.ch).value_or('?'));
            put(y, static_cast<int>(x), glyph, cell.attr);
        }
    }
}

// Over the bottom row of the console's view, or of a pane of the whole terminal.
int CursesScreen::notice_row() const { return pane_ && pane_in_colour_ ? LINES - 1 : origin_ + view_rows() - 1; }

void CursesScreen::draw_notice() {
    char text[160];
    std::snprintf(text, sizeof text, "Terminal too small: %dx%d. Morvex needs %dx%d; please enlarge it.", COLS, LINES,
                  MIN_COLS, MIN_ROWS);
    leave_emulation();
    erase();
    mvaddstr(0, 0, text);
    clearok(curscr, TRUE);
    refresh();
}

void CursesScreen::attach(XtermEmulation* emulation) {
    emulation_ = emulation;
    if (emulation_) emulation_->resize(LINES, COLS);  // the window's size, as resize() keeps it
}

// At the emulation's first frame, so that the console's drawing stays as it was until then.
void CursesScreen::set_up_emulation_colours() {
    if (emulation_colours_set_) return;
    emulation_colours_set_ = true;
    if (!has_colors() || COLOR_PAIRS < 2) return;
    emulation_colours_ = COLORS;
    default_colours_ = use_default_colors() == OK;
    int foregrounds = colours16_ ? 16 : 8;
    int console_pairs = has_colour_ ? foregrounds * 8 + (pair_zero_is_grey_on_black_ ? 0 : 1) : 1;
    // A handful of pairs would go round every few cells: the console's are lent out instead.
    pairs_shared_ = COLOR_PAIRS - console_pairs < 16;
    first_emulation_pair_ = pairs_shared_ ? 1 : console_pairs;
    emulation_pair_count_ = COLOR_PAIRS - first_emulation_pair_;
    emulation_pair_keys_.assign(static_cast<size_t>(emulation_pair_count_), -1);
}

bool CursesScreen::emulation_shown() const { return emulation_ && emulation_->shown(); }

bool CursesScreen::behind() const {
    if (pane_) return pane_->version() != pane_version_;
    if (above_ && above_->version() != above_version_) return true;
    bool shown = emulation_shown();
    return shown != emulation_drawn_ || (shown && emulation_->version() != emulation_version_);
}

void CursesScreen::draw_emulation(bool all) {
    set_up_emulation_colours();
    if (!emulation_drawn_) {
        all = true;
        erase();
    }
    int rows = std::min(LINES, emulation_->rows());
    for (int row = 0; row < rows; ++row)
        if (all || emulation_->row_dirty(row)) draw_emulation_row(row);
    emulation_->clear_dirty();
    emulation_version_ = emulation_->version();
    bool entering = !emulation_drawn_;
    emulation_drawn_ = true;
    draw_host_notice();
    if (emulation_->cursor_visible() == cursor_hidden_) {
        cursor_hidden_ = !cursor_hidden_;
        curs_set(cursor_hidden_ ? 0 : 1);
    }
    place_cursor();
    refresh();
    if (entering) write_terminal(out_, PASTE_ON);
}

void CursesScreen::leave_emulation() {
    if (!emulation_drawn_) return;
    emulation_drawn_ = false;
    write_terminal(out_, PASTE_OFF);
    if (cursor_hidden_) curs_set(1);
    cursor_hidden_ = false;
    if (pairs_shared_) {
        init_console_pairs();
        emulation_pairs_.clear();
        std::fill(emulation_pair_keys_.begin(), emulation_pair_keys_.end(), -1);
    }
}

void CursesScreen::place_cursor() {
    if (emulation_drawn_)
        move(std::clamp(emulation_->cursor_row(), 0, LINES - 1), std::clamp(emulation_->cursor_col(), 0, COLS - 1));
    else
        move(cursor_y_ - top_, cursor_x_ - 1);
}

// A cell as the user's terminal can show it: a character of the width the emulation gave it
// (a '?' where the terminal's own width differs or the locale has no Unicode) with its
// combining ones, never a control character.
void CursesScreen::draw_emulation_row(int row) {
    int cols = std::min(COLS, emulation_->cols());
    for (int col = 0; col < cols; ++col) {
        XtermCell cell = emulation_->cell(row, col);
        if (cell.width == 0) continue;  // the right half of the wide character drawn before it
        wchar_t text[CCHARW_MAX + 1] = {L' '};
        int length = 1;
        bool wide_blank = false;
        if (cell.count > 0 && (cell.width == 1 || col + 1 < cols)) {  // else a blank at the window's edge
            auto base = static_cast<wchar_t>(cell.chars[0]);
            if (utf8_ && ::wcwidth(base) == cell.width) {
                text[0] = base;
                for (int i = 1; i < cell.count && length < CCHARW_MAX; ++i) {
                    auto mark = static_cast<wchar_t>(cell.chars[i]);
                    if (::wcwidth(mark) == 0) text[length++] = mark;
                }
            } else if (!utf8_ && base >= 0x20 && base < 0x7F) {
                text[0] = base;
            } else {
                text[0] = L'?';
                wide_blank = cell.width == 2;
            }
        }
        text[length] = L'\0';
        attr_t attrs = A_NORMAL;
        if (cell.bold) attrs |= A_BOLD;
        if (cell.underline) attrs |= A_UNDERLINE;
        if (cell.italic) attrs |= A_ITALIC;
        if (cell.blink) attrs |= A_BLINK;
        if (cell.reverse) attrs |= A_REVERSE;
        int pair = emulation_pair(terminal_colour(cell.fg, emulation_colours_), terminal_colour(cell.bg, emulation_colours_));
        cchar_t drawn;
        setcchar(&drawn, text, attrs, 0, &pair);
        mvwadd_wch(stdscr, row, col, &drawn);  // the bottom right cell reports ERR yet is drawn
        if (wide_blank) {
            text[0] = L' ';
            setcchar(&drawn, text, attrs, 0, &pair);
            mvwadd_wch(stdscr, row, col + 1, &drawn);
        }
    }
}

int CursesScreen::emulation_pair(int fg, int bg) {
    if (emulation_pair_count_ <= 0 || (fg < 0 && bg < 0)) return 0;
    if (!default_colours_) {
        if (fg < 0) fg = COLOR_WHITE;
        if (bg < 0) bg = COLOR_BLACK;
    }
    int key = (fg + 1) * 257 + bg + 1;
    if (auto found = emulation_pairs_.find(key); found != emulation_pairs_.end()) return found->second;
    int slot = next_emulation_pair_;
    next_emulation_pair_ = (next_emulation_pair_ + 1) % emulation_pair_count_;
    if (emulation_pair_keys_[slot] >= 0) emulation_pairs_.erase(emulation_pair_keys_[slot]);
    emulation_pair_keys_[slot] = key;
    int pair = first_emulation_pair_ + slot;
#if NCURSES_EXT_COLORS
    init_extended_pair(pair, fg, bg);
#else
    init_pair(static_cast<short>(pair), static_cast<short>(fg), static_cast<short>(bg));
#endif
    emulation_pairs_[key] = pair;
    return pair;
}

}  // namespace platform
