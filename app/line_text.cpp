// The line's text conventions: Enter's bytes, the local echo, CR as a line end on the screen,
// and the runs of received bytes the main loop shows.
#include "app/line_text.h"

#include <array>

#include "app/config.h"
#include "app/zmodem_start.h"
#include "pc/pc.h"
#include "serial/com.h"
#include "term/ansi.h"

namespace {

constexpr int CR = 13, LF = 10;
constexpr uint8_t LINE_FEED[] = {LF}, LINE_END[] = {CR, LF};

// The emulation's answers (a status or a cursor report) go to the far end as soon as it has
// asked, after what came before them.
void send_emulation_replies() {
    std::array<uint8_t, 64> reply;
    for (size_t n; (n = emu_reply(reply.data(), reply.size())) > 0;)
        com_write(reply.data(), static_cast<int16_t>(n));
}

// The host's emulation shows the bytes as they came, CR as a line end too where CR alone
// ends the far end's lines.
void show_in_emulation(const uint8_t* bytes, size_t count) {
    size_t start = 0;
    if (host_options.cr_feeds_line)
        for (size_t i = 0; i < count; ++i)
            if (bytes[i] == CR) {
                emu_write(bytes + start, i + 1 - start);
                emu_write(LINE_FEED, 1);
                start = i + 1;
            }
    emu_write(bytes + start, count - start);
    send_emulation_replies();
}

void show_on_console(int16_t byte) {
    // A CR inside an escape sequence is the sequence's, not a line end.
    bool line_end = byte == CR && ansi_state == 0;
    ansi_putc(byte);
    // LF returns the carriage as it feeds the line, so a far end that ends its lines with LF
    // alone already shows them as lines; one that sends CR alone needs the feed.
    if (line_end && host_options.cr_feeds_line) ansi_putc(LF);
}

}  // namespace

void line_show_received(int16_t byte) {
    if (!emu_on()) {
        show_on_console(byte);
        return;
    }
    auto one = static_cast<uint8_t>(byte);
    show_in_emulation(&one, 1);
}

void line_show_waiting() {
    std::array<uint8_t, LINE_RUN_BYTES> run;
    int16_t count = com_read(run.data(), LINE_RUN_BYTES);
    // A ZMODEM program starting on the far side is not shown: its transfer runs instead.
    std::array<uint8_t, LINE_RUN_BYTES + ZSTART_LENGTH> shown;
    zstart_seen seen = zstart_watch(run.data(), static_cast<size_t>(count), shown.data());
    if (emu_on())
        show_in_emulation(shown.data(), seen.shown);
    else
        for (size_t i = 0; i < seen.shown; ++i) show_on_console(shown[i]);
    zstart_run(seen.start);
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
    if (byte == CR && emu_on())
        emu_write(LINE_END, 2);
    else if (byte == CR)
        ansi_putc(LF);
    else
        line_show_received(byte);
}

void toggle_local_echo() {
    host_options.local_echo = host_options.local_echo ? 0 : 1;
    sys_notice(host_options.local_echo ? "Local echo on" : "Local echo off");
}
