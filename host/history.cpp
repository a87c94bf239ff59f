/*
 * Turns rows of screen cells into compact byte strings, keeps them in a ring of bounded length and
 * turns them back on request. append encodes cells already in the common form, while append_pc
 * writes the same layout straight from the PC's cells, so a change to one must be made in the
 * other and in Reader. Both take their string from next_slot and advance appended_ afterwards, as
 * that count picks the slot and numbers the lines. line finds a line by its number and decodes it.
 * pc_attr and colour_rgb then fit the kept colours to what a screen can draw.
 */
#include "host/history.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/colour_map.h"
#include "host/cp437.h"
#include "host/xterm_emulation.h"

namespace platform {

namespace {

// The PC numbers its colours blue, green, red from the low bit; ANSI red, green, blue: the
// same map turns either into the other.
constexpr std::array<uint8_t, 8> PC_ANSI = {0, 4, 2, 6, 1, 5, 3, 7};

// The 16 colours as a VGA draws them, in ANSI order (yellow is the PC's brown).
constexpr std::array<uint32_t, 16> PALETTE = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};

// The intensity bit has the value of the ANSI order's bright bit, so it carries over unchanged
// when the low three bits are mapped.
constexpr uint8_t PC_INTENSITY = 0x08, PC_BLINK = 0x80;

// The ANSI index (0-15) nearest a colour.
uint8_t nearest16(uint32_t rgb) {
    auto distance = [rgb](uint32_t other) {
        int dr = int(rgb >> 16) - int(other >> 16), dg = int(rgb >> 8 & 0xFF) - int(other >> 8 & 0xFF),
            db = int(rgb & 0xFF) - int(other & 0xFF);
        // The square serves as well as the distance, since results are only compared with each
        // other.
        return dr * dr + dg * dg + db * db;
    };
    uint8_t best = 0;
    for (uint8_t i = 1; i < PALETTE.size(); ++i)
        if (distance(PALETTE[i]) < distance(PALETTE[best])) best = i;
    return best;
}

// An index below 16 only has its bits reordered: ANSI 9 gives PC_ANSI[1] | 8, which is 12. Other
// colours are matched by distance first.
uint8_t pc_colour(Colour colour, bool fg) {
    if (colour.kind() == Colour::Kind::DEFAULT) return fg ? 7 : 0;
    uint8_t ansi = colour.kind() == Colour::Kind::INDEXED && colour.index() < 16 ? colour.index()
                                                                                 : nearest16(colour_rgb(colour, fg));
    return static_cast<uint8_t>(PC_ANSI[ansi & 7] | (ansi & 8));
}

// A line's encoding: its width in two bytes, then runs of cells of one style, each a count
// (1-255), a style byte (the flags, the foreground's and background's kinds), the colours'
// bytes (an index 1, RGB 3) and the characters in UTF-8. Trailing blanks like the last are
// cut and put back by the width.
constexpr uint8_t STYLE_FG_SHIFT = 4, STYLE_BG_SHIFT = 6;

// A default colour writes nothing; its kind in the style byte tells the decoder to read nothing.
void put_colour(Colour colour, std::string& out) {
    if (colour.kind() == Colour::Kind::INDEXED) out.push_back(static_cast<char>(colour.index()));
    if (colour.kind() == Colour::Kind::RGB) {
        uint32_t v = colour.rgb_value();
        out.push_back(static_cast<char>(v >> 16));
        out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v));
    }
}

void encode(std::span<const HistoryCell> row, std::string& out) {
    // A blank is cut only when it equals the cell before it, so the last one kept stands for all
    // those cut. "ab" and 78 like blanks keep three cells and the width 80. An empty row keeps
    // none.
    size_t width = std::min(row.size(), History::MAX_COLS), kept = width;
    while (kept > 1 && row[kept - 1].ch == U' ' && row[kept - 1] == row[kept - 2]) --kept;
    out.clear();
    out.push_back(static_cast<char>(width & 0xFF));
    out.push_back(static_cast<char>(width >> 8));
    for (size_t i = 0; i < kept;) {
        const HistoryCell& style = row[i];
        // The count has one byte, so 300 cells of one style become runs of 255 and 45.
        size_t run = 1;
        while (run < 255 && i + run < kept && row[i + run].same_style(style)) ++run;
        out.push_back(static_cast<char>(run));
        // The flags must stay within the low four bits, as the kinds take bits 4-5 and 6-7.
        out.push_back(static_cast<char>(style.flags | static_cast<uint8_t>(style.fg.kind()) << STYLE_FG_SHIFT |
                                        static_cast<uint8_t>(style.bg.kind()) << STYLE_BG_SHIFT));
        put_colour(style.fg, out);
        put_colour(style.bg, out);
        for (size_t k = 0; k < run; ++k) append_utf8(row[i + k].ch, out);
        i += run;
    }
}

// Reads without checking for the end, so the bytes must be a whole line as the encoders write it,
// read in the same order.
struct Reader {
    const std::string& bytes;
    size_t at = 0;
    uint8_t next() { return static_cast<uint8_t>(bytes[at++]); }
    Colour colour(uint8_t kind) {
        if (kind == static_cast<uint8_t>(Colour::Kind::INDEXED)) return Colour::indexed(next());
        if (kind != static_cast<uint8_t>(Colour::Kind::RGB)) return Colour();
        // Red and green are read in statements of their own because the order in which a call's
        // arguments are evaluated is not fixed; only blue can be read there.
        uint8_t r = next(), g = next();
        return Colour::rgb(r, g, next());
    }
    char32_t utf8() {
        uint8_t lead = next();
        if (lead < 0x80) return lead;
        int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        // The mask leaves the lead byte's own bits: 0xE2 has two bytes to follow and gives 2, and
        // with 0x96 and 0x88 the result is U+2588.
        char32_t ch = lead & (0x3F >> more);
        while (more-- > 0) ch = ch << 6 | (next() & 0x3F);
        return ch;
    }
};

}  // namespace

void append_utf8(char32_t ch, std::string& out) {
    // Surrogates and values past the last code point are replaced, which also keeps the result to
    // four bytes at most.
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch < 0xE000)) ch = 0xFFFD;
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

std::optional<uint8_t> cp437_code(char32_t ch) {
    std::optional<uint8_t> code = cp437_from_unicode(ch);
    if (code && *code >= 32 && *code != 127) return code;
    // The search covers 0 to 31 and then 127 to 255, jumping over the codes between, and compares
    // the glyphs themselves.
    for (int c = 0; c < 256; c = c == 31 ? 127 : c + 1)
        if (cp437_glyph(static_cast<uint8_t>(c)) == ch) return static_cast<uint8_t>(c);
    return std::nullopt;
}

// Attribute 0x1E becomes foreground 11 (PC_ANSI[6] | 8) and background 4 (PC_ANSI[1]). Bit 7 is
// blink, so the background has only three bits.
HistoryCell from_pc(const Cell& cell) {
    HistoryCell out;
    out.ch = cp437_glyph(cell.ch);
    out.fg = Colour::indexed(static_cast<uint8_t>(PC_ANSI[cell.attr & 7] | (cell.attr & PC_INTENSITY)));
    out.bg = Colour::indexed(PC_ANSI[cell.attr >> 4 & 7]);
    out.flags = cell.attr & PC_BLINK ? cell_flag::BLINK : 0;
    return out;
}

namespace {

Colour colour_of(const XtermColour& c) {
    switch (c.kind) {
    case XtermColour::Kind::INDEXED: return Colour::indexed(c.index);
    case XtermColour::Kind::RGB: return Colour::rgb(c.red, c.green, c.blue);
    case XtermColour::Kind::DEFAULT: break;
    }
    return Colour();
}

}  // namespace

void from_xterm(std::span<const XtermCell> cells, CellRow& out) {
    out.clear();
    for (const XtermCell& cell : cells) {
        if (cell.width == 0) continue;
        HistoryCell& kept = out.emplace_back();
        // Only a cell's first character is kept; one that holds none becomes a blank.
        kept.ch = cell.count > 0 ? cell.chars[0] : U' ';
        kept.fg = colour_of(cell.fg);
        kept.bg = colour_of(cell.bg);
        kept.flags = static_cast<uint8_t>((cell.bold ? cell_flag::BOLD : 0) | (cell.underline ? cell_flag::UNDERLINE : 0) |
                                          (cell.reverse ? cell_flag::REVERSE : 0) | (cell.blink ? cell_flag::BLINK : 0));
    }
}

uint8_t pc_attr(const HistoryCell& cell) {
    uint8_t fg = pc_colour(cell.fg, true), bg = pc_colour(cell.bg, false) & 7;
    if (cell.flags & cell_flag::BOLD) fg |= PC_INTENSITY;
    if (cell.flags & cell_flag::REVERSE) {
        std::swap(fg, bg);
        // The former foreground may bring its intensity bit along, which would land on the blink
        // bit once shifted. Foreground 15 on background 1, reversed, gives 0x71.
        bg &= 7;
    }
    return static_cast<uint8_t>(bg << 4 | fg | (cell.flags & cell_flag::BLINK ? PC_BLINK : 0));
}

uint32_t colour_rgb(Colour colour, bool fg) {
    switch (colour.kind()) {
    case Colour::Kind::DEFAULT: return PALETTE[fg ? 7 : 0];
    case Colour::Kind::RGB: return colour.rgb_value();
    case Colour::Kind::INDEXED: break;
    }
    uint8_t i = colour.index();
    if (i < 16) return PALETTE[i];
    Rgb c = xterm_rgb(i);
    return uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
}

// Until the history is full, appended_ equals the number of slots, so line n lands in slot n;
// after that the oldest line's slot is handed out. The caller must see that max_lines_ is not
// zero, and must advance appended_ once per slot taken.
std::string& History::next_slot() {
    if (lines_.size() < max_lines_) {
        // Grown by doubling up to the bound, never past it.
        if (lines_.size() == lines_.capacity()) lines_.reserve(std::min(max_lines_, std::max<size_t>(16, lines_.size() * 2)));
        return lines_.emplace_back();
    }
    return lines_[appended_ % max_lines_];
}

// The console scrolls at display speed, so its rows are encoded straight from the PC's cells,
// to the bytes encode() makes of them converted (the tests hold the two to that).
void History::append_pc(std::span<const Cell> row) {
    // Nothing is ever appended with a bound of zero, so the modulo by max_lines_ is not reached.
    if (max_lines_ == 0) return;
    struct Glyph {
        char bytes[4];  // the PC's glyphs are all in the first plane: 3 at most, copied as 4
        uint8_t size;
    };
    static const std::array<Glyph, 256> GLYPHS = [] {
        std::array<Glyph, 256> glyphs{};
        std::string bytes;
        for (int code = 0; code < 256; ++code) {
            bytes.clear();
            append_utf8(cp437_glyph(static_cast<uint8_t>(code)), bytes);
            glyphs[code].size = static_cast<uint8_t>(bytes.size());
            bytes.copy(glyphs[code].bytes, bytes.size());
        }
        return glyphs;
    }();
    constexpr auto INDEXED = static_cast<uint8_t>(Colour::Kind::INDEXED);
    constexpr uint8_t BOTH_INDEXED = INDEXED << STYLE_FG_SHIFT | INDEXED << STYLE_BG_SHIFT;
    size_t width = std::min(row.size(), MAX_COLS), kept = width;
    // Blanks are told by glyph, not by code, because encode compares characters after conversion.
    auto blank = [&](size_t i) { return GLYPHS[row[i].ch].size == 1 && GLYPHS[row[i].ch].bytes[0] == ' '; };
    while (kept > 1 && blank(kept - 1) && blank(kept - 2) && row[kept - 1].attr == row[kept - 2].attr) --kept;
    // At most 4 bytes a run and 3 a character, and the last character's fourth.
    std::array<char, 2 + MAX_COLS * 7 + 1> bytes;
    size_t n = 0;
    bytes[n++] = static_cast<char>(width & 0xFF);
    bytes[n++] = static_cast<char>(width >> 8);
    for (size_t i = 0; i < kept;) {
        // Comparing attribute bytes is enough to find a run, since from_pc gives each attribute a
        // style of its own.
        uint8_t attr = row[i].attr;
        size_t run = 1;
        while (run < 255 && i + run < kept && row[i + run].attr == attr) ++run;
        bytes[n++] = static_cast<char>(run);
        bytes[n++] = static_cast<char>(BOTH_INDEXED | (attr & PC_BLINK ? cell_flag::BLINK : 0));
        bytes[n++] = static_cast<char>(PC_ANSI[attr & 7] | (attr & PC_INTENSITY));
        bytes[n++] = static_cast<char>(PC_ANSI[attr >> 4 & 7]);
        for (size_t k = i; k < i + run; ++k) {
            const Glyph& glyph = GLYPHS[row[k].ch];
            // A fixed four-byte copy is used whatever the size; n moves on by the real size, so
            // the next write covers the excess.
            std::memcpy(&bytes[n], glyph.bytes, sizeof glyph.bytes);
            n += glyph.size;
        }
        i += run;
    }
    next_slot().assign(bytes.data(), n);
    ++appended_;
}

void History::append(std::span<const HistoryCell> row) {
    if (max_lines_ == 0) return;
    encode(row, next_slot());
    ++appended_;
}

void History::line(uint64_t n, CellRow& out) const {
    out.clear();
    // A line already dropped or not yet appended gives an empty row.
    if (n < first() || n >= end()) return;
    Reader in{lines_[n % max_lines_]};
    size_t width = in.next();
    width |= size_t{in.next()} << 8;
    while (in.at < in.bytes.size()) {
        uint8_t run = in.next(), style = in.next();
        HistoryCell cell;
        cell.flags = style & 0x0F;
        cell.fg = in.colour(style >> STYLE_FG_SHIFT & 3);
        cell.bg = in.colour(style >> STYLE_BG_SHIFT & 3);
        for (uint8_t k = 0; k < run; ++k) {
            cell.ch = in.utf8();
            out.push_back(cell);
        }
    }
    // The last cell decoded is repeated to the full width: with three cells kept of 80, the third
    // is copied 77 times.
    out.resize(width, out.empty() ? HistoryCell{} : out.back());
}

// Slots reserved but not yet used are counted too, through the vector's capacity.
size_t History::bytes() const {
    size_t total = lines_.capacity() * sizeof(std::string);
    for (const std::string& line : lines_)
        if (line.capacity() > std::string().capacity()) total += line.capacity() + 1;  // past the inline bytes
    return total;
}

}  // namespace platform
