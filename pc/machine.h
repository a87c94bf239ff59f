// The emulated PC: console, keyboard, clock, 8259, the UARTs wired to lines, the interrupt
// vector table and flag, and the BIOS data area. It holds no host I/O: the host plugs in a
// Clock, Lines, a KeySource and a Screen. The PC operations of pc/pc.h act on the current
// machine; the DOS ones on the current Dos (pc/dos.h).
//
// Interrupts are delivered on the program's one thread: at each platform call, outside a
// handler and with the interrupt flag set, a pending unmasked IRQ runs its vector. When the
// machine services its devices, reads the clock, waits and draws is its Schedule's to say,
// which its Pacer carries out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/irq_pin.h"
#include "pc/keyboard.h"
#include "pc/line.h"
#include "pc/pacer.h"
#include "pc/pc.h"
#include "pc/pic.h"
#include "pc/schedule.h"
#include "pc/emulation.h"
#include "pc/uart.h"

namespace platform {

// COM1 to COM4: base address and IRQ line.
struct ComWiring {
    uint16_t base;
    int irq;
};
constexpr std::array<ComWiring, 4> COM_PORTS = {{{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}}};

class Screen {
public:
    virtual ~Screen() = default;
    virtual void present(const Console& console) = 0;
    virtual void bell() = 0;
    // A screen that shows something of the host's own in place of the console (a view of the
    // line) has a change to draw though the console has none.
    virtual bool behind() const { return false; }
};

// Thrown through the program when it ends (sys_exit).
struct MachineExit {
    int status;
};

class Machine {
public:
    Machine(Clock& clock, const Schedule& schedule);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The machine the platform operations act on. Asked at every one of them.
    static Machine& current() {
        if (!current_) std::abort();  // a platform call with no machine is a wiring fault
        return *current_;
    }

    // Wiring, before the program runs. Port is 1 to 4; the line must outlive the machine.
    // base_rate is the UART's input clock / 16: a PC's standard unless the board is faster.
    void wire_com(int port, SerialLine& line, uint32_t base_rate = uart::CLOCK_DIVIDEND);
    Uart16550* uart(int port) { return uarts_[port - 1].get(); }
    // The wired UART answering at I/O port port, or null.
    Uart16550* uart_at(uint16_t port) const { return port < 0x400 ? uart_by_port_[port >> 3] : nullptr; }
    void set_key_source(KeySource* source) { key_source_ = source; }
    void set_screen(Screen* screen) { screen_ = screen; }
    // The host's terminal emulation, when the user chose one; null for the console alone.
    void set_emulation(Emulation* emulation) { emulation_ = emulation; }
    Emulation* emulation() const { return emulation_; }
    // Where the program's notices go (the host's bottom row); the last one is kept for a look.
    void set_notice_sink(std::function<void(const std::string&)> sink) { notice_sink_ = std::move(sink); }
    void notice(const std::string& text) {
        last_notice_ = text;
        if (notice_sink_) notice_sink_(text);
    }
    const std::string& last_notice() const { return last_notice_; }
    const Schedule& schedule() const { return pacer_.schedule(); }

    // The devices and the CPU's interrupt state.
    Console& console() { return console_; }
    const Console& console() const { return console_; }
    Keyboard& keyboard() { return keyboard_; }
    const Pic8259& pic() const { return pic_; }
    isr_vector vector(int number) const { return vectors_[static_cast<uint8_t>(number)]; }
    void set_vector(int number, isr_vector handler) { vectors_[static_cast<uint8_t>(number)] = handler; }
    void set_interrupts(bool enabled) { interrupts_enabled_ = enabled; }

    // Operation support, used by pc/pc.cpp.
    // A call that only looks: enough of them in a row and the machine waits. While the busy
    // probe says the program has work, most such calls do not service the machine.
    void poll_point() {
        if (!in_isr_) pacer_.poll();
    }
    void action_point() {  // a call that does something
        if (!in_isr_) pacer_.action();
    }
    // Console writes, and register writes that change nothing (the driver sets MCR's bits
    // again before every byte): work, but nothing a device or an interrupt waits on, so they
    // skip the service that every other call makes (the busy screen still gets its frames
    // from the polls between them).
    void quiet_work() { pacer_.work(); }
    // The program's IN and OUT. A register access that leaves every device as it was needs
    // no service: a read of a register only the program sets, a write of the value it holds.
    // A byte for THR with THR empty goes to the line as the write happens, as on the chip:
    // there is nothing for a service to do first.
    uint8_t port_read(uint16_t port) {
        Uart16550* u = uart_at(port);
        if (!u) {
            poll_point();
            return io_read(port);
        }
        uint16_t reg = port & 7;
        if (u->read_is_quiet(reg)) return u->quiet_read(reg);
        poll_point();
        return uart_read(*u, reg);
    }
    void port_write(uint16_t port, uint8_t value) {
        Uart16550* u = uart_at(port);
        if (u) {
            uint16_t reg = port & 7;
            if (u->write_is_quiet(reg, value)) {
                quiet_work();
                return;
            }
            if (!in_isr_ && u->thr_is_empty(reg)) {
                u->write_thr(value, pacer_.now_us());
                pacer_.work();
                if (interrupts_enabled_ && pic_.pending() >= 0) deliver_interrupts();
                return;
            }
        }
        serviced_write(port, value);
    }
    // The program's string IN and OUT (INSB, OUTSB): count accesses of one port in one call,
    // with the effect of count single ones. A UART's data register moves the bytes together
    // after the one look a single access would make first; any other port takes them one by
    // one.
    void port_read_string(uint16_t port, uint8_t* out, size_t count) {
        Uart16550* u = uart_at(port);
        if (!u || !u->is_data(port & 7)) {
            for (size_t i = 0; i < count; ++i) out[i] = port_read(port);
            return;
        }
        if (count == 0) return;
        poll_point();
        u->read_rbr(out, count, pacer_.now_us());
        if (u->wants_service()) pacer_.ask_service();
    }
    void port_write_string(uint16_t port, const uint8_t* data, size_t count) {
        Uart16550* u = uart_at(port);
        if (!u || !u->is_data(port & 7)) {
            for (size_t i = 0; i < count; ++i) port_write(port, data[i]);
            return;
        }
        if (count == 0) return;
        if (in_isr_) {
            u->write_thr(data, count, pacer_.now_us());
            return;
        }
        if (!u->thr_is_empty(port & 7)) pacer_.action();  // what a held byte's write would do first
        u->write_thr(data, count, pacer_.now_us());
        pacer_.work();
        if (interrupts_enabled_ && pic_.pending() >= 0) deliver_interrupts();
    }
    // IRET or STI: a request that waited for the flag is taken at once.
    void enable_interrupts() {
        interrupts_enabled_ = true;
        pacer_.work();
        if (!in_isr_ && pic_.pending() >= 0) deliver_interrupts();
    }
    void wait_for_event(uint64_t deadline_us);
    void delay_us(uint64_t us);
    void flush_lines() {
        for (size_t i = 0; i < uarts_.size(); ++i)
            if (uarts_[i]) line_waits_[i]->flush();
    }
    uint8_t io_read(uint16_t port);
    void io_write(uint16_t port, uint8_t value);
    uint16_t read_word(uint32_t linear);
    void watch_clock() { pacer_.watch_clock(); }
    // The tick word for a wait that counts its changes toward a budget (Pacer::count_ticks_toward).
    void count_ticks_toward(uint32_t left) { pacer_.count_ticks_toward(left); }
    uint16_t counted_ticks() { return static_cast<uint16_t>(pacer_.counted_ticks()); }
    // The clock count for a wait with a time-out at count at (Pacer::clock_toward); a line
    // whose modem lines change unseen keeps the watched clock's tick.
    void clock_toward(uint32_t at);
    // The next wait ends by at_us (a program's own deadline, polled for).
    void wake_by(uint64_t at_us) { pacer_.wake_by(at_us); }
    uint64_t now_us() const { return pacer_.now_us(); }  // the time of the last clock reading
    // The clock read afresh: a time a pace is reckoned from must not be one the calls shared
    // before the program was held up.
    uint64_t read_now_us() {
        pacer_.read_clock();
        return pacer_.now_us();
    }
    uint32_t ticks() const { return pacer_.ticks(); }     // the PC's timer count at that time

private:
    friend class Pacer<Machine>;
    static inline Machine* current_ = nullptr;
    // Any other OUT: a service when one is due, then the write. Kept apart from the quick
    // ones above, which it would otherwise slow down.
    [[gnu::noinline]] void serviced_write(uint16_t port, uint8_t value);
    // What the pacer has the machine do (pc/pacer.h).
    bool in_handler() const { return in_isr_; }
    bool interrupt_waiting() const { return interrupts_enabled_ && pic_.pending() >= 0; }
    bool deliver_interrupts();
    bool service_devices(uint64_t now_us);
    bool screen_behind() const;  // changed cells or a bell not shown yet
    void present_screen();

    uint8_t uart_read(Uart16550& u, uint16_t reg) {
        uint8_t value = u.read(reg, pacer_.now_us());
        // Of the reads, only a data read makes room in the FIFO.
        if (reg == uart::RBR && u.wants_service()) pacer_.ask_service();
        return value;
    }

    // The console first: with its cells further into the object, drawing measured slower.
    Console console_;
    Keyboard keyboard_;
    Pic8259 pic_;
    std::array<IrqLine, 8> irq_lines_{};  // the 8259's inputs, before the UARTs driving them
    std::array<isr_vector, 256> vectors_{};
    bool interrupts_enabled_ = true;
    Clock& clock_;
    std::array<std::unique_ptr<Uart16550>, 4> uarts_{};
    std::array<LineWaits*, 4> line_waits_{};
    // The descriptors of a wait, kept so that a wait allocates nothing, and which of them is
    // each line's and the keys' (-1 for none).
    std::vector<WaitFd> wait_fds_;
    static constexpr size_t KEYS_SLOT = 4;
    std::array<int8_t, 5> fd_slot_{};
    std::array<Uart16550*, 128> uart_by_port_{};  // the wired UART by I/O port / 8
    KeySource* key_source_ = nullptr;
    Screen* screen_ = nullptr;
    Emulation* emulation_ = nullptr;
    std::function<void(const std::string&)> notice_sink_;
    std::string last_notice_;
    uint64_t presented_version_ = UINT64_MAX;
    uint64_t presented_bells_ = 0;
    Pacer<Machine> pacer_;
    bool in_isr_ = false;
};

}  // namespace platform
