// Dialing and hang-up: the Alt-D and Alt-H commands, talking to a Hayes modem.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/commands.h"
#include "app/config.h"
#include "app/modem.h"
#include "pc/pc.h"
#include "serial/com.h"

namespace {

constexpr size_t LINE_SIZE = 81;  // 80 characters and the terminator
using text_line = std::array<char, LINE_SIZE>;

constexpr int ESC = 27, SPACE = 32;
constexpr int16_t CR = 13, LF = 10;
constexpr int16_t WAIT_TICKS = 1092;    // 60 seconds at 18.2 ticks a second
constexpr int16_t CARRIER_TICKS = 180;  // about 9.9 seconds
constexpr std::string_view DIAL_END = "^M";  // the carriage return that makes the modem dial
constexpr size_t CONNECT_LENGTH = 7;  // the speed is read from after the first 7 characters
constexpr int32_t SPEED_WITHOUT_NUMBER = 300;

int seconds_left(int16_t ticks) { return ticks * 10 / 182; }

// Ends a wait at the user's request: a lone carriage return makes the modem give up the dial.
char* end_wait(char* line, const char* outcome) {
    com_putc(CR);
    std::snprintf(line, LINE_SIZE, "%s", outcome);
    return line;
}

// Adds one received byte to the result line. A byte past the 80th is dropped, so an
// over-long line keeps its start (where "CONNECT" counts) until its carriage return; a
// NUL cannot be part of the text and adds nothing.
void append(char* line, int16_t byte, const char* dialed) {
    size_t length = std::strlen(line);
    if (length + 1 >= LINE_SIZE) return;
    line[length] = static_cast<char>(byte);
    line[length + 1] = '\0';
    if (std::strcmp(line, "RINGING") == 0 || std::strcmp(line, dialed) == 0) line[0] = '\0';
}

// Takes one received byte into the result line; 1 when it is the carriage return that
// ends a line with text in it.
int take_byte(char* line, int16_t byte, const char* dialed) {
    if (byte == CR) return line[0] != '\0';
    if (byte != LF) append(line, byte, dialed);
    return 0;
}

// Empties the ring before a dial command: what it holds answers nothing that command will
// send (start-up's replies to ATZ and the init string, the modem's to the abort of the last
// attempt), and taken for answers, each would start another dial that aborts the one before.
// A CONNECT among them still counts: the call came up as the last attempt ended, and a dial
// now would go to the far end. 1 with that line in line, the rest of the ring kept for the
// terminal; else 0 with line empty.
int connected_before_dial(char* line, const char* dialed) {
    line[0] = '\0';
    while (com_ready()) {
        if (!take_byte(line, com_getc(), dialed)) continue;
        if (std::strstr(line, "CONNECT")) return 1;
        line[0] = '\0';
    }
    line[0] = '\0';
    return 0;
}

// The dial text as the modem receives and echoes it, in the notation of send_modem_string:
// a pause sends nothing and a caret pair is one control character. Compared with the text
// as typed, a number with a pause in it would take its own echo for the modem's answer and
// redial for ever.
void modem_echo(const char* text, char* echo, size_t size) {
    size_t length = 0;
    modem_step step;
    while (*text && length + 1 < size) {
        text = modem_string_step(text, step);
        if (step.byte >= 0) echo[length++] = static_cast<char>(step.byte);
    }
    echo[length] = '\0';
}

// The speed a CONNECT line reports after its first seven characters; none there means 300.
int32_t connect_speed(const char* line) {
    const char* p = line + CONNECT_LENGTH;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return SPEED_WITHOUT_NUMBER;
    return static_cast<int32_t>(std::min<long>(std::strtol(p, nullptr, 10), INT32_MAX));
}

// Waits while the carrier holds, for at most CARRIER_TICKS changes of the tick word after
// since, showing one dot for each.
void wait_while_carrier(uint16_t since) {
    int16_t remaining = CARRIER_TICKS;
    while (com_carrier() && remaining > 0) {
        uint16_t now = timer_ticks();
        if (now == since) continue;
        since = now;
        --remaining;
        term.printf(".");
    }
}

}  // namespace

void dial_number() {
    // The dial text is the prefix with the number typed straight after it, in the room that
    // leaves the closing carriage return inside 80 characters: the echo shows any cut, and
    // the command always ends the dial.
    std::array<char, LINE_SIZE - DIAL_END.size()> dialed{};
    text_line echo{}, line{};
    term.printf("\nEnter the number you wish to dial: ");
    std::snprintf(dialed.data(), dialed.size(), "%s", config.dial_prefix);
    size_t prefix_length = std::strlen(dialed.data());
    char* number = dialed.data() + prefix_length;
    kbd_gets(number, dialed.size() - prefix_length);
    if (number[0] == '\0') return;
    modem_echo(dialed.data(), echo.data(), echo.size());

    for (;;) {
        // "Dailing" is this program's announcement as users know it; keep the spelling.
        term.printf("\nDailing %s\n", number);
        delay_ms(2000);
        const char* result = line.data();
        if (!connected_before_dial(line.data(), echo.data())) {
            term.printf("Seconds Remaining: ");
            std::snprintf(line.data(), line.size(), "%s%s", dialed.data(), DIAL_END.data());
            send_modem_string(line.data());
            result = wait_for_result(line.data(), echo.data());
            if (std::strcmp(result, "INTERRUPTED") == 0) {
                term.printf("\n");
                return;
            }
            if (std::strcmp(result, "RECYCLE") == 0) {
                term.printf("\n");
                continue;
            }
        }
        term.printf("\n%s\n", result);
        if (std::strstr(result, "CONNECT")) {
            // The modem's speed is the line's for this call only; the settings keep theirs.
            if (!config.port_locked) com_set_baud(connect_speed(result));
            return;
        }
    }
}

// line is the 81-byte result buffer; dialed is the dial text as the modem echoes it.
char* wait_for_result(char* line, const char* dialed) {
    uint16_t last_tick = timer_ticks();
    int16_t remaining = WAIT_TICKS;
    line[0] = '\0';
    term.printf("%-2d", seconds_left(remaining));
    for (;;) {
        if (kbd_hit()) {
            int key = kbd_get();
            if (key == 0)
                kbd_get();
            else if (key == ESC)
                return end_wait(line, "INTERRUPTED");
            else if (key == SPACE)
                return end_wait(line, "RECYCLE");
            continue;
        }
        if (com_ready() && take_byte(line, com_getc(), dialed)) return line;
        uint16_t now = timer_ticks();
        if (now != last_tick) {
            last_tick = now;
            --remaining;
            term.printf("\b \b\b \b%-2d", seconds_left(remaining));
            if (remaining == 0) {
                line[0] = '\0';
                com_putc(CR);
                return line;
            }
        }
    }
}

void hang_up() {
    term.printf("\nHanging Up");
    uint16_t since = timer_ticks();
    com_set_dtr(0);
    wait_while_carrier(since);
    com_set_dtr(1);
    if (!com_carrier()) {
        term.printf("\n");
        com_flush();
        return;
    }
    send_modem_string(config.hangup_string);
    wait_while_carrier(timer_ticks());
    com_flush();
    term.printf("\n");
}
