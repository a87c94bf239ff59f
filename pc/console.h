// The PC text console: 80x25 character cells with attributes and a cursor, behaving as
// the DOS console calls do (wrap at the right edge, scroll at the bottom, BEL, BS).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

// Where the rows that scroll off the console's top go (the host's history), oldest first.
class ScrolledOff {
public:
    virtual ~ScrolledOff() = default;
    virtual void scrolled_off(std::span<const Cell> row) = 0;
};

class Console {
public:
    static constexpr int COLS = 80;
    static constexpr int ROWS = 25;

    void putc(uint8_t ch);
    void go_to(int x, int y);
    int where_x() const { return x_; }
    int where_y() const { return y_; }
    void clear();
    void clear_eol();
    void move_text(int left, int top, int right, int bottom, int dest_left, int dest_top);
    void set_attr(uint8_t attr) { attr_ = attr; }
    uint8_t attr() const { return attr_; }

    const Cell& cell(int x, int y) const { return cells_[y - 1][x - 1]; }
    // Row y (1-based) as text, trailing blanks removed.
    std::string row_text(int y) const;
    // Bumped by every change of a cell or the cursor, so a screen redraws only after one.
    uint64_t version() const { return version_; }
    uint64_t bells() const { return bells_; }
    // The rows about to scroll off the top are handed to to, or to nothing with null.
    void keep_scrolled_off(ScrolledOff* to) { scrolled_off_ = to; }

private:
    void newline();
    void scroll_up();
    void changed() { ++version_; }

    std::array<std::array<Cell, COLS>, ROWS> cells_{};
    int x_ = 1, y_ = 1;
    uint8_t attr_ = 0x07;
    uint64_t version_ = 0;
    uint64_t bells_ = 0;
    ScrolledOff* scrolled_off_ = nullptr;
};

}  // namespace platform
