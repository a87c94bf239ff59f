// The command line: morvex [OPTIONS] [LINE]. Parsed apart from main() so that every form,
// and every mistake, is tested without starting the program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/log_text.h"
#include "main/pulse_option.h"
#include "main/wiring.h"

namespace platform {

struct Options {
    bool help = false;
    bool version = false;
    // LINE: what the settings file's port is wired to. A device, pty: or tcp: LINE is a
    // direct connection unless --modem says a modem is on it.
    std::optional<WiringSpec> line;
    std::string line_text;           // LINE as typed
    int32_t speed = 0;               // -b: this run's speed, 0 for the settings file's
    bool direct = false;             // --direct: the port's line is a console, not a modem
    bool modem = false;              // --modem: LINE has a modem on it
    bool backspace_del = false;      // --backspace-del: Backspace sends DEL (127)
    bool vt100_keys = false;         // --vt100-keys: the unused extended keys send VT100 sequences
    std::string log_path;            // --log: where the line's received bytes are appended
    // The line's text conventions and the log's text style.
    uint8_t cr_feeds_line = 0;       // --newline cr: each CR received also feeds a line
    uint8_t enter = 0;               // --enter: what Enter sends (ENTER_CR, ENTER_LF, ENTER_CRLF)
    bool echo = false;               // --echo: the keys sent are shown too
    LogStyle log_style;              // --log-timestamps[=delta], --log-sent
    std::vector<LinePulse> pulses;   // --pulse: played once the port is set, in order
    bool hex = false;                // --hex: start in the hex view of the line
    bool xterm = false;              // --emulation xterm: start in the xterm emulation
    bool no_zmodem_autostart = false;  // --no-zmodem-autostart: a far end's ZMODEM start is text
    bool zmodem_escape_all = false;    // --zmodem-escape-all: ZMODEM escapes every control byte both ways
    // Paced sending: --pace CHAR_MS[,LINE_MS] (the keys' pace, and Alt-S's), --pace-wait
    // echo|TEXT and --pace-timeout MS (Alt-S's wait after each line).
    bool pace = false;
    int32_t pace_char_ms = 0, pace_line_ms = 0;
    bool pace_wait_echo = false;
    std::string pace_wait_text;
    int32_t pace_timeout_ms = 0;     // 0: Alt-S's own
    int32_t history_lines = 10'000;  // --history: the lines kept from the screen's top, 0 none
    bool history_above = false;      // --history-above: the newest of them over the screen
    std::string capture_path;        // --capture: the history and screen saved at the end
};

// The bounds of the pace options' numbers, in milliseconds.
constexpr int32_t MAX_PACE_MS = 10'000, MAX_PACE_TIMEOUT_MS = 600'000;
// The longest --pace-wait text.
constexpr size_t MAX_PACE_TEXT = 63;

// The speeds -b takes: any rate a board's console may run at; the UART it is wired to gets a
// clock that names it (main/uart_clock.h).
constexpr int32_t MIN_SPEED = 50, MAX_SPEED = 4'000'000;

// The most lines --history keeps.
constexpr int32_t MAX_HISTORY_LINES = 1'000'000;

// Parses the arguments after the program's name; none with one line of reason in error.
std::optional<Options> parse_options(std::span<const char* const> args, std::string& error);

// What --help prints.
std::string usage_text();
// What --version prints.
std::string version_text();

}  // namespace platform
