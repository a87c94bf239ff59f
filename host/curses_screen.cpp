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

#include "host/cp437.h"
#include "host/history.h"

namespace platform {

namespace {

// The PC's colour numbers (blue is 1, red 4) in the terminal's order (red 1, blue 4).
constexpr short PC_TO_CURSES[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
constexpr uint8_t ATTR_INTENSITY = 0x08, ATTR_BLINK = 0x80;
static_assert(sizeof(attr_t) <= sizeof(uint32_t));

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
    if (!has_colour_) return;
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
    bool hidden = too_small() || pane_;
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
    if (hidden) return;
    if (moved) {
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
    std::string line = host_notice_;
    line.resize(Console::COLS, ' ');
    attrset(A_REVERSE);
    mvaddnstr(notice_row(), 0, line.c_str(), Console::COLS - 1);  // the last cell would scroll
    attrset(A_NORMAL);
}

void CursesScreen::bell() { beep(); }

void CursesScreen::resize() {
    winsize size{};
    if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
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
    if (too_small()) return;
    if (pane_) {
        draw_pane();
        return;
    }
    follow_cursor();
    draw_all(false);
}

void CursesScreen::draw_pane() {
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
    erase();
    mvaddstr(0, 0, text);
    clearok(curscr, TRUE);
    refresh();
}

}  // namespace platform
