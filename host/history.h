// The lines that have scrolled off the top of the screen, oldest first, as many as the user
// asked to keep. A cell is what either screen can hold: the PC's console (a CP437 character
// and an attribute byte, converted on the way in) or a terminal emulation's (any code point,
// colours of 16, 256 or 24 bits, bold, underline, reverse, blink). Lines are kept encoded in
// runs of one style, their trailing blanks cut, so that a line of text costs about its
// length; the slots are reused once the history is full, so it stops allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/console.h"

namespace platform {

struct XtermCell;  // host/xterm_emulation.h

// A colour: the terminal's default, an index (0-15 the ANSI order's 16 colours, 16-255
// xterm's cube and greys) or red, green and blue.
class Colour {
public:
    enum class Kind : uint8_t { DEFAULT, INDEXED, RGB };
    constexpr Colour() = default;
    static constexpr Colour indexed(uint8_t index) { return Colour(uint32_t{1} << 24 | index); }
    static constexpr Colour rgb(uint8_t r, uint8_t g, uint8_t b) {
        return Colour(uint32_t{2} << 24 | uint32_t{r} << 16 | uint32_t{g} << 8 | b);
    }
    constexpr Kind kind() const { return static_cast<Kind>(packed_ >> 24); }
    constexpr uint8_t index() const { return static_cast<uint8_t>(packed_); }
    constexpr uint32_t rgb_value() const { return packed_ & 0xFFFFFF; }
    constexpr bool operator==(const Colour&) const = default;

private:
    constexpr explicit Colour(uint32_t packed) : packed_(packed) {}
    uint32_t packed_ = 0;
};

namespace cell_flag {
constexpr uint8_t BOLD = 1, UNDERLINE = 2, REVERSE = 4, BLINK = 8;
}

struct HistoryCell {
    char32_t ch = U' ';
    Colour fg, bg;
    uint8_t flags = 0;
    bool operator==(const HistoryCell&) const = default;
    bool same_style(const HistoryCell& o) const { return fg == o.fg && bg == o.bg && flags == o.flags; }
};

using CellRow = std::vector<HistoryCell>;

// The PC's cell as the history keeps it: its glyph, the colours in ANSI order (intensity as
// the bright foreground 8-15), blink.
HistoryCell from_pc(const Cell& cell);
// The xterm emulation's row as the history keeps it: its base characters and colours; the
// cell a wide character covers left out, as the character takes both columns.
void from_xterm(std::span<const XtermCell> cells, CellRow& out);
// The PC attribute nearest a cell's style, for a screen of the PC's 16 colours: indexed and
// RGB colours to the nearest of the 16, bold as intensity, reverse as swapped colours.
uint8_t pc_attr(const HistoryCell& cell);
// The PC's code for a glyph the history holds, the control codes' faces too; none when the
// PC has no such character.
std::optional<uint8_t> cp437_code(char32_t ch);
// ch in UTF-8 on the end of out (U+FFFD for what is no character).
void append_utf8(char32_t ch, std::string& out);
// The 24-bit colour a colour stands for (fg: whether it is a foreground, for the default).
uint32_t colour_rgb(Colour colour, bool fg);

class History : public ScrolledOff {
public:
    static constexpr size_t DEFAULT_LINES = 10'000;
    // The widest line kept; a wider one is cut.
    static constexpr size_t MAX_COLS = 1024;

    explicit History(size_t max_lines) : max_lines_(max_lines) {}

    void scrolled_off(std::span<const Cell> row) override { append_pc(row); }
    void append_pc(std::span<const Cell> row);
    void append(std::span<const HistoryCell> row);

    size_t max_lines() const { return max_lines_; }
    size_t size() const { return lines_.size(); }
    // Lines are numbered from the first ever appended; the kept ones are first() to end() - 1.
    uint64_t end() const { return appended_; }
    uint64_t first() const { return appended_ - lines_.size(); }
    // Line n, as wide as it was appended.
    void line(uint64_t n, CellRow& out) const;
    // The bytes the kept lines take, their slots' capacity counted.
    size_t bytes() const;

private:
    std::string& next_slot();

    size_t max_lines_;
    std::vector<std::string> lines_;  // line n in lines_[n % max_lines_]
    uint64_t appended_ = 0;
};

}  // namespace platform
