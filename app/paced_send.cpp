// Alt-S: a text file to the line at a pace, line by line. Each line end goes as Enter sends
// it (--enter; whether the file has LF, CR LF or CR); after it comes the line's
// delay, or a wait for the line's echo or for a prompt, with a time-out. What the far end
// sends back is shown as it arrives; Esc stops; the end, or why it came early, is said on
// the bottom row, so that the terminal holds only what the far end drew.
#include <array>
#include <cstdio>
#include <cstring>

#include "app/commands.h"
#include "app/config.h"
#include "app/line_text.h"
#include "app/name_prompt.h"
#include "app/pace.h"
#include "pc/pc.h"
#include "serial/com.h"

namespace {

constexpr int ESC = 27, LF = 10, CR = 13;
// Alt-S's pace when --pace gives none: slow enough for a console with no FIFO at 115200.
constexpr int32_t CHAR_MS = 1, LINE_MS = 10, TIMEOUT_MS = 5000;
// An echo is told by the line's last characters, at most this many, before a line end.
constexpr size_t WATCH_SIZE = 256;
constexpr size_t CHUNK = 512;

enum wait_result { WAIT_DUE, WAIT_SEEN, WAIT_ESC };
enum send_result { SEND_DONE, SEND_ESC, SEND_NO_ECHO, SEND_NO_PROMPT };

// The last bytes of some text, at most WATCH_SIZE, oldest first: text[begin, begin + length).
// The room beyond them takes WATCH_SIZE bytes before they are moved back to the start once.
struct tail {
    std::array<char, 2 * WATCH_SIZE> text;
    size_t begin, length;
};

void tail_clear(tail& t) { t.begin = t.length = 0; }

void tail_add(tail& t, int ch) {
    if (t.length == WATCH_SIZE) {
        ++t.begin;
        --t.length;
    }
    if (t.begin + t.length == t.text.size()) {
        std::memmove(t.text.data(), t.text.data() + t.begin, t.length);
        t.begin = 0;
    }
    t.text[t.begin + t.length++] = static_cast<char>(ch);
}

const char* tail_text(const tail& t) { return t.text.data() + t.begin; }

int tail_ends_with(const tail& t, const char* text, size_t length) {
    return length <= t.length && std::memcmp(tail_text(t) + t.length - length, text, length) == 0;
}

// What the send looks for in what comes back: the line's echo (its characters, then a line
// end) or the prompt text, in what arrived since the watch was last cleared.
tail received, line_sent;
int watch_echo = 0;
const char* watch_prompt = nullptr;
int last_received = 0;  // kept across lines: the LF of a CR LF is no second line end

int watch_take(int ch) {
    int previous = last_received;
    last_received = ch;
    if (!watch_echo && !watch_prompt) return 0;  // cleared before the next watch starts
    if (watch_echo) {
        int line_end = ch == CR || (ch == LF && previous != CR);
        if (line_end && tail_ends_with(received, tail_text(line_sent), line_sent.length)) return 1;
    }
    tail_add(received, ch);
    return watch_prompt && tail_ends_with(received, watch_prompt, std::strlen(watch_prompt));
}

// Shows what comes back and takes Esc (other keys are dropped, as in a transfer) until the
// clock reaches at_us or, while watching, what is looked for comes.
wait_result wait_until(int64_t at_us, int watching) {
    for (;;) {
        if (com_ready()) {
            int ch = com_getc();
            line_show_received(static_cast<int16_t>(ch));  // the screen's line ends, as in the main loop
            if (watch_take(ch) && watching) return WAIT_SEEN;
        }
        if (kbd_hit()) {
            int key = kbd_get();
            if (key == 0)
                kbd_get();
            else if (key == ESC)
                return WAIT_ESC;
        }
        if (clock_reached_us(at_us)) return WAIT_DUE;
    }
}

struct pace_settings {
    int32_t char_ms, line_ms, timeout_ms;
    int echo;
    const char* prompt;  // null for none
};

pace_settings settings() {
    const host_options_rec::pace_rec& p = host_options.pace;
    pace_settings s{CHAR_MS, LINE_MS, p.timeout_ms ? p.timeout_ms : TIMEOUT_MS, p.wait_echo, nullptr};
    if (p.set) {
        s.char_ms = p.char_ms;
        s.line_ms = p.line_ms;
    }
    if (p.wait_text[0]) s.prompt = p.wait_text;
    return s;
}

int32_t lines_sent;
int64_t bytes_sent;

// After a line's end: its echo or the prompt, or the line's delay. The next byte's time.
send_result after_line(const pace_settings& s, int64_t& next_us) {
    int64_t now = clock_us();
    if (!s.echo && !s.prompt) {
        next_us = pace_next_us(CR, now, s.char_ms, s.line_ms);
        return SEND_DONE;
    }
    wait_result r = wait_until(now + int64_t{s.timeout_ms} * 1000, 1);
    next_us = clock_us();
    if (r == WAIT_ESC) return SEND_ESC;
    if (r == WAIT_DUE) return s.echo ? SEND_NO_ECHO : SEND_NO_PROMPT;
    return SEND_DONE;
}

send_result send_text(dos_file* file, const pace_settings& s) {
    std::array<uint8_t, CHUNK> chunk;
    int64_t next_us = clock_us();
    int previous = 0;
    int line_start = 1;
    lines_sent = 0;
    bytes_sent = 0;
    watch_echo = 0;
    watch_prompt = nullptr;
    size_t n;
    while ((n = file_read(file, chunk.data(), chunk.size())) > 0) {
        for (size_t i = 0; i < n; ++i) {
            int ch = chunk[i];
            if (ch == LF && previous == CR) continue;  // CR LF: one line end, sent already
            previous = ch;
            if (ch == LF) ch = CR;
            if (wait_until(next_us, 0) == WAIT_ESC) return SEND_ESC;
            if (line_start) {
                // The echo looked for is this line's, in what comes back from now on.
                tail_clear(line_sent);
                tail_clear(received);
                watch_echo = s.echo;
                line_start = 0;
            }
            line_send_key(ch);  // a line's end as Enter sends it, shown too with the local echo
            line_flush();
            ++bytes_sent;
            if (ch != CR) {
                tail_add(line_sent, ch);
                next_us = pace_next_us(ch, clock_us(), s.char_ms, s.line_ms);
                continue;
            }
            ++lines_sent;
            line_start = 1;
            if (s.prompt) {
                tail_clear(received);  // the prompt that counts comes after the line's end
                watch_prompt = s.prompt;
            }
            send_result r = after_line(s, next_us);
            watch_echo = 0;
            watch_prompt = nullptr;
            if (r != SEND_DONE) return r;
        }
    }
    return SEND_DONE;
}

// The bottom row shows the first 80 characters; a long name is cut to what fits beside them.
void say_result(send_result r, const char* name, const pace_settings& s) {
    std::array<char, 192> text;
    switch (r) {
    case SEND_DONE:
        std::snprintf(text.data(), text.size(), "Sent %ld line%s (%lld bytes) of %.64s", static_cast<long>(lines_sent),
                      lines_sent == 1 ? "" : "s", static_cast<long long>(bytes_sent), name);
        break;
    case SEND_ESC:
        std::snprintf(text.data(), text.size(), "Stopped by Esc after %ld line%s of %.64s", static_cast<long>(lines_sent),
                      lines_sent == 1 ? "" : "s", name);
        break;
    case SEND_NO_ECHO:
        std::snprintf(text.data(), text.size(), "Stopped: no echo of line %ld in %ld ms", static_cast<long>(lines_sent),
                      static_cast<long>(s.timeout_ms));
        break;
    case SEND_NO_PROMPT:
        std::snprintf(text.data(), text.size(), "Stopped: no \"%s\" after line %ld in %ld ms", s.prompt,
                      static_cast<long>(lines_sent), static_cast<long>(s.timeout_ms));
        break;
    }
    sys_notice(text.data());
}

}  // namespace

void paced_send() {
    term.printf("\n");
    std::array<char, NAME_SIZE> name = {};
    std::array<char, EXPANDED_SIZE> path;
    dos_file* file = ask_file_to_read(name, path);
    if (!file) return;
    pace_settings s = settings();
    send_result r = send_text(file, s);
    file_close(file);
    say_result(r, name.data(), s);
}
