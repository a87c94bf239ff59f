// The escape and control-sequence states: ESC, ESC [, decimal parameters separated by
// ";" and a final character. Cursor moves, erasing, saving and restoring the cursor,
// colours, and the reply to a status request.
#include <cstdio>
#include <cstring>

#include "pc/pc.h"
#include "term/ansi.h"

int16_t ansi_saved_row = 1;
int16_t ansi_saved_col = 1;

namespace {

constexpr int ESC = 27;
constexpr int FIRST_PARAM = 2;  // ESC at 0, "[" at 1

// ANSI colour index to PC colour number; the map is its own inverse.
constexpr uint8_t COLOUR_MAP[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void escape_seen(int ch) {
    if (ch == '[') {
        ansi_seq[1] = '[';
        ansi_state = 2;
    } else if (ch == ESC) {
        con_putc(ESC);  // the first ESC is shown; the second starts a new sequence
    } else {
        con_putc(ESC);
        con_putc(ch);
        ansi_state = 0;
    }
}

void bracket_seen(int ch) {
    int x = con_where_x(), y = con_where_y();
    ansi_state = 0;
    switch (ch) {
    case 'A': con_goto(x, y - 1); break;
    case 'B': con_goto(x, y + 1); break;
    case 'C': con_goto(x + 1, y); break;
    case 'D': con_goto(x - 1, y); break;
    case 'F':
    case 'H': con_goto(1, 1); break;
    case 'K': con_clear_eol(); break;
    case 's':
        ansi_saved_row = static_cast<int16_t>(y);
        ansi_saved_col = static_cast<int16_t>(x);
        break;
    case 'u': con_goto(ansi_saved_col, ansi_saved_row); break;
    case '?': ansi_hint_private(); break;  // dropped as any other, its parameters shown as text
    default:
        if (ansi_is_digit(ch)) {
            ansi_seq[FIRST_PARAM] = static_cast<char>(ch);
            ansi_state = 3;
        }
        break;  // anything else drops the sequence and itself
    }
}

void cursor_position(const char* params) {
    unsigned row, column;
    const char* after = ansi_get_number(params, &row);
    if (*after != ';') {
        con_goto(1, static_cast<int>(row));
    } else if (ansi_is_digit(after[1])) {
        ansi_get_number(after + 1, &column);
        con_goto(static_cast<int>(column), static_cast<int>(row));
    }
}

void select_graphic_rendition(const char* params) {
    for (const char* p = params;;) {
        unsigned attr = con_window_info().attr, n;
        p = ansi_get_number(p, &n);
        bool known = true;
        if (n == 0)
            attr = 0x07;
        else if (n == 1)
            attr |= 0x08;
        else if (n == 5)
            attr |= 0x80;
        else if (n >= 30 && n <= 37)
            attr = (attr & 0xF8) | COLOUR_MAP[n - 30];
        else if (n >= 40 && n <= 47)
            attr = (attr & 0x8F) | (COLOUR_MAP[n - 40] << 4);
        else
            known = false;
        if (known) con_set_attr(static_cast<int>(attr));
        if (*p != ';') break;
        ++p;
    }
}

void status_request(unsigned n) {
    if (n != 6 || !ansi_reply_enabled) return;
    ansi_reply(ESC);
    ansi_reply('[');
    ansi_reply('u');
}

void final_character(int ch) {
    // The parameter text, as stored, ended by the final character when there was room
    // for it and then by a NUL, so that parsing never runs past the 254 positions.
    char params[ANSI_SEQ_SIZE];
    size_t count = static_cast<size_t>(ansi_state - FIRST_PARAM);
    std::memcpy(params, ansi_seq + FIRST_PARAM, count);
    if (ansi_state < ANSI_SEQ_SIZE) {
        ansi_seq[ansi_state] = static_cast<char>(ch);
        params[count++] = static_cast<char>(ch);
    }
    params[count] = '\0';
    ansi_state = 0;

    unsigned n;
    ansi_get_number(params, &n);
    int x = con_where_x(), y = con_where_y(), step = static_cast<int>(n);
    switch (ch) {
    case 'A': con_goto(x, y - step); break;
    case 'B': con_goto(x, y + step); break;
    case 'C': con_goto(x + step, y); break;
    case 'D': con_goto(x - step, y); break;
    case 'F':
    case 'H':
    case 'f':
    case 'h': cursor_position(params); break;
    case 'J':
        if (n == 2) con_clear();
        break;
    case 'm': select_graphic_rendition(params); break;
    case 'n': status_request(n); break;
    default: break;  // consumed silently
    }
}

void collecting(int ch) {
    if (ansi_is_digit(ch) || ch == ';') {
        if (ansi_state >= ANSI_SEQ_SIZE) {
            ansi_state = 0;  // no room for a 255th parameter character: dropped
            return;
        }
        ansi_seq[ansi_state++] = static_cast<char>(ch);
        return;
    }
    final_character(ch);
}

}  // namespace

void ansi_escape_putc(int ch) {
    if (ansi_state == 1)
        escape_seen(ch);
    else if (ansi_state == 2)
        bracket_seen(ch);
    else
        collecting(ch);
}

int ansi_is_digit(int ch) { return ch >= '0' && ch <= '9' ? 1 : 0; }

const char* ansi_get_number(const char* text, unsigned* value) {
    *value = 0;
    while (ansi_is_digit(*text)) {
        *value = (*value * 10 + static_cast<unsigned>(*text - '0')) & 0xFFFF;
        ++text;
    }
    return text;
}

char* ansi_attr_to_sgr(int attr, char* out) {
    int length = std::snprintf(out, 15, "\x1b[0");
    if (attr & 0x80) length += std::snprintf(out + length, 15 - static_cast<size_t>(length), ";5");
    if (attr & 0x08) length += std::snprintf(out + length, 15 - static_cast<size_t>(length), ";1");
    std::snprintf(out + length, 15 - static_cast<size_t>(length), ";3%d;4%dm", COLOUR_MAP[attr & 0x07],
                  COLOUR_MAP[(attr >> 4) & 0x07]);
    return out;
}
