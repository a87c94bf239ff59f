// The line's text conventions: Enter's bytes, the local echo, CR as a line end on the screen,
// and the runs of received bytes the main loop shows.
#include "app/line_text.h"

#include <array>

#include "app/config.h"
#include "pc/pc.h"
#include "serial/com.h"
#include "term/ansi.h"

namespace {

constexpr int CR = 13, LF = 10;

}  // namespace

void line_show_received(int16_t byte) {
    // A CR inside an escape sequence is the sequence's, not a line end.
    bool line_end = byte == CR && ansi_state == 0;
    ansi_putc(byte);
    // LF returns the carriage as it feeds the line, so a far end that ends its lines with LF
    // alone already shows them as lines; one that sends CR alone needs the feed.
    if (line_end && host_options.cr_feeds_line) ansi_putc(LF);
}

void line_show_waiting() {
    std::array<uint8_t, LINE_RUN_BYTES> run;
    int16_t count = com_read(run.data(), LINE_RUN_BYTES);
    for (int16_t i = 0; i < count; ++i) line_show_received(run[static_cast<size_t>(i)]);
}

void line_send_key(int key) {
    auto byte = static_cast<int16_t>(key & 0xFF);
    if (byte != CR || host_options.enter == ENTER_CR) {
        com_putc(byte);
    } else {
        if (host_options.enter == ENTER_CRLF) com_putc(CR);
        com_putc(LF);
    }
    if (!host_options.local_echo) return;
    // Enter shows as the new line a far end's echo of it would start, whatever it sends.
    if (byte == CR)
        ansi_putc(LF);
    else
        line_show_received(byte);
}

void toggle_local_echo() {
    host_options.local_echo = host_options.local_echo ? 0 : 1;
    sys_notice(host_options.local_echo ? "Local echo on" : "Local echo off");
}
