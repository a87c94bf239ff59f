// The PC and DOS operations that the design code (app, serial, xfer, term) stands on.
// The PC's calls reach the current machine (pc/machine.h), DOS's the current Dos
// (pc/dos.h), whose files are the host's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Text console. Coordinates are 1-based, column first.
struct con_text_info {
    int16_t left, top, right, bottom;  // the window, in screen coordinates
    uint8_t attr;                      // current attribute: fg 0-2, intensity 3, bg 4-6, blink 7
};
void con_putc(int ch);
void con_goto(int x, int y);
int con_where_x();
int con_where_y();
void con_clear();
void con_clear_eol();
void con_move_text(int left, int top, int right, int bottom, int dest_left, int dest_top);
con_text_info con_window_info();
void con_set_attr(int attr);

// Keyboard. An extended key reads as 0 and then its scan code.
int kbd_hit();
int kbd_get();
// Takes the first waiting key that is key (never an extended key's scan code) and leaves
// the others waiting, in order; 1 when there was one.
int kbd_take(int key);
// Reads one line with echo and backspace editing; stores at most size - 1 characters and a NUL.
void kbd_gets(char* buffer, size_t size);

// Timing.
void delay_ms(unsigned ms);
uint16_t timer_ticks();    // the BIOS tick word at 0040:006C, 18.2 changes a second
// The same word, for a wait that only counts its changes toward a budget with left ticks to
// go, and whose end comes from a line: the machine need not wake at every tick then, only
// by the one that spends the budget, and after such a sleep the word moves on one tick a
// read, so that every tick is still counted.
uint16_t timer_ticks_toward(int16_t left);
int32_t elapsed_clock();   // clock counts since start, 18.2 a second
// The same count, for a wait that acts by the clock only at count at (its time-out) and
// else on the line or the keys: the machine need not wake at every count before then.
int32_t elapsed_clock_toward(int32_t at);
// The machine clock in microseconds since start, for a pace finer than the tick.
int64_t clock_us();
// 1 once the machine clock has reached at_us; until then 0, and the machine's next wait ends
// by at_us: a loop that polls until a time of its own sleeps in between, as in delay_ms, yet
// goes on with its keys and bytes.
int clock_reached_us(int64_t at_us);
// Hands what the program has written to the lines to the host now, not at the machine's next
// wait: a byte whose time was chosen (a pace) leaves at that time, never in a batch with the
// next one.
void line_flush();

// Serial hardware: I/O ports, the interrupt flag, vectors and real-mode memory.
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);
// String I/O, as the x86's INSB and OUTSB: count reads of port into buffer, or count writes
// of buffer's bytes to it, in one call, with the effect of count single accesses.
void port_insb(uint16_t port, uint8_t* buffer, size_t count);
void port_outsb(uint16_t port, const uint8_t* buffer, size_t count);
void irq_disable();
void irq_enable();
using isr_vector = void (*)();
isr_vector sys_get_vector(int number);
void sys_set_vector(int number, isr_vector handler);
uint16_t mem_read_word(uint16_t segment, uint16_t offset);
// The rate a divisor of 1 gives on the UART at I/O address base (its input clock / 16), as
// the board is built: 115200 on a PC's 1.8432 MHz crystal, more on a faster board; 0 when no
// UART answers there. What a driver is configured with, not a register it reads.
int32_t uart_base_rate(uint16_t base);
// Whether the line behind the UART at base carried the last break the UART began: 0 for one
// that has no way to carry a break (a raw byte stream, a pty), which a real PC cannot tell.
int port_break_carried(uint16_t base);

// Files, opened with "rb", "wb", "w+b" or "wxb" (create new, never through an existing
// name or link). DOS names work: "\" separates directories like "/".
struct dos_file;
dos_file* file_open(const char* name, const char* mode);
// Why the last file_open that failed did, as the host says it ("No such file or directory").
const char* file_error();
size_t file_read(dos_file* file, void* buffer, size_t count);
size_t file_write(dos_file* file, const void* buffer, size_t count);
int file_seek(dos_file* file, int64_t offset, int whence);  // SEEK_SET or SEEK_END; 0 on success
int64_t file_tell(dos_file* file);
int file_close(dos_file* file);  // 0 when everything written reached the file
struct dos_stamp {
    uint16_t time;  // bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours
    uint16_t date;  // bits 0-4 day, 5-8 month, 9-15 years since 1980
};
dos_stamp file_get_stamp(dos_file* file);
void file_set_stamp(dos_file* file, uint16_t time, uint16_t date);
// The current directory, with a drive letter, into buffer; 0 when it does not fit.
int dir_current(char* buffer, size_t size);
// What is under a name, a link not followed.
constexpr int FILE_NONE = 0;
constexpr int FILE_PLAIN = 1;  // a plain file
constexpr int FILE_OTHER = 2;  // a directory, a device, or what cannot be looked at
constexpr int FILE_LINK = 3;   // a symbolic link, wherever it leads
int file_kind(const char* name);
// 1 while the plain file a program made new ("wxb") is still open in that program: another
// Morvex's download under way, not one a killed program left.
int file_in_use(const char* name);
int file_remove(const char* name);                // 0 on success
int file_rename(const char* from, const char* to);  // 0 on success; never replaces a name
// The names in directory dir (a DOS name; empty for the current directory) that begin with
// prefix, for completing a typed name: the first max of them in name order, each marked when
// it is a directory or a link to one. "." and ".." never, other names that begin with "."
// only when prefix does. The count of all that match (more than max when some were left
// out), or -1 when the directory cannot be read.
constexpr size_t DIR_NAME_SIZE = 256;  // the longest host name and its NUL
struct dir_entry {
    char name[DIR_NAME_SIZE];
    int directory;
};
int dir_list(const char* dir, const char* prefix, dir_entry* entries, int max);

// Environment and the local-time conversions, which honour "TZ".
int env_put(const char* assignment);
// The value of name into buffer; 0 when it is unset, empty or does not fit.
int env_get(const char* name, char* buffer, size_t size);
void tz_reread();
int32_t time_from_local(const std::tm* fields);          // -1 when out of range
int time_to_local(int32_t seconds, std::tm* fields);     // 0 when out of range

// Heap and program end.
void* heap_alloc(int32_t size);  // null when the size is negative or the heap is short
void heap_free(void* block);
void sys_stdout(const char* text);  // the program's standard output
// A line for the user beside the program's screen, for a moment (the host's bottom row): what
// a key of the host's additions did. It takes nothing from the screen or the keyboard.
void sys_notice(const char* text);
// The host's terminal emulation (an xterm's), when the user chose one. emu_on: 1 while it
// takes the line's bytes, which emu_write hands it; emu_reply takes up to max bytes of what it
// answers the far end, for the line. emu_console_in_front(1) shows the console over it while a
// command draws there, (0) the emulation again as it was. Without one, each does nothing.
int emu_on();
void emu_write(const uint8_t* bytes, size_t count);
size_t emu_reply(uint8_t* buffer, size_t max);
void emu_console_in_front(int in_front);
[[noreturn]] void sys_exit(int status);
