// The commands of the main loop's key table, and what they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "term/ansi.h"

class serial_port {
public:
    explicit serial_port(int16_t port);  // opens the port with a 4096-byte ring
    ~serial_port();                      // closes it
    // The object lives on the program's heap, where running short gives null rather than a
    // throw: create it with new (std::nothrow) and test the result.
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;
};

extern serial_port* port_object;
// Creates port_object for port; one that cannot be allocated ends the program.
void open_port_object(int16_t port);
extern ansi_terminal term;

constexpr int16_t RX_RING_SIZE = 4096;

int morvex_main();  // the DOS program's entry; ends only through sys_exit

// Non-zero while a command of the key table runs: the host's key options act only on keys the
// main loop reads for the line, never on a menu's. Nothing in the program reads it.
extern int16_t key_command_running;
// Runs a command as the key table does: marked as running, on the console in front of the
// host's emulation.
void run_command(void (*command)());

void show_help();
[[noreturn]] void exit_program();
void dial_number();
char* wait_for_result(char* line, const char* dialed);
void hang_up();
void config_menu();
void upload_menu();
void download_menu();
// Alt-S: a text file to the line at a pace (app/pace.h).
void paced_send();
// The protocol menu both transfer directions show, up to its prompt.
void print_protocol_menu();
// The user's hand on the line: Alt-B, Alt-T, Alt-R, Alt-P, Alt-O, and the start-up pulses.
void send_break();
void toggle_dtr();
void toggle_rts();
void pulse_dtr();
void pulse_rts();
void play_start_pulses();
// The progress callback that both transfer menus hand to the transfer.
int16_t xfer_status(int16_t event, int64_t value, const char* text);
