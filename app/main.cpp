// Start-up, the main loop and its key command table, help and exit.
#include <cctype>

#include "app/commands.h"
#include "app/config.h"
#include "app/line_text.h"
#include "app/modem.h"
#include "app/pace.h"
#include "pc/pc.h"
#include "serial/com.h"

ansi_terminal term;
// Owns the open port; null before start-up opens it and again once it is deleted.
serial_port* port_object = nullptr;
int16_t key_command_running = 0;

// The object holds no data: its lifetime is the port's, open from construction to deletion.
serial_port::serial_port(int16_t port) { com_open(port, RX_RING_SIZE); }
serial_port::~serial_port() { com_close(); }
// Being noexcept, a null from here makes the new expression skip the constructor, so no port is
// opened without an object to close it.
void* serial_port::operator new(size_t size, const std::nothrow_t&) noexcept {
    return heap_alloc(static_cast<int32_t>(size));
}
void serial_port::operator delete(void* block) noexcept { heap_free(block); }
void serial_port::operator delete(void* block, const std::nothrow_t&) noexcept { heap_free(block); }

// Overwrites the pointer without deleting what it held, so a caller changing ports deletes the old
// object first, which also closes the old port.
void open_port_object(int16_t port) {
    port_object = new (std::nothrow) serial_port(port);
    if (!port_object) {
        sys_stdout("Unable to open port: Not enough memory for the port!\n");
        sys_exit(1);
    }
}

void run_command(void (*command)()) {
    key_command_running = 1;
    emu_console_in_front(1);
    command();
    emu_console_in_front(0);
    key_command_running = 0;
}

namespace {

constexpr int FORM_FEED = 12;
// The help keeps its own lines; where the keys beyond them are listed goes on the bottom row.
constexpr const char* MORE_KEYS = "More keys: morvex --help, man morvex";
// In the xterm emulation the keys above are reached through the command prefix.
constexpr const char* PREFIX_KEYS = "Ctrl-A then c for Alt-C, u PgUp, g PgDn, ...: morvex --help";

// scan is the second value kbd_get gives for an extended key, after a 0.
struct key_command {
    int scan;
    void (*command)();
};

constexpr key_command KEY_COMMANDS[] = {
    {0x20, dial_number},  {0x23, hang_up},     {0x2D, exit_program},  {0x2E, config_menu},
    {0x3B, show_help},    {0x49, upload_menu}, {0x51, download_menu},
    {0x12, toggle_local_echo},
    // The user's hand on the line: Alt-B, Alt-T, Alt-R, Alt-P, Alt-O.
    {0x30, send_break},   {0x14, toggle_dtr},  {0x13, toggle_rts},    {0x19, pulse_dtr},
    {0x18, pulse_rts},
    {0x1F, paced_send},
};

// A scan code not in the table does nothing, and nothing of that key goes to the line.
void run_key_command(int scan) {
    for (const key_command& entry : KEY_COMMANDS)
        if (entry.scan == scan) {
            run_command(entry.command);
            return;
        }
}

void start_up() {
    load_config();
    // This must follow load_config, which would overwrite it.
    if (host_options.speed) config.speed = host_options.speed;
    ansi_putc(FORM_FEED);
    term.printf("Morvex v1.0\n");
    term.printf("Serial terminal with XMODEM and YMODEM file transfers\n\n");
    if (!direct_connection()) term.printf("Initializing Modem.....\n\n");

    open_port_object(config.port);
    // With a call already up on a modem port, the speed and format stay as they are, since
    // changing them would garble the call.
    if (com_carrier() && !direct_connection()) {
        term.printf("Already connected at %ld baud!\n\n", static_cast<long>(com_get_baud()));
    } else if (config.format) {
        com_set_port(config.speed, 8, 0, 1);
    } else {
        com_set_port(config.speed, 7, 1, 1);
    }
    com_set_cts_flow(1);
    com_set_xon_flow(1);
    com_set_rts_flow(1);
    com_set_xoff_flow(1);
    play_start_pulses();
    // The carrier is read afresh, because a DTR pulse just played may have ended a call.
    if (!com_carrier() && !direct_connection()) {
        send_modem_string("ATZ^M");
        // Gives the modem time to finish its reset before the init string arrives.
        delay_ms(1500);
        send_modem_string(config.init_string);
        delay_ms(500);
    }
}

}  // namespace

int morvex_main() {
    start_up();
    emu_console_in_front(0);
    for (;;) {
        // A key the pace holds back stays unread while reception goes on below. Each turn handles
        // at most one key and one run of received bytes, so neither side starves the other.
        if (pace_key_ready() && kbd_hit()) {
            int key = kbd_get();
            if (key == 0) {
                run_key_command(kbd_get());
                continue;
            }
            line_send_key(key);
            pace_key_sent(key & 0xFF);
        }
        if (com_ready()) line_show_waiting();
    }
}

void show_help() {
    sys_notice(emu_on() ? PREFIX_KEYS : MORE_KEYS);
    term.printf("\n");
    term.printf("Alt-C - Configure Program\n");
    term.printf("Alt-D - Dial Phone\n");
    term.printf("Alt-H - Hang Up Modem\n");
    term.printf("Pg Up - Upload a File\n");
    term.printf("Pg Dn - Download a File\n");
    term.printf("Alt-X - Exit Program\n");
    term.printf("\n");
    term.printf("Press any key to continue.....\n");
    term.printf("\n");
    if (kbd_hit()) return;  // a waiting key is left for the main loop
    // An extended key gives two values; a second one left behind would reach the main loop as
    // typed text, Alt-C's 0x2E as a full stop.
    if (kbd_get() == 0) kbd_get();
}

void exit_program() {
    if (com_carrier() && !direct_connection()) {
        term.printf("\nStill connected.....Hang Up (Y/n)? ");
        for (;;) {
            while (!kbd_hit()) {
            }
            int key = std::toupper(kbd_get());
            // Enter takes the capital Y offered as the default; keys other than Enter, Y and N are
            // passed over and the wait goes on.
            if (key == 13 || key == 'Y') {
                term.printf("Y\n\n");
                hang_up();
                break;
            }
            if (key == 'N') {
                term.printf("N\n\n");
                break;
            }
            if (key == 0) kbd_get();
        }
    }
    // Comes after the hang-up, which still needs the port open, and before sys_exit, which does
    // not return.
    delete port_object;
    port_object = nullptr;
    sys_exit(0);
}
