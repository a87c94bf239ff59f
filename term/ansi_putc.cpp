// The interpreter's normal state: printable characters and control characters.
#include "pc/pc.h"
#include "term/ansi.h"

int16_t ansi_state = 0;
char ansi_seq[ANSI_SEQ_SIZE] = {};

namespace {

constexpr int ESC = 27;

// LF returns to column 1 as it moves down; on the bottom row the window scrolls by hand.
void new_line() {
    con_text_info window = con_window_info();
    if (con_where_y() + 1 <= window.bottom) {
        con_goto(1, con_where_y() + 1);
        return;
    }
    con_move_text(1, 2, window.right, window.bottom, 1, 1);
    con_goto(1, window.bottom);
    con_clear_eol();
}

}  // namespace

void ansi_putc(int ch) {
    if (ansi_state != 0) {
        ansi_escape_putc(ch);
        return;
    }
    if (ch >= ansi_hint.from) ansi_hint_look(ch);
    switch (ch) {
    case ESC:
        ansi_seq[0] = static_cast<char>(ESC);
        ansi_state = 1;
        break;
    case 0: break;
    case 8:
    case 127:
        if (con_where_x() != 1) {
            con_putc(8);
            con_putc(' ');
            con_putc(8);
        }
        break;
    case 9:
        do {
            con_putc(' ');
        } while (con_where_x() % 8 != 1);
        break;
    case 10: new_line(); break;
    case 12: con_clear(); break;
    case 13: con_goto(1, con_where_y()); break;
    default: con_putc(ch); break;
    }
}
