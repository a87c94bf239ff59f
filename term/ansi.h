// The terminal display: one character interpreter, ansi_putc, through which everything
// shown passes (the remote system's bytes and the program's own messages), and the
// formatted printing that feeds it.
#pragma once

#include <cstdint>

// Interpreter state shared by the normal state and the escape states. ansi_state is the
// number of bytes of the current sequence held in ansi_seq: 0 normal, 1 ESC seen, 2 ESC [
// seen, 3 and above collecting parameters.
constexpr int ANSI_SEQ_SIZE = 256;
extern int16_t ansi_state;
extern char ansi_seq[ANSI_SEQ_SIZE];
extern void (*ansi_reply)(int16_t byte);  // where replies to the remote system go
extern int16_t ansi_reply_enabled;

void ansi_putc(int ch);
void ansi_puts(const char* text);
int ansi_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Handles ch while a sequence is being collected (ansi_state above 0).
void ansi_escape_putc(int ch);
extern int16_t ansi_saved_row;  // the cursor saved by ESC [s
extern int16_t ansi_saved_col;
int ansi_is_digit(int ch);
const char* ansi_get_number(const char* text, unsigned* value);
char* ansi_attr_to_sgr(int attr, char* out);

// The hint that the line's host is a Linux one, whose output the xterm emulation shows as it
// was meant: said once a run, on the bottom row, at what only such a host sends (a DEC private
// mode set or reset, or a run of valid UTF-8). The normal state hands ansi_hint_look the
// bytes from ansi_hint.from up: the high ones while nothing is pending, every byte inside a
// sequence that may count, none once the hint is said; the "?" after ESC [ goes to
// ansi_hint_private.
struct ansi_hint_state {
    int16_t from = 0x80;
    uint8_t watch = 0;           // 0 nothing pending, 1 a private mode's parameters, 2 UTF-8
    uint16_t mode = 0;           // the private mode's first parameter, saturated
    uint8_t digits = 0;          // a digit came after the "?"
    uint8_t several = 0;         // a ";" came after the "?"
    uint8_t utf8_lead = 0;       // the pending sequence's first byte
    uint8_t utf8_left = 0;       // continuation bytes still due
    uint8_t utf8_low = 0x80;     // the range of the next one
    uint8_t utf8_high = 0xBF;
    int16_t utf8_run = 0;        // sequences that count since the last invalid high byte
};
extern ansi_hint_state ansi_hint;
void ansi_hint_look(int ch);
void ansi_hint_private();

class ansi_terminal {
public:
    ansi_terminal();  // connects the reply sink to the serial port
    int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};
