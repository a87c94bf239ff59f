// The text conventions of the line, as this run's options set them: how the far end's line
// ends are shown, what Enter sends, and the local echo of what is typed. With none set the
// main loop's keys go to the port and its received bytes to the screen as they are.
#pragma once

#include <cstdint>

// host_options.enter: what Enter (13 from the keyboard) sends.
constexpr uint8_t ENTER_CR = 0, ENTER_LF = 1, ENTER_CRLF = 2;

// Sends a key of the main loop to the port, and shows it when the local echo is on.
void line_send_key(int key);
// Shows a received byte; a CR also feeds a line when the far end ends its lines with CR alone.
void line_show_received(int16_t byte);
// Shows a run of what the ring holds, as many bytes as line_show_received would show one by
// one, at most LINE_RUN_BYTES: the main loop's next key waits no longer than that.
constexpr int16_t LINE_RUN_BYTES = 256;
void line_show_waiting();
// Alt-E: turns the local echo on or off and says which.
void toggle_local_echo();
