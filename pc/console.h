// The PC text console: 80x25 character cells with attributes and a cursor, behaving as
// the DOS console calls do (wrap at the right edge, scroll at the bottom, BEL, BS).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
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

private:
    void newline();
    void scroll_up();
    void changed() { ++version_; }

    std::array<std::array<Cell, COLS>, ROWS> cells_{};
    int x_ = 1, y_ = 1;
    uint8_t attr_ = 0x07;
    uint64_t version_ = 0;
    uint64_t bells_ = 0;
};

}  // namespace platform
