#include "host/xterm_emulation.h"

#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "host/cp437.h"

namespace platform {

namespace {

void append_utf8(std::string& out, char32_t ch) {
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | ch >> 6));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | ch >> 12));
        out.push_back(static_cast<char>(0x80 | (ch >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | ch >> 18));
        out.push_back(static_cast<char>(0x80 | (ch >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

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

struct XtermCallbacks {
    static XtermEmulation& of(void* user) { return *static_cast<XtermEmulation*>(user); }

    static int damage(VTermRect rect, void* user) {
        of(user).mark_rows(rect.start_row, rect.end_row);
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
        case VTERM_PROP_REVERSE:
            e.mark_rows(0, e.rows_);
            break;
        default:
            break;
        }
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

    static constexpr VTermScreenCallbacks SCREEN = {
        .damage = damage,
        .moverect = nullptr,
        .movecursor = move_cursor,
        .settermprop = term_prop,
        .bell = nullptr,
        .resize = nullptr,
        .sb_pushline = nullptr,
        .sb_popline = nullptr,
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
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(vterm_, XtermCallbacks::output, this);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_set_callbacks(screen_, &XtermCallbacks::SCREEN, this);
    // One damage rectangle per write: the screen draws whole rows at its frames anyway.
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCREEN);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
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
        for (int x = 1; x <= end; ++x) append_utf8(text, cp437_glyph(console.cell(x, y).ch));
        if (y < console.where_y()) text += "\r\n";
    }
    write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void XtermEmulation::write(const uint8_t* bytes, size_t count) {
    if (count == 0) return;
    guard_.pass(vterm_, bytes, count);
    vterm_screen_flush_damage(screen_);
}

// This libvterm keeps a CSI's parameters in an array of 16 that it does not bound, adds each
// digit to a long without a limit, formats its answer to some status requests (DCS $ q) from
// nothing, and in UTF-8 takes the C1 controls' code points for characters of no width. So a
// CSI of more parameters is cancelled (CAN) and dropped, a parameter keeps its first digits,
// a DCS is cancelled and dropped to its end, the other strings (OSC, APC, PM, SOS) keep their
// first bytes, and C1 controls, encoded or stray, go nowhere (nor does anything else not
// UTF-8). Its repeat (REP) puts a wide
// character in the last column half past the edge, so a repeat is cancelled and the
// character it repeats sent again instead. Everything else passes as it came, in runs.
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
    constexpr uint8_t BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B;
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
        if (b >= 0x80) {
            if (state_ == State::STRING && ++string_bytes_ <= MAX_STRING) continue;
            drop(i);  // in the text, held until its character is whole; elsewhere dropped
            if (state_ == State::GROUND) take_utf8(b, send);
            continue;
        }
        pending_length_ = needed_ = 0;  // a character cut short is dropped
        if (b == CAN || b == SUB) {
            if (state_ == State::CSI_DROPPED || state_ == State::DCS_DROPPED) drop(i);
            state_ = State::GROUND;
            continue;
        }
        if (b == ESC) {
            state_ = State::ESCAPE;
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
            if (b == '[') {
                state_ = State::CSI;
                params_ = digits_ = others_ = first_param_ = 0;
            } else if (b == 'P') {
                drop(i);
                send(&CAN, 1);
                state_ = State::DCS_DROPPED;
            } else if (b == ']' || b == '_' || b == '^' || b == 'X') {
                state_ = State::STRING;
                string_bytes_ = 0;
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
        case State::DCS_DROPPED:  // to its BEL or CAN, or the ESC of its ST, above
            drop(i);
            break;
        case State::STRING:
            if (b == BEL)
                state_ = State::GROUND;
            else if (++string_bytes_ > MAX_STRING)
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
    rows_ = rows;
    cols_ = cols;
    dirty_.assign(static_cast<size_t>(rows_), 1);
    vterm_set_size(vterm_, rows, cols);
    vterm_screen_flush_damage(screen_);
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
    cursor_row_ = std::clamp(pos.row, 0, rows_ - 1);
    cursor_col_ = std::clamp(pos.col, 0, cols_ - 1);
    ++version_;
}

void XtermEmulation::mark_rows(int start, int end) {
    start = std::max(start, 0);
    end = std::min(end, rows_);
    for (int row = start; row < end; ++row) dirty_[row] = 1;
    ++version_;
}

void XtermEmulation::clear_dirty() { std::fill(dirty_.begin(), dirty_.end(), 0); }

XtermCell XtermEmulation::cell(int row, int col) const {
    XtermCell out;
    VTermScreenCell c;
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_ || !vterm_screen_get_cell(screen_, {row, col}, &c))
        return out;
    // The right half of a wide character holds no character of its own.
    if (c.chars[0] == static_cast<uint32_t>(-1)) {
        out.width = 0;
    } else {
        while (out.count < XtermCell::MAX_CHARS && c.chars[out.count]) {
            out.chars[out.count] = c.chars[out.count];
            ++out.count;
        }
        out.width = c.width == 2 ? 2 : 1;
    }
    out.bold = c.attrs.bold;
    out.underline = c.attrs.underline != VTERM_UNDERLINE_OFF;
    out.italic = c.attrs.italic;
    out.blink = c.attrs.blink;
    out.reverse = c.attrs.reverse;
    out.strike = c.attrs.strike;
    out.fg = colour_of(c.fg);
    out.bg = colour_of(c.bg);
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
