// The line's bytes through the xterm emulation: nothing may crash, the cursor stays on the
// screen through a resize, every cell holds a width the screen can draw and no control
// character, and the answers stay within their bound. The first two bytes pick the size to
// resize to half way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/xterm_emulation.h"

namespace {

void check(platform::XtermEmulation& e) {
    if (e.cursor_row() < 0 || e.cursor_row() >= e.rows() || e.cursor_col() < 0 || e.cursor_col() >= e.cols())
        std::abort();
    for (int row = 0; row < e.rows(); ++row)
        for (int col = 0; col < e.cols(); ++col) {
            platform::XtermCell cell = e.cell(row, col);
            if (cell.width > 2 || cell.count > platform::XtermCell::MAX_CHARS) std::abort();
            for (int i = 0; i < cell.count; ++i)
                if (cell.chars[i] < 0x20 || (cell.chars[i] >= 0x7F && cell.chars[i] < 0xA0)) std::abort();
        }
    uint8_t reply[platform::XtermEmulation::REPLY_MAX + 1];
    if (e.take_reply(reply, sizeof reply) > platform::XtermEmulation::REPLY_MAX) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    platform::XtermEmulation e(24, 80);
    size_t half = 2 + (size - 2) / 2;
    e.write(data + 2, half - 2);
    check(e);
    e.resize(data[0] % 64, data[1]);
    check(e);
    e.write(data + half, size - half);
    check(e);
    return 0;
}
