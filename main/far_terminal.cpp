/*
 * Compares the wanted terminal with the last one announced and passes changes to the open lines.
 */
#include "main/far_terminal.h"

#include "pc/console.h"

namespace platform {

void FarTerminal::tell(bool xterm, int rows, int cols) {
    // The emulation's size is ignored here, so resizing it under ANSI compares equal below.
    if (!xterm) rows = Console::ROWS, cols = Console::COLS;
    if (!told_ && !xterm) return;
    if (told_ && xterm == xterm_ && rows == rows_ && cols == cols_) return;
    told_ = true;
    xterm_ = xterm, rows_ = rows, cols_ = cols;
    for (const std::unique_ptr<SerialLine>& line : lines_)
        if (line) line->tell_terminal(xterm ? "XTERM" : "ANSI", rows, cols);
}

}  // namespace platform
