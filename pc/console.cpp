#include "pc/console.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace platform {

void Console::putc(uint8_t ch) {
    switch (ch) {
    case 7: ++bells_; break;
    case 8:
        if (x_ > 1) --x_;
        break;
    case 13: x_ = 1; break;
    case 10: newline(); break;
    default:
        cells_[y_ - 1][x_ - 1] = Cell{ch, attr_};
        if (++x_ > COLS) {
            x_ = 1;
            newline();
        }
        break;
    }
    changed();
}

// One row down in the same column; below the bottom row the window scrolls.
void Console::newline() {
    if (y_ < ROWS) {
        ++y_;
    } else {
        scroll_up();
    }
}

void Console::scroll_up() {
    if (scrolled_off_) scrolled_off_->scrolled_off(cells_[0]);
    for (int y = 0; y < ROWS - 1; ++y) cells_[y] = cells_[y + 1];
    cells_[ROWS - 1].fill(Cell{' ', attr_});
}

void Console::go_to(int x, int y) {
    if (x < 1 || x > COLS || y < 1 || y > ROWS) return;
    x_ = x;
    y_ = y;
    changed();
}

void Console::clear() {
    // One row filled cell by cell and copied whole to the others: a busy remote system clears
    // the screen every few lines, and filling every cell took a sixth of the program's time.
    cells_[0].fill(Cell{' ', attr_});
    for (size_t y = 1; y < cells_.size(); ++y) cells_[y] = cells_[0];
    x_ = y_ = 1;
    changed();
}

void Console::clear_eol() {
    for (int x = x_; x <= COLS; ++x) cells_[y_ - 1][x - 1] = Cell{' ', attr_};
    changed();
}

void Console::move_text(int left, int top, int right, int bottom, int dest_left, int dest_top) {
    auto inside = [](int x, int y) { return x >= 1 && x <= COLS && y >= 1 && y <= ROWS; };
    int width = right - left, height = bottom - top;
    if (width < 0 || height < 0 || !inside(left, top) || !inside(right, bottom) ||
        !inside(dest_left, dest_top) || !inside(dest_left + width, dest_top + height))
        return;
    // Row by row in place, in the order that reads each row before it is overwritten: the
    // terminal scrolls this way at every line feed, and copying the rectangle out and back
    // cost a third of the time a received line takes.
    // A move of whole rows up onto the top row is how the interpreter scrolls: the rows it
    // covers from the top are the ones that scroll off.
    if (scrolled_off_ && left == 1 && right == COLS && dest_left == 1 && dest_top == 1 && top > 1)
        for (int y = 1; y <= std::min(top - 1, height + 1); ++y) scrolled_off_->scrolled_off(cells_[y - 1]);
    static_assert(std::is_trivially_copyable_v<Cell>);
    size_t cells = static_cast<size_t>(width + 1);
    auto row = [&](int dy) {
        std::memmove(&cells_[dest_top - 1 + dy][dest_left - 1], &cells_[top - 1 + dy][left - 1], cells * sizeof(Cell));
    };
    if (dest_top <= top)
        for (int dy = 0; dy <= height; ++dy) row(dy);
    else
        for (int dy = height; dy >= 0; --dy) row(dy);
    changed();
}

std::string Console::row_text(int y) const {
    std::string text;
    for (const Cell& c : cells_[y - 1]) text.push_back(static_cast<char>(c.ch));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace platform
