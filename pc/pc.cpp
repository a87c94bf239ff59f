// The operations of pc/pc.h: the PC's on the current machine, DOS's on the current Dos.
#include "pc/pc.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "pc/dos.h"
#include "pc/dos_time.h"
#include "pc/machine.h"

using platform::Dos;
using platform::Machine;

namespace {
// Looked up afresh at every operation; with no current machine it aborts.
Machine& pc() { return Machine::current(); }
Dos& dos() { return Dos::current(); }
}  // namespace

// Console output only resets the idle count, so a program that keeps writing is not put to sleep;
// the devices are serviced by its other calls.
void con_putc(int ch) {
    pc().quiet_work();
    pc().console().putc(static_cast<uint8_t>(ch));
}
void con_goto(int x, int y) {
    pc().quiet_work();
    pc().console().go_to(x, y);
}
int con_where_x() { return pc().console().where_x(); }
int con_where_y() { return pc().console().where_y(); }
void con_clear() {
    pc().quiet_work();
    pc().console().clear();
}
void con_clear_eol() {
    pc().quiet_work();
    pc().console().clear_eol();
}
void con_move_text(int left, int top, int right, int bottom, int dest_left, int dest_top) {
    pc().quiet_work();
    pc().console().move_text(left, top, right, bottom, dest_left, dest_top);
}
// The window is always the whole screen, counted from 1; only the attribute varies.
con_text_info con_window_info() {
    return con_text_info{1, 1, platform::Console::COLS, platform::Console::ROWS, pc().console().attr()};
}
void con_set_attr(int attr) { pc().console().set_attr(static_cast<uint8_t>(attr)); }

int kbd_hit() {
    Machine& m = pc();
    // A key already there makes the call an action, which clears the idle count: the program is
    // about to have work.
    if (m.keyboard().hit()) {
        m.action_point();
        return 1;
    }
    m.poll_point();
    // Looked at again because the poll may have serviced the devices, or waited, and brought a key
    // in.
    return m.keyboard().hit() ? 1 : 0;
}

int kbd_get() {
    Machine& m = pc();
    // Serviced once even when a key is ready; the loop then sleeps again after any wait that ended
    // without a key, such as one ended by the line.
    m.action_point();
    while (!m.keyboard().hit()) m.wait_for_event(platform::NEVER_US);
    return m.keyboard().get();
}

int kbd_take(int key) {
    Machine& m = pc();
    m.poll_point();
    return m.keyboard().take(static_cast<uint8_t>(key)) ? 1 : 0;
}

// DOS's buffered line input: printable keys are echoed and stored while there is room,
// Backspace takes the last one back, Enter ends the line; extended keys are ignored.
void kbd_gets(char* buffer, size_t size) {
    // There is no room even for the terminator, so no key is consumed.
    if (size == 0) return;
    size_t length = 0;
    for (;;) {
        int key = kbd_get();
        if (key == 0) {
            // An extended key arrives as 0 and then a second code, which must be read here or it
            // would be taken for a character.
            kbd_get();
        } else if (key == 13) {
            break;
        } else if (key == 8) {
            if (length > 0) {
                --length;
                con_putc(8);
                con_putc(' ');
                con_putc(8);
            }
        } else if (key >= 32 && key != 127 && length + 1 < size) {
            // One place stays free for the terminator: with size 4, three characters are stored
            // and a fourth is dropped without an echo.
            buffer[length++] = static_cast<char>(key);
            con_putc(key);
        }
    }
    buffer[length] = '\0';
}

// Widened before multiplying, since a 32-bit product would overflow from 4294968 ms, about 71
// minutes.
void delay_ms(unsigned ms) { pc().delay_us(uint64_t{ms} * 1000); }

uint16_t timer_ticks() { return mem_read_word(0x0040, 0x006C); }

// The wake is set before the poll, which may be the one that waits, and the word is taken after
// it. If the last word was 100 and left is 5, a wait may run to tick 105; this call and the next
// four then return 101 to 105, so a caller counting changes misses none.
uint16_t timer_ticks_toward(int16_t left) {
    Machine& m = pc();
    // A negative left would turn into a huge unsigned count and put the wake far off, so it
    // becomes 0.
    m.count_ticks_toward(static_cast<uint32_t>(std::max<int16_t>(left, 0)));
    m.poll_point();
    return m.counted_ticks();
}

int32_t elapsed_clock() {
    Machine& m = pc();
    // Must come before the poll: a wait uses up the mark, and without it could sleep past the next
    // tick.
    m.watch_clock();
    m.poll_point();
    return static_cast<int32_t>(m.ticks());
}

int32_t elapsed_clock_toward(int32_t at) {
    Machine& m = pc();
    m.clock_toward(static_cast<uint32_t>(at));
    m.poll_point();
    return static_cast<int32_t>(m.ticks());
}

// The poll may leave a time shared by many calls, so the clock is read again after it.
int64_t clock_us() {
    Machine& m = pc();
    m.poll_point();
    return static_cast<int64_t>(m.read_now_us());
}

int clock_reached_us(int64_t at_us) {
    if (clock_us() >= at_us) return 1;
    // The deadline serves one wait only, so each call that finds it still ahead sets it again; the
    // earliest one set wins.
    pc().wake_by(static_cast<uint64_t>(at_us));  // at_us is past 0 here
    return 0;
}

void line_flush() { pc().flush_lines(); }

uint8_t port_in(uint16_t port) { return pc().port_read(port); }
void port_out(uint16_t port, uint8_t value) { pc().port_write(port, value); }
void port_insb(uint16_t port, uint8_t* buffer, size_t count) { pc().port_read_string(port, buffer, count); }
void port_outsb(uint16_t port, const uint8_t* buffer, size_t count) { pc().port_write_string(port, buffer, count); }

void irq_disable() { pc().set_interrupts(false); }
// A request held back while the flag was clear has its handler run inside this call, unless a
// handler is already running.
void irq_enable() { pc().enable_interrupts(); }

// Gives 0 when no UART is wired there. The lookup is by port / 8, so any of a UART's eight ports
// finds it.
int32_t uart_base_rate(uint16_t base) {
    const platform::Uart16550* u = pc().uart_at(base);
    return u ? static_cast<int32_t>(u->base_rate()) : 0;
}

isr_vector sys_get_vector(int number) { return pc().vector(number); }
void sys_set_vector(int number, isr_vector handler) { pc().set_vector(number, handler); }

uint16_t mem_read_word(uint16_t segment, uint16_t offset) {
    Machine& m = pc();
    // Done for whatever address is read, so a loop polling the tick word wakes at its next change.
    m.watch_clock();
    m.poll_point();
    // Widened so that the sum keeps its carry: 0040:006C gives 0x46C, and FFFF:FFFF gives 0x10FFEF
    // without wrapping at 1 MB.
    return m.read_word(uint32_t{segment} * 16 + offset);
}

int port_break_carried(uint16_t base) {
    const platform::Uart16550* u = pc().uart_at(base);
    return u && u->break_carried() ? 1 : 0;
}

dos_file* file_open(const char* name, const char* mode) {
    // Opening a file and listing a directory give the devices a service if one is due; reads and
    // writes go straight to the Dos.
    pc().action_point();
    return dos().files().open(name, mode);
}
const char* file_error() { return dos().files().open_error(); }
size_t file_read(dos_file* file, void* buffer, size_t count) { return dos().files().read(file, buffer, count); }
size_t file_write(dos_file* file, const void* buffer, size_t count) { return dos().files().write(file, buffer, count); }
int file_seek(dos_file* file, int64_t offset, int whence) { return dos().files().seek(file, offset, whence); }
int64_t file_tell(dos_file* file) { return dos().files().tell(file); }
int file_close(dos_file* file) { return dos().files().close(file); }
dos_stamp file_get_stamp(dos_file* file) { return dos().files().get_stamp(file); }
void file_set_stamp(dos_file* file, uint16_t time, uint16_t date) { dos().files().set_stamp(file, time, date); }
int dir_current(char* buffer, size_t size) { return dos().files().current_dir(buffer, size); }
int file_kind(const char* name) { return dos().files().kind(name); }
int file_in_use(const char* name) { return dos().files().in_use(name); }
int file_remove(const char* name) { return dos().files().remove(name); }
int file_rename(const char* from, const char* to) { return dos().files().rename(from, to); }
int dir_list(const char* dir, const char* prefix, dir_entry* entries, int max) {
    pc().action_point();
    return dos().files().list(dir, prefix, entries, max);
}

int env_put(const char* assignment) { return dos().env_put(assignment); }
int env_get(const char* name, char* buffer, size_t size) {
    if (!name || !buffer) return 0;
    std::string value = dos().env(name);
    // An empty value or one that does not fit leaves the buffer untouched. The terminator counts:
    // eight characters need a size of 9.
    if (value.empty() || value.size() >= size) return 0;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return 1;
}
void tz_reread() { platform::set_time_zone(dos().env("TZ")); }

int32_t time_from_local(const std::tm* fields) { return platform::local_to_seconds(*fields); }
int time_to_local(int32_t seconds, std::tm* fields) { return platform::seconds_to_local(seconds, *fields) ? 1 : 0; }

void* heap_alloc(int32_t size) { return dos().heap_alloc(size); }
void heap_free(void* block) { dos().heap_free(block); }

void sys_stdout(const char* text) { dos().write_stdout(text); }
void sys_notice(const char* text) { platform::Machine::current().notice(text); }

int emu_on() {
    platform::Emulation* emulation = pc().emulation();
    return emulation && emulation->on() ? 1 : 0;
}
void emu_write(const uint8_t* bytes, size_t count) {
    // Counts as work even when there is no emulation to take the bytes.
    pc().quiet_work();
    if (pc().emulation() && bytes) pc().emulation()->write(bytes, count);
}
size_t emu_reply(uint8_t* buffer, size_t max) {
    platform::Emulation* emulation = pc().emulation();
    return emulation && buffer ? emulation->take_reply(buffer, max) : 0;
}
void emu_console_in_front(int in_front) {
    if (pc().emulation()) pc().emulation()->console_in_front(in_front != 0);
}

// Never returns: the exception unwinds the program's frames, running their destructors, so no
// noexcept function may lie between here and the host's catch.
void sys_exit(int status) { throw platform::MachineExit{status}; }
