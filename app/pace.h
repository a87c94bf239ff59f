// Paced sending, for a far end that reads without flow control (a boot loader, a board's
// console with no FIFO): a delay after each character, another after each line's end. With
// --pace the keys the main loop sends keep it; Alt-S sends a text file at it, and can wait
// after each line for its echo or for a prompt.
#pragma once

#include <cstdint>

// When (on the machine clock, in microseconds) the byte after byte, sent at at_us, may go:
// line_ms after a carriage return (the end of a line, as Enter sends it), char_ms after
// anything else.
int64_t pace_next_us(int byte, int64_t at_us, int32_t char_ms, int32_t line_ms);

// 1 when the main loop may take its next key. 0 while the pace holds it back: it stays in the
// keyboard buffer, and the machine sleeps until it is due. Always 1 without --pace.
int16_t pace_key_ready();
// The key the main loop has just sent, from which the next one's time is reckoned.
void pace_key_sent(int key);
