// The PC operations of pc/pc.h on the current machine. Files, directories and the
// program's standard output are in host/dos_files.cpp.
#include "pc/pc.h"

#include "pc/dos_time.h"
#include "pc/machine.h"

using platform::Machine;

namespace {
Machine& pc() { return Machine::current(); }
}  // namespace

void con_putc(int ch) {
    pc().console_write();
    pc().console.putc(static_cast<uint8_t>(ch));
}
void con_goto(int x, int y) {
    pc().console_write();
    pc().console.go_to(x, y);
}
int con_where_x() { return pc().console.where_x(); }
int con_where_y() { return pc().console.where_y(); }
void con_clear() {
    pc().console_write();
    pc().console.clear();
}
void con_clear_eol() {
    pc().console_write();
    pc().console.clear_eol();
}
void con_move_text(int left, int top, int right, int bottom, int dest_left, int dest_top) {
    pc().console_write();
    pc().console.move_text(left, top, right, bottom, dest_left, dest_top);
}
con_text_info con_window_info() {
    return con_text_info{1, 1, platform::Console::COLS, platform::Console::ROWS, pc().console.attr()};
}
void con_set_attr(int attr) { pc().console.set_attr(static_cast<uint8_t>(attr)); }

int kbd_hit() {
    Machine& m = pc();
    if (m.keyboard.hit()) {
        m.action_point();
        return 1;
    }
    m.poll_point();
    return m.keyboard.hit() ? 1 : 0;
}

int kbd_get() {
    Machine& m = pc();
    m.action_point();
    while (!m.keyboard.hit()) m.wait_for_event(platform::NEVER_US);
    return m.keyboard.get();
}

// DOS's buffered line input: printable keys are echoed and stored while there is room,
// Backspace takes the last one back, Enter ends the line; extended keys are ignored.
void kbd_gets(char* buffer, size_t size) {
    if (size == 0) return;
    size_t length = 0;
    for (;;) {
        int key = kbd_get();
        if (key == 0) {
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
            buffer[length++] = static_cast<char>(key);
            con_putc(key);
        }
    }
    buffer[length] = '\0';
}

void delay_ms(unsigned ms) { pc().delay_us(uint64_t{ms} * 1000); }

uint16_t timer_ticks() { return mem_read_word(0x0040, 0x006C); }

int32_t elapsed_clock() {
    Machine& m = pc();
    m.watch_clock();
    m.poll_point();
    return static_cast<int32_t>(m.ticks());
}

uint8_t port_in(uint16_t port) {
    Machine& m = pc();
    m.poll_point();
    return m.io_read(port);
}

void port_out(uint16_t port, uint8_t value) {
    Machine& m = pc();
    m.action_point();
    m.io_write(port, value);
}

void irq_disable() { pc().interrupts_enabled = false; }
void irq_enable() {
    pc().interrupts_enabled = true;
    pc().action_point();
}

isr_vector sys_get_vector(int number) { return pc().vectors[static_cast<uint8_t>(number)]; }
void sys_set_vector(int number, isr_vector handler) { pc().vectors[static_cast<uint8_t>(number)] = handler; }

uint16_t mem_read_word(uint16_t segment, uint16_t offset) {
    Machine& m = pc();
    m.watch_clock();
    m.poll_point();
    return m.read_word(uint32_t{segment} * 16 + offset);
}

int env_put(const char* assignment) {
    std::string text(assignment);
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return -1;
    pc().environment[text.substr(0, eq)] = text.substr(eq + 1);
    return 0;
}

void tz_reread() {
    auto& env = pc().environment;
    auto tz = env.find("TZ");
    platform::set_time_zone(tz == env.end() ? "" : tz->second);
}

int32_t time_from_local(const std::tm* fields) { return platform::local_to_seconds(*fields); }
int time_to_local(int32_t seconds, std::tm* fields) { return platform::seconds_to_local(seconds, *fields) ? 1 : 0; }

void* heap_alloc(int32_t size) { return pc().heap_alloc(size); }
void heap_free(void* block) { pc().heap_free(block); }

void sys_stdout(const char* text) { pc().stdout_text += text; }

void sys_exit(int status) { throw platform::MachineExit{status}; }
