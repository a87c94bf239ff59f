/*
 * Moves through the history, searches it, saves it and draws it as rows of coloured cells. A key
 * goes to browse_key() or, while a prompt is open, to typed_key(); these change the mode, top
 * line, message and match that cells() turns into a pane with a status or prompt at the bottom.
 * Drawing feeds back too: cells() stores the row count that page() uses for later moves. Line
 * numbers below live_start() are read from the history, the rest from the live screen.
 */
#include "host/history_view.h"

#include <algorithm>

#include "host/cp437.h"
#include "host/host_keys.h"
#include "pc/keyboard.h"

namespace platform {

namespace {

constexpr uint8_t ESC = 27, ENTER = 13, BACKSPACE = 8, DEL = 127;
constexpr uint8_t STATUS_ATTR = 0x70, PROMPT_ATTR = 0x07;
constexpr size_t STATUS_COLS = Console::COLS - 1;  // the last cell of the bottom row would scroll

// Case folded as far as the PC's letters go: ASCII, Latin-1, Greek.
char32_t fold(char32_t ch) {
    // The ranges leave out 0xD7, the multiplication sign among the Latin-1 capitals, and 0x3A2, an
    // unassigned place among the Greek ones. Elsewhere the small letter lies 0x20 higher: 0xC9
    // becomes 0xE9.
    if ((ch >= U'A' && ch <= U'Z') || (ch >= 0xC0 && ch <= 0xDE && ch != 0xD7) ||
        (ch >= 0x391 && ch <= 0x3A9 && ch != 0x3A2))
        return ch + 0x20;
    return ch;
}

// Gives exactly one character for each cell, so a position found in this text is also the cell's
// column; search() and the highlight in cells() rely on that.
std::u32string folded(const CellRow& row) {
    std::u32string text;
    text.reserve(row.size());
    for (const HistoryCell& cell : row) text.push_back(fold(cell.ch));
    return text;
}

void console_row(const Console& console, int y, CellRow& out) {
    out.resize(Console::COLS);
    for (int x = 1; x <= Console::COLS; ++x) out[x - 1] = from_pc(console.cell(x, y));
}

void plain_row(std::vector<PaneCell>& row, const std::u32string& text, uint8_t attr) {
    row.clear();
    for (char32_t ch : text.substr(0, STATUS_COLS)) row.push_back(PaneCell{ch, attr});
}

std::u32string widen(const std::string& text) { return std::u32string(text.begin(), text.end()); }

void as_text(const std::vector<std::vector<PaneCell>>& cells, std::vector<std::string>& out) {
    out.clear();
    for (const auto& row : cells) {
        std::string& text = out.emplace_back();
        for (const PaneCell& cell : row) append_utf8(cell.ch, text);
        // On a row of blanks find_last_not_of() gives npos, and npos + 1 wraps to 0, so the whole
        // text is erased.
        text.erase(text.find_last_not_of(' ') + 1);
    }
}

void pane_row(const CellRow& line, std::vector<PaneCell>& out) {
    out.clear();
    for (const HistoryCell& cell : line) out.push_back(PaneCell{cell.ch, pc_attr(cell)});
}

}  // namespace

bool LiveScreen::xterm_on() const { return xterm_ && xterm_->on(); }

int LiveScreen::all_rows() const { return xterm_on() ? xterm_->rows() : Console::ROWS; }

// Looks from the bottom up and stops at the cursor, whose row counts even when blank. Emulation
// rows start at 0, hence the + 1; the console's y starts at 1 and is a count already.
int LiveScreen::used_rows() const {
    if (xterm_on()) {
        for (int row = xterm_->rows() - 1; row > xterm_->cursor_row(); --row)
            for (int col = 0; col < xterm_->cols(); ++col)
                if (xterm_->cell(row, col).count > 0) return row + 1;
        return xterm_->cursor_row() + 1;
    }
    for (int y = Console::ROWS; y > console_.where_y(); --y)
        for (int x = 1; x <= Console::COLS; ++x)
            if (console_.cell(x, y).ch != ' ') return y;
    return console_.where_y();
}

void LiveScreen::row(int index, CellRow& out) const {
    if (!xterm_on()) {
        console_row(console_, index + 1, out);
        return;
    }
    xterm_->row_cells(index, cells_);
    from_xterm(cells_, out);
}

// The multiplier keeps equal counters from cancelling: with a plain XOR, 5 and 5 would give 0, and
// so would 6 and 6 after a change in each.
uint64_t LiveScreen::version() const {
    return console_.version() ^ (xterm_ ? xterm_->version() * 0x9E3779B97F4A7C15ULL : 0);
}

// Takes all_rows(), not used_rows(), so blank rows under the cursor are part of a capture.
std::vector<CellRow> capture_rows(const History* history, const LiveScreen& screen, bool whole) {
    std::vector<CellRow> rows;
    if (whole && history)
        for (uint64_t n = history->first(); n < history->end(); ++n) history->line(n, rows.emplace_back());
    for (int row = 0; row < screen.all_rows(); ++row) screen.row(row, rows.emplace_back());
    return rows;
}

// needle_ outlives a closing, so n works at once in a reopened view, but the old match is
// forgotten and the search starts from the lines in view. move_to() cuts INT64_MAX to the last
// full page.
void HistoryView::open() {
    open_ = true;
    mode_ = Mode::BROWSE;
    message_.clear();
    matched_ = false;
    move_to(INT64_MAX);
}

void HistoryView::line(uint64_t n, CellRow& out) const {
    if (n >= live_start()) {
        screen_.row(static_cast<int>(n - live_start()), out);
        return;
    }
    history_->line(n, out);
}

void HistoryView::move_to(int64_t top) {
    auto first = static_cast<int64_t>(first_line());
    int64_t last = std::max(first, static_cast<int64_t>(end_line()) - page());
    top_ = static_cast<uint64_t>(std::clamp(top, first, last));
    ++changes_;
}

bool HistoryView::key(uint8_t code, uint8_t scan_code) {
    ++changes_;
    if (mode_ == Mode::BROWSE) {
        message_.clear();
        browse_key(code, scan_code);
    } else if (code != 0) {
        typed_key(code);
    }
    return open_;
}

void HistoryView::browse_key(uint8_t code, uint8_t scan_code) {
    // Lines that scrolled out of the history since the last key take the view with them.
    auto top = static_cast<int64_t>(std::max(top_, first_line()));
    if (code == 0) {
        switch (scan_code) {
        case scan::UP: move_to(top - 1); break;
        case scan::DOWN: move_to(top + 1); break;
        case scan::PGUP: move_to(top - page()); break;
        case scan::PGDN: move_to(top + page()); break;
        case scan::HOME: move_to(0); break;
        case scan::END: move_to(INT64_MAX); break;
        case HISTORY_KEY: open_ = false; break;
        default: break;
        }
        return;
    }
    switch (code) {
    case ESC: open_ = false; break;
    case '/':
    case '?':
        forward_ = code == '/';
        mode_ = Mode::SEARCH;
        typed_.clear();
        break;
    case 'n':
    case 'N':
        if (needle_.empty()) {
            message_ = "No search yet: / or ? first";
            break;
        }
        search(code == 'n' ? forward_ : !forward_);
        break;
    case 's':
        mode_ = Mode::SAVE_WHICH;
        break;
    default: break;
    }
}

void HistoryView::typed_key(uint8_t code) {
    if (code == ESC) {
        mode_ = Mode::BROWSE;
        return;
    }
    if (mode_ == Mode::SAVE_WHICH) {
        if (code == 's' || code == 'w') {
            whole_ = code == 'w';
            mode_ = Mode::SAVE_NAME;
            typed_.clear();
        }
        return;
    }
    if (mode_ == Mode::SAVE_CONFIRM) {
        mode_ = Mode::BROWSE;
        if (code == 'y')
            save(true);
        else
            message_ = "Kept " + save_name_;
        return;
    }
    if (code == BACKSPACE || code == DEL) {
        if (!typed_.empty()) typed_.pop_back();
        return;
    }
    if (code == ENTER) {
        Mode was = mode_;
        // Set before the work is done, because save() may choose SAVE_CONFIRM, which a later
        // assignment would undo.
        mode_ = Mode::BROWSE;
        if (typed_.empty()) return;
        if (was == Mode::SEARCH) {
            needle_ = typed_;
            search(forward_);
            return;
        }
        save_name_.clear();
        for (char32_t ch : typed_) append_utf8(ch, save_name_);
        save(false);
        return;
    }
    if (code >= 32 && typed_.size() < MAX_TYPED) typed_.push_back(cp437_glyph(code));
}

void HistoryView::search(bool forward) {
    auto first = static_cast<int64_t>(first_line()), end = static_cast<int64_t>(end_line());
    int64_t count = end - first, top = std::max(static_cast<int64_t>(top_), first);
    // From the last match, or from the lines in view when there is none.
    int64_t from = matched_ && static_cast<int64_t>(match_line_) >= first ? static_cast<int64_t>(match_line_)
                   : forward                                            ? top - 1
                                                                        : top + page();
    std::u32string needle;
    for (char32_t ch : needle_) needle.push_back(fold(ch));
    for (int64_t step = 1; step <= count; ++step) {
        // On past one end round to the other, the start line last.
        int64_t beyond = forward ? from + step : from - step;
        auto n = static_cast<uint64_t>(first + ((beyond - first) % count + count) % count);
        line(n, scratch_);
        size_t column = folded(scratch_).find(needle);
        if (column == std::u32string::npos) continue;
        matched_ = true;
        match_line_ = n;
        match_column_ = column;
        // A match already in view leaves the page still; otherwise it is put a third of the way
        // down, 8 lines below the top for a page of 24, unless the clamp at either end prevents
        // it.
        if (n < top_ || n >= top_ + static_cast<uint64_t>(page())) move_to(static_cast<int64_t>(n) - page() / 3);
        message_ = beyond >= end || beyond < first ? "Search wrapped" : "";
        return;
    }
    matched_ = false;
    std::string text;
    for (char32_t ch : needle_) append_utf8(ch, text);
    message_ = "Not found: " + text;
}

void HistoryView::save(bool replace) {
    // Taken anew on each call, so a file replaced after a y holds the rows of that moment, not
    // those of the first try.
    std::vector<CellRow> rows = capture_rows(whole_ ? history_ : nullptr, screen_, whole_);
    std::string why;
    switch (write_new_file(save_name_, capture(capture_form(save_name_), rows), replace, why)) {
    case WriteResult::WRITTEN:
        message_ = "Saved " + std::to_string(rows.size()) + " lines to " + save_name_;
        break;
    case WriteResult::EXISTS:
        mode_ = Mode::SAVE_CONFIRM;
        break;
    case WriteResult::FAILED: message_ = "Not saved: " + save_name_ + ": " + why; break;
    }
}

std::string HistoryView::status() const {
    if (!message_.empty()) return message_;
    char text[96];
    std::snprintf(text, sizeof text, "History %llu-%llu of %llu  Up Dn PgUp PgDn Home End  / ? n N  s save  Esc",
                  static_cast<unsigned long long>(top_ - first_line() + 1),
                  static_cast<unsigned long long>(std::min(top_ + page(), end_line()) - first_line()),
                  static_cast<unsigned long long>(end_line() - first_line()));
    return text;
}

bool HistoryView::cells(int count, std::vector<std::vector<PaneCell>>& out) const {
    // page() is one less than this, the bottom row being kept for the status; before the first
    // drawing it rests on MIN_ROWS.
    rows_ = count;
    // At least one row even for a count of 0, as out.back() below needs one.
    out.resize(static_cast<size_t>(std::max(count, 1)));
    uint64_t top = std::max(top_, first_line());
    for (int r = 0; r + 1 < count; ++r) {
        std::vector<PaneCell>& row = out[static_cast<size_t>(r)];
        row.clear();
        uint64_t n = top + static_cast<uint64_t>(r);
        if (n >= end_line()) continue;
        line(n, scratch_);
        pane_row(scratch_, row);
        // The limit of row.size() matters because a live row may have changed since the search.
        // The three colour bits of ink and paper change places, and bits 0x08 and 0x80 are
        // dropped: 0x1E becomes 0x61.
        if (matched_ && n == match_line_)
            for (size_t x = match_column_; x < std::min(row.size(), match_column_ + needle_.size()); ++x)
                row[x].attr = static_cast<uint8_t>((row[x].attr & 0x70) >> 4 | (row[x].attr & 0x07) << 4);
    }
    std::vector<PaneCell>& bottom = out.back();
    switch (mode_) {
    case Mode::BROWSE: plain_row(bottom, widen(status()), STATUS_ATTR); break;
    case Mode::SEARCH: plain_row(bottom, (forward_ ? U"/" : U"?") + typed_, PROMPT_ATTR); break;
    case Mode::SAVE_WHICH:
        plain_row(bottom, U"Save the (s)creen or the (w)hole history? ", PROMPT_ATTR);
        break;
    case Mode::SAVE_NAME:
        plain_row(bottom, (whole_ ? U"Save the history as: " : U"Save the screen as: ") + typed_, PROMPT_ATTR);
        break;
    case Mode::SAVE_CONFIRM:
        plain_row(bottom, widen("y replaces, any other key keeps the file that exists: " + save_name_), PROMPT_ATTR);
        break;
    }
    return true;
}

void HistoryView::rows(int count, std::vector<std::string>& out) const {
    cells(count, drawn_);
    as_text(drawn_, out);
}

uint64_t HistoryView::version() const {
    // Any change of the view's own, the history's or the console's.
    return changes_ * 0x9E3779B97F4A7C15ULL ^ live_start() * 0xC2B2AE3D27D4EB4FULL ^ screen_.version();
}

bool HistoryAbove::cells(int count, std::vector<std::vector<PaneCell>>& out) const {
    out.resize(static_cast<size_t>(std::max(count, 0)));
    // The newest at the bottom, next to the console.
    for (int r = 0; r < count; ++r) {
        // Counts lines back from the end. With 5 rows and 3 lines kept, rows 0 and 1 have back 5
        // and 4 and stay empty, and row 2 shows line end() - 3, the oldest.
        uint64_t back = static_cast<uint64_t>(count - r);
        std::vector<PaneCell>& row = out[static_cast<size_t>(r)];
        row.clear();
        if (back > history_.size()) continue;
        history_.line(history_.end() - back, scratch_);
        pane_row(scratch_, row);
    }
    return true;
}

void HistoryAbove::rows(int count, std::vector<std::string>& out) const {
    cells(count, drawn_);
    as_text(drawn_, out);
}

}  // namespace platform
