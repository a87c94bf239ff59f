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

class ansi_terminal {
public:
    ansi_terminal();  // connects the reply sink to the serial port
    int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};
