// The settings record and its file "MORVEX.CFG": the raw 173-byte record, little-endian,
// with no header or checksum.
#pragma once

#include <cstddef>
#include <cstdint>

struct config_rec {
    int16_t port;
    int32_t speed;
    int16_t format;       // 1: 8N1 in the menu; non-zero: 8 bits no parity at start-up; 0: 7E1
    int16_t port_locked;  // non-zero: the port speed stays as set after a connection
    char init_string[81];
    char hangup_string[41];
    char dial_prefix[41];
};

constexpr size_t CONFIG_FILE_SIZE = 173;
constexpr const char* CONFIG_FILE_NAME = "MORVEX.CFG";

extern config_rec config;

// Opt-in additions beyond the DOS program, set by the host from its command line before
// morvex_main runs. All zero, the default, is the program exactly as designed.
// A pulse of a modem line at start-up: low for ms, then raised again.
constexpr uint8_t PULSE_DTR = 0, PULSE_RTS = 1;
struct start_pulse {
    uint8_t line;  // PULSE_DTR or PULSE_RTS
    int16_t ms;
};
constexpr uint8_t MAX_START_PULSES = 16;

struct host_options_rec {
    int32_t speed;         // non-zero: this run's speed, put in config once it is loaded, as if
                           // typed in the menu and not saved
    uint8_t direct_ports;  // bit n-1 set: COMn is a direct connection (a console, no modem)
    // The line's text conventions (app/line_text.h); all zero: CR and LF shown as they come,
    // Enter sends CR, no local echo.
    uint8_t cr_feeds_line = 0;  // non-zero: each CR received also feeds a line (--newline cr)
    uint8_t enter = 0;          // what Enter sends: ENTER_CR, ENTER_LF or ENTER_CRLF
    uint8_t local_echo = 0;     // non-zero: keys sent are shown too (--echo; Alt-E toggles it)
    // Pulses played in order once the port is open and set, before anything is sent.
    start_pulse pulses[MAX_START_PULSES] = {};
    uint8_t pulse_count = 0;
    // Paced sending: the pace of the typed keys and of Alt-S's text file, and Alt-S's waits.
    struct pace_rec {
        int16_t set;           // non-zero (--pace): the keys the main loop sends keep the two
                               // delays below, and Alt-S too (else it keeps its own)
        int32_t char_ms;       // after each character
        int32_t line_ms;       // after each line end, in place of char_ms
        int16_t wait_echo;     // non-zero: Alt-S waits for each line's echo
        char wait_text[64];    // not empty: Alt-S waits for this text after each line
        int32_t timeout_ms;    // the longest such wait; 0 for Alt-S's own
    } pace;
    // Non-zero (--no-zmodem-autostart): a ZMODEM program starting on the far side is shown as
    // text. Zero starts the transfer, the one addition on by default: no text holds its start
    // sequence, and whatever only begins like it is shown as it came.
    uint8_t no_zmodem_autostart = 0;
    uint8_t zmodem_escape_all = 0;  // non-zero (--zmodem-escape-all): ZMODEM escapes every control
                                    // byte both ways, whatever the far end asks
};
extern host_options_rec host_options;

// Whether the port in use is a direct connection: start-up speaks of no modem, sets its speed
// and format and sends it nothing, and Alt-X leaves without offering to hang up.
bool direct_connection();

void load_config();
int save_config();

// The file layout, field by field, independent of the host's struct layout and byte order.
void config_encode(const config_rec& rec, uint8_t (&bytes)[CONFIG_FILE_SIZE]);
void config_decode(const uint8_t (&bytes)[CONFIG_FILE_SIZE], config_rec& rec);
