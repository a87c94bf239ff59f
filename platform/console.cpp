/*
 * Interprets output byte by byte into a grid of cells, each holding a character and the attribute
 * in force when it was written. The cursor is 1-based and stays inside the grid between calls, so
 * cell accesses subtract one. Each public change to the grid or cursor ends in changed(), while
 * out-of-range requests return before it.
 */
#include "platform/console.h"

#include <vector>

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
        // The wrap is immediate: filling the bottom-right cell already scrolls the window.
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
    // Going downward reads each row before it is overwritten.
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
    for (auto& row : cells_) row.fill(Cell{' ', attr_});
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
    // Width is one less than the columns moved: 3 to 5 gives 2, so dest_left + width is the last
    // column written.
    if (width < 0 || height < 0 || !inside(left, top) || !inside(right, bottom) ||
        !inside(dest_left, dest_top) || !inside(dest_left + width, dest_top + height))
        return;
    // Source and destination may overlap, hence the copy.
    std::vector<Cell> copy;
    copy.reserve(static_cast<size_t>((width + 1) * (height + 1)));
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) copy.push_back(cells_[y - 1][x - 1]);
    size_t i = 0;
    for (int y = dest_top; y <= dest_top + height; ++y)
        for (int x = dest_left; x <= dest_left + width; ++x) cells_[y - 1][x - 1] = copy[i++];
    changed();
}

std::string Console::row_text(int y) const {
    std::string text;
    for (const Cell& c : cells_[y - 1]) text.push_back(static_cast<char>(c.ch));
    // On a blank row npos + 1 wraps to 0, which erases everything.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace platform
