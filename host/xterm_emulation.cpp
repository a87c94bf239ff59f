#include "host/xterm_emulation.h"

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/cp437.h"
#include "host/history.h"

namespace platform {

namespace {

XtermColour colour_of(const VTermColor& c) {
    XtermColour out;
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return out;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        out.kind = XtermColour::Kind::INDEXED;
        out.index = c.indexed.idx;
    } else {
        out.kind = XtermColour::Kind::RGB;
        out.red = c.rgb.red;
        out.green = c.rgb.green;
        out.blue = c.rgb.blue;
    }
    return out;
}

}  // namespace

std::string XtermCell::utf8() const {
    std::string text;
    for (int i = 0; i < count; ++i) append_utf8(chars[i], text);
    return text;
}

struct XtermCallbacks {
    static XtermEmulation& of(void* user) { return *static_cast<XtermEmulation*>(user); }

    // The busiest callback: one look at the row, the cell written in place.
    static int put_glyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        XtermEmulation& e = of(user);
        if (pos.row < 0 || pos.row >= e.rows_ || pos.col < 0 || pos.col >= e.cols_) return 1;
        XtermEmulation::Row& line = e.lines()[pos.row];
        XtermCell* cells = &e.writable(pos.row, 0);
        XtermCell& cell = cells[pos.col];
        // Half a wide character overwritten leaves the other half blank.
        if (cell.width == 0 && pos.col > 0) cells[pos.col - 1] = line.blank_cell;
        if (cell.width == 2 && pos.col + 1 < e.cols_) cells[pos.col + 1] = line.blank_cell;
        cell = e.pen_;
        uint8_t count = 0;
        for (; count < XtermCell::MAX_CHARS && info->chars[count]; ++count) cell.chars[count] = info->chars[count];
        cell.count = count;
        cell.width = info->width == 2 ? 2 : 1;
        if (cell.width == 2 && pos.col + 1 < e.cols_) {
            XtermCell& right = cells[pos.col + 1];
            if (right.width == 2 && pos.col + 2 < e.cols_) cells[pos.col + 2] = line.blank_cell;
            right = e.pen_;
            right.width = 0;
        }
        e.mark_rows(pos.row, pos.row + 1);
        return 1;
    }

    static int move_rect(VTermRect dest, VTermRect src, void* user) {
        of(user).move_rect(dest.start_row, dest.start_col, src.start_row, src.start_col, src.end_row - src.start_row,
                           src.end_col - src.start_col);
        return 1;
    }

    static int erase(VTermRect rect, int, void* user) {
        of(user).erase(rect.start_row, rect.end_row, rect.start_col, rect.end_col);
        return 1;
    }

    static int init_pen(void* user) {
        of(user).pen_ = XtermCell{};
        return 1;
    }

    static int pen_attr(VTermAttr attr, VTermValue* value, void* user) {
        XtermCell& pen = of(user).pen_;
        switch (attr) {
        case VTERM_ATTR_BOLD: pen.bold = value->boolean != 0; break;
        case VTERM_ATTR_UNDERLINE: pen.underline = value->number != VTERM_UNDERLINE_OFF; break;
        case VTERM_ATTR_ITALIC: pen.italic = value->boolean != 0; break;
        case VTERM_ATTR_BLINK: pen.blink = value->boolean != 0; break;
        case VTERM_ATTR_REVERSE: pen.reverse = value->boolean != 0; break;
        case VTERM_ATTR_STRIKE: pen.strike = value->boolean != 0; break;
        case VTERM_ATTR_FOREGROUND: pen.fg = colour_of(value->color); break;
        case VTERM_ATTR_BACKGROUND: pen.bg = colour_of(value->color); break;
        default: break;
        }
        return 1;
    }

    static int move_cursor(VTermPos pos, VTermPos, int visible, void* user) {
        XtermEmulation& e = of(user);
        e.cursor_row_ = pos.row;
        e.cursor_col_ = pos.col;
        e.cursor_visible_ = visible != 0;
        ++e.version_;
        return 1;
    }

    static int term_prop(VTermProp prop, VTermValue* value, void* user) {
        XtermEmulation& e = of(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            e.cursor_visible_ = value->boolean != 0;
            ++e.version_;
            break;
        case VTERM_PROP_TITLE:
            e.title_.assign(value->string ? value->string : "");
            break;
        case VTERM_PROP_ALTSCREEN:
            e.alternate_ = value->boolean ? 1 : 0;
            if (e.alternate_) e.erase(0, e.rows_, 0, e.cols_);  // it comes up clear
            e.mark_rows(0, e.rows_);
            break;
        case VTERM_PROP_REVERSE:
            e.reverse_screen_ = value->boolean != 0;
            e.mark_rows(0, e.rows_);
            break;
        default:
            break;
        }
        return 1;
    }

    static int resize(int rows, int cols, VTermPos* delta, void* user) {
        delta->row = -of(user).resize_cells(rows, cols);
        return 1;
    }

    // The far end's answers go to the reply buffer, bounded; a key's bytes to the string
    // asked for.
    static void output(const char* bytes, size_t count, void* user) {
        XtermEmulation& e = of(user);
        if (e.capture_) {
            e.capture_->append(bytes, count);
            return;
        }
        size_t room = XtermEmulation::REPLY_MAX - e.reply_.size();
        e.reply_.append(bytes, std::min(count, room));
    }

    static constexpr VTermStateCallbacks STATE = {
        .putglyph = put_glyph,
        .movecursor = move_cursor,
        .scrollrect = nullptr,  // libvterm moves and erases through the two below
        .moverect = move_rect,
        .erase = erase,
        .initpen = init_pen,
        .setpenattr = pen_attr,
        .settermprop = term_prop,
        .bell = nullptr,
        .resize = resize,
        .setlineinfo = nullptr,
    };
};

namespace {
// A wide character needs two columns: libvterm writes its second half past a screen of one.
constexpr int MIN_COLS = 2;
}  // namespace

XtermEmulation::XtermEmulation(int rows, int cols)
    : vterm_(vterm_new(std::max(rows, 1), std::max(cols, MIN_COLS))),
      rows_(std::max(rows, 1)),
      cols_(std::max(cols, MIN_COLS)),
      dirty_(static_cast<size_t>(rows_), 1) {
    if (!vterm_) throw std::bad_alloc();
    // The rows start blank, with no cells: an emulation that is never turned on, or a screen
    // that is never written all over, takes no memory for them.
    for (std::vector<Row>& buffer : buffers_) buffer.resize(static_cast<size_t>(rows_));
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(vterm_, XtermCallbacks::output, this);
    VTermState* state = vterm_obtain_state(vterm_);
    vterm_state_set_callbacks(state, &XtermCallbacks::STATE, this);
    vterm_state_reset(state, 1);
}

XtermCell& XtermEmulation::writable(int row, int col) {
    Row& line = lines()[row];
    if (line.blank) {
        line.cells.assign(static_cast<size_t>(cols_), line.blank_cell);
        line.blank = false;
    }
    return line.cells[col];
}

// Erased cells keep the pen's colours only, as xterm's do.
void XtermEmulation::erase(int start_row, int end_row, int start_col, int end_col) {
    start_row = std::max(start_row, 0);
    end_row = std::min(end_row, rows_);
    start_col = std::max(start_col, 0);
    end_col = std::min(end_col, cols_);
    if (start_row >= end_row || start_col >= end_col) return;
    XtermCell blank;
    blank.fg = pen_.fg;
    blank.bg = pen_.bg;
    for (int row = start_row; row < end_row; ++row) {
        if (start_col == 0 && end_col == cols_) {
            lines()[row].blank = true;
            lines()[row].blank_cell = blank;
            continue;
        }
        for (int col = start_col; col < end_col; ++col) writable(row, col) = blank;
    }
    mark_rows(start_row, end_row);
}

// Whole rows move as they are; a part of them cell by cell, through a copy where they overlap.
void XtermEmulation::move_rect(int dest_row, int dest_col, int src_row, int src_col, int rows, int cols) {
    auto inside = [this](int row, int col, int height, int width) {
        return row >= 0 && col >= 0 && height > 0 && width > 0 && row + height <= rows_ && col + width <= cols_;
    };
    if (!inside(dest_row, dest_col, rows, cols) || !inside(src_row, src_col, rows, cols)) return;
    std::vector<Row>& buffer = lines();
    if (cols == cols_) {
        // A scroll from the top of the main screen: the rows it moves over are gone from it.
        if (history_ && alternate_ == 0 && dest_row == 0 && src_row > 0) {
            CellRow kept;
            for (int row = 0; row < src_row; ++row) {
                row_cells(row, scrolled_);
                from_xterm(scrolled_, kept);
                history_->append(kept);
            }
        }
        if (dest_row < src_row)
            for (int i = 0; i < rows; ++i) std::swap(buffer[dest_row + i], buffer[src_row + i]);
        else
            for (int i = rows - 1; i >= 0; --i) std::swap(buffer[dest_row + i], buffer[src_row + i]);
    } else {
        std::vector<XtermCell> copy;
        copy.reserve(static_cast<size_t>(rows * cols));
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) copy.push_back(writable(src_row + r, src_col + c));
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) writable(dest_row + r, dest_col + c) = copy[r * cols + c];
    }
    mark_rows(dest_row, dest_row + rows);
}

int XtermEmulation::resize_cells(int rows, int cols) {
    int pushed = std::max(0, std::min(cursor_row_, rows_ - 1) - (rows - 1));
    for (std::vector<Row>& buffer : buffers_) {
        buffer.erase(buffer.begin(), buffer.begin() + std::min<size_t>(pushed, buffer.size()));
        buffer.resize(static_cast<size_t>(rows));
        for (Row& row : buffer) {
            if (row.blank) continue;  // its cells are made at its first write, as wide as then
            row.cells.resize(static_cast<size_t>(cols), row.blank_cell);
            // A wide character the new edge cuts in half goes.
            if (row.cells.back().width == 2) row.cells.back() = row.blank_cell;
        }
    }
    rows_ = rows;
    cols_ = cols;
    dirty_.assign(static_cast<size_t>(rows_), 1);
    return pushed;
}

XtermEmulation::~XtermEmulation() { vterm_free(vterm_); }

void XtermEmulation::set_on(bool on) {
    if (on == on_) return;
    on_ = on;
    ++version_;
    if (shown()) shown_now();
}

void XtermEmulation::console_in_front(bool in_front) {
    if (in_front == console_in_front_) return;
    console_in_front_ = in_front;
    ++version_;
    if (shown()) shown_now();
}

void XtermEmulation::shown_now() {
    if (shown_before_) return;
    shown_before_ = true;
    if (seed_console_) seed(*seed_console_);
    seed_console_ = nullptr;
}

void XtermEmulation::seed_when_shown(const Console& console) {
    if (shown_before_) return;
    seed_console_ = &console;
}

void XtermEmulation::seed(const Console& console) {
    std::string text;
    for (int y = 1; y <= console.where_y(); ++y) {
        int end = Console::COLS;
        if (y == console.where_y()) {
            end = console.where_x() - 1;
        } else {
            while (end > 0 && console.cell(end, y).ch == ' ') --end;
        }
        for (int x = 1; x <= end; ++x) append_utf8(cp437_glyph(console.cell(x, y).ch), text);
        if (y < console.where_y()) text += "\r\n";
    }
    write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void XtermEmulation::write(const uint8_t* bytes, size_t count) {
    if (count == 0) return;
    guard_.pass(vterm_, bytes, count);
}

// This libvterm keeps a CSI's parameters in an array of 16 that it does not bound, adds each
// digit to a long without a limit, formats its answer to some status requests (DCS $ q) from
// nothing, shows the text of an APC, PM or SOS, and in UTF-8 takes the C1 controls' code
// points for characters of no width. So a CSI of more parameters is cancelled (CAN) and
// dropped, a parameter keeps its first digits, a DCS, APC, PM or SOS is cancelled and dropped
// to its end, an OSC keeps its first bytes, and C1 controls, encoded or stray, go nowhere
// (nor does anything else not UTF-8). Its repeat (REP) puts a wide character in the last
// column half past the edge, so a repeat is cancelled and the character it repeats sent
// again instead. Everything else passes as it came, in runs.
// Only whole, well-formed characters reach libvterm's UTF-8 decoder, which would otherwise
// finish a character across the controls and sequences between its bytes.
template <typename Send>
void XtermEmulation::Guard::take_utf8(uint8_t b, Send& send) {
    if (b >= 0xC2 && b <= 0xF4) {
        pending_[0] = b;
        pending_length_ = 1;
        needed_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        return;
    }
    if (b > 0xBF || needed_ == 0) {
        pending_length_ = needed_ = 0;
        return;
    }
    pending_[pending_length_++] = b;
    if (--needed_ > 0) return;
    char32_t ch = pending_[0] & (0x7F >> pending_length_);
    for (int k = 1; k < pending_length_; ++k) ch = ch << 6 | (pending_[k] & 0x3F);
    constexpr char32_t FIRST[] = {0, 0, 0x80, 0x800, 0x10000};
    bool well_formed = ch >= FIRST[pending_length_] && ch <= 0x10FFFF && (ch < 0xD800 || ch > 0xDFFF);
    if (well_formed && ch >= 0xA0) {  // not a C1 control
        send(pending_.data(), static_cast<size_t>(pending_length_));
        last_ = pending_;
        last_length_ = pending_length_;
    }
    pending_length_ = 0;
}

void XtermEmulation::Guard::pass(VTerm* vterm, const uint8_t* bytes, size_t count) {
    constexpr int MAX_PARAMS = 16, MAX_DIGITS = 6, MAX_OTHERS = 4;
    constexpr size_t MAX_STRING = 1024;
    constexpr int MAX_REPEAT = 1 << 15;
    constexpr uint8_t BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B, DEL = 0x7F;
    auto send = [vterm](const uint8_t* from, size_t n) {
        if (n) vterm_input_write(vterm, reinterpret_cast<const char*>(from), n);
    };
    size_t start = 0;
    auto drop = [&](size_t i) {  // once or more for the same byte
        if (i >= start) send(bytes + start, i - start);
        start = i + 1;
    };
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        // Most of what a host sends is text: a run of it passes as one.
        if (state_ == State::GROUND && b >= 0x20 && b < DEL) {
            while (i + 1 < count && bytes[i + 1] >= 0x20 && bytes[i + 1] < DEL) ++i;
            pending_length_ = needed_ = 0;
            last_[0] = bytes[i];
            last_length_ = 1;
            continue;
        }
        if (b >= 0x80) {
            if (state_ == State::STRING && ++string_bytes_ <= MAX_STRING) continue;
            drop(i);  // in the text, held until its character is whole; elsewhere dropped
            if (state_ == State::GROUND) take_utf8(b, send);
            continue;
        }
        pending_length_ = needed_ = 0;  // a character cut short is dropped
        // A control inside an OSC, its ending ESC \ too, throws this libvterm's string out of
        // bounds; it has no meaning there.
        if (in_string_ && b < 0x20 && b != BEL && b != CAN && b != SUB && b != ESC) {
            drop(i);
            continue;
        }
        if (b == CAN || b == SUB) {
            if (state_ == State::CSI_DROPPED || state_ == State::STRING_DROPPED) drop(i);
            state_ = State::GROUND;
            in_string_ = false;
            continue;
        }
        if (b == ESC) {
            state_ = State::ESCAPE;
            continue;
        }
        if (b == DEL) {  // nothing to libvterm, nor here: a repeat with one inside is still one
            drop(i);
            continue;
        }
        switch (state_) {
        case State::GROUND:
            if (b >= 0x20 && b < 0x7F) {
                last_[0] = b;
                last_length_ = 1;
            }
            break;
        case State::ESCAPE:
            in_string_ = false;  // ESC \ ends the string, and any other escape cuts it
            if (b == '[') {
                state_ = State::CSI;
                params_ = digits_ = others_ = first_param_ = 0;
            } else if (b == 'P' || b == '_' || b == '^' || b == 'X') {
                drop(i);
                send(&CAN, 1);
                state_ = State::STRING_DROPPED;
            } else if (b == ']') {
                state_ = State::STRING;
                string_bytes_ = 0;
                in_string_ = true;
            } else if (b >= 0x30) {
                state_ = State::GROUND;
            }
            break;
        case State::CSI:
            if (b >= '0' && b <= '9') {
                if (++digits_ > MAX_DIGITS)
                    drop(i);
                else if (params_ == 0)
                    first_param_ = first_param_ * 10 + (b - '0');
            } else if (b == 'b' && others_ == 0) {
                drop(i);
                send(&CAN, 1);
                std::string repeated;
                for (int n = std::clamp(first_param_, 1, MAX_REPEAT); n > 0; --n)
                    repeated.append(reinterpret_cast<const char*>(last_.data()), last_length_);
                send(reinterpret_cast<const uint8_t*>(repeated.data()), repeated.size());
                state_ = State::GROUND;
            } else if (b == ';' || b == ':') {
                digits_ = 0;
                if (++params_ >= MAX_PARAMS) {
                    drop(i);
                    send(&CAN, 1);
                    state_ = State::CSI_DROPPED;
                }
            } else if (b >= 0x40 && b <= 0x7E) {
                state_ = State::GROUND;
            } else if (b >= 0x20 && ++others_ > MAX_OTHERS) {
                drop(i);
                send(&CAN, 1);
                state_ = State::CSI_DROPPED;
            }
            break;
        case State::CSI_DROPPED:
            drop(i);
            if (b >= 0x40 && b <= 0x7E) state_ = State::GROUND;
            break;
        case State::STRING_DROPPED:  // to its BEL or CAN, or the ESC of its ST, above
            drop(i);
            break;
        case State::STRING:
            if (b == BEL) {
                state_ = State::GROUND;
                in_string_ = false;
            } else if (++string_bytes_ > MAX_STRING)
                drop(i);
            break;
        }
    }
    send(bytes + start, count - start);
}

size_t XtermEmulation::take_reply(uint8_t* buffer, size_t max) {
    size_t n = std::min(max, reply_.size());
    std::memcpy(buffer, reply_.data(), n);
    reply_.erase(0, n);
    return n;
}

void XtermEmulation::resize(int rows, int cols) {
    rows = std::max(rows, 1);
    cols = std::max(cols, MIN_COLS);
    if (rows == rows_ && cols == cols_) return;
    vterm_set_size(vterm_, rows, cols);  // through resize_cells
    // libvterm keeps a scroll region the new size cuts, and can leave the cursor above the
    // screen as it moves the lines up; both go on to scroll and write past its rows. xterm
    // sets the region to the whole screen at a resize, and so does this, with the cursor put
    // back where it was, within the screen. The saved cursor (DECSC, the alternate screen's)
    // is saved again there too: restored as it was, it would be off the smaller screen.
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
    cursor_row_ = std::clamp(pos.row, 0, rows_ - 1);
    cursor_col_ = std::clamp(pos.col, 0, cols_ - 1);
    char reset[32];
    int n = std::snprintf(reset, sizeof reset, "\x1b[r\x1b[%d;%dH\x1b" "7", cursor_row_ + 1, cursor_col_ + 1);
    vterm_input_write(vterm_, reset, static_cast<size_t>(n));
    guard_.interrupted();
    ++version_;
}

void XtermEmulation::mark_rows(int start, int end) {
    start = std::max(start, 0);
    end = std::min(end, rows_);
    for (int row = start; row < end; ++row) dirty_[row] = 1;
    ++version_;
}

void XtermEmulation::clear_dirty() { std::fill(dirty_.begin(), dirty_.end(), 0); }

void XtermEmulation::row_cells(int row, std::vector<XtermCell>& out) const {
    out.resize(static_cast<size_t>(cols_));
    for (int col = 0; col < cols_; ++col) out[static_cast<size_t>(col)] = cell(row, col);
}

XtermCell XtermEmulation::cell(int row, int col) const {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return XtermCell{};
    const Row& line = buffers_[alternate_][row];
    XtermCell out = line.blank ? line.blank_cell : line.cells[col];
    if (reverse_screen_) out.reverse = !out.reverse;
    return out;
}

void XtermEmulation::key_bytes(VTermKey key, VTermModifier mod, std::string& out) {
    capture_ = &out;
    vterm_keyboard_key(vterm_, key, mod);
    capture_ = nullptr;
}

void XtermEmulation::char_bytes(uint32_t code_point, VTermModifier mod, std::string& out) {
    capture_ = &out;
    vterm_keyboard_unichar(vterm_, code_point, mod);
    capture_ = nullptr;
}

void XtermEmulation::paste_bytes(bool start, std::string& out) {
    capture_ = &out;
    if (start)
        vterm_keyboard_start_paste(vterm_);
    else
        vterm_keyboard_end_paste(vterm_);
    capture_ = nullptr;
}

}  // namespace platform
