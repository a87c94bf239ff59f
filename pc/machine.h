// The emulated PC: console, keyboard, clock, 8259, the UARTs wired to lines, the interrupt
// vector table and flag, the BIOS data area, the heap and the environment. It holds no host
// I/O: the host plugs in a Clock, Lines, a KeySource and a Screen. The operations of
// pc/pc.h act on the current machine.
//
// Interrupts are delivered on the program's one thread: at each platform call, outside a
// handler and with the interrupt flag set, a pending unmasked IRQ runs its vector. Time
// moves by itself on a real clock; on a virtual one it jumps to the next event once the
// program has polled for a while without anything happening.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/line.h"
#include "pc/pc.h"
#include "pc/pic.h"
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
};

// Thrown through the program when it ends (sys_exit) or when a test stops the machine.
struct MachineExit {
    int status;
};
struct MachineHalt {
    std::string why;
};

class Machine {
public:
    explicit Machine(Clock& clock);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The machine the platform operations act on. Asked at every one of them.
    static Machine& current() {
        if (!current_) std::abort();  // a platform call with no machine is a wiring fault
        return *current_;
    }

    // Wiring, before the program runs. Port is 1 to 4; the line must outlive the machine.
    void wire_com(int port, Line& line);
    Uart16550* uart(int port) { return uarts_[port - 1].get(); }
    void set_key_source(KeySource* source) { key_source_ = source; }
    void set_screen(Screen* screen) { screen_ = screen; }
    void set_files_root(std::string dir) { files_root_ = std::move(dir); }
    const std::string& files_root() const { return files_root_; }
    void set_heap_limit(int64_t bytes) { heap_limit_ = bytes; }
    // Tests: stop the program (MachineHalt) once the clock reaches a time or a condition holds.
    void stop_at(uint64_t time_us) { stop_at_us_ = time_us; }
    void stop_when(std::function<bool()> condition) { stop_when_ = std::move(condition); }
    // Tells the idle detector that the program still has work the machine cannot see, such
    // as bytes waiting in the driver's ring: the program drains it with polls only (a clock
    // read and a ring index compare a byte), which would otherwise look like idling.
    using BusyProbe = bool (*)();  // asked on most polls: a plain call, nothing to carry
    void set_busy_probe(BusyProbe probe) { busy_probe_ = probe; }

    // Operation support, used by pc/pc.cpp.
    // A call that only looks: enough of them in a row and the machine waits. While the busy
    // probe says the program has work, most such calls do not service the machine: a service
    // passes over every device, and the UART refills the ring a FIFO (16 bytes) at a time
    // whatever the rate of polls.
    void poll_point() {
        if (in_isr_) return;
        if (busy_probe_ && ++busy_looks_ < BUSY_SERVICE_EVERY && busy_probe_()) return;
        serviced_poll();
    }
    void action_point() {  // a call that does something
        if (in_isr_) return;
        service_when_due();
        idle_polls_ = 0;
    }
    // Console writes: work, but nothing a device or an interrupt waits on, so they skip the
    // service that every other call makes (the busy screen still gets its frames from the
    // polls between them).
    void console_write() { idle_polls_ = 0; }
    void wait_for_event(uint64_t deadline_us);
    void delay_us(uint64_t us);
    uint8_t io_read(uint16_t port);
    void io_write(uint16_t port, uint8_t value);
    uint16_t read_word(uint32_t linear) const;
    void watch_clock() { clock_watched_ = true; }
    uint64_t now_us() const { return now_us_; }  // the time of the last service
    uint32_t ticks() const { return ticks_; }     // the PC's timer count at that time

    Console console;
    Keyboard keyboard;
    Pic8259 pic;
    std::array<isr_vector, 256> vectors{};
    bool interrupts_enabled = true;
    std::string stdout_text;                       // what the program wrote on standard output
    std::map<std::string, std::string> environment;
    std::map<void*, int32_t> heap_blocks;

    void* heap_alloc(int32_t size);
    void heap_free(void* block);

private:
    static constexpr int BUSY_SERVICE_EVERY = 16;
    static inline Machine* current_ = nullptr;
    void serviced_poll();

    void service();
    // On a real clock a busy program makes tens of millions of platform calls a second:
    // the devices are served once in SERVICE_EVERY of them (well under a microsecond apart),
    // a pending interrupt at every one. A virtual clock serves them at every call.
    void service_when_due() {
        if (real_clock_ && ++unserviced_calls_ < SERVICE_EVERY) {
            if (interrupts_enabled && pic.pending() >= 0) deliver_interrupts();
            return;
        }
        unserviced_calls_ = 0;
        service();
    }
    static constexpr int SERVICE_EVERY = 8;
    int unserviced_calls_ = 0;
    uint64_t service_time_us();
    bool deliver_interrupts();
    void update_irq_lines();
    int uart_index(uint16_t port) const;  // the wired UART answering at port, or -1
    void uart_irq_changed(size_t index, bool before);
    void present_screen();
    uint64_t check_stop(uint64_t now_us, uint64_t next_us);  // the deadline the wait may use

    Clock& clock_;
    std::array<std::unique_ptr<Uart16550>, 4> uarts_{};
    std::array<Line*, 4> lines_{};
    std::array<int8_t, 128> uart_at_{};  // COM index by I/O port / 8
    KeySource* key_source_ = nullptr;
    Screen* screen_ = nullptr;
    uint64_t presented_version_ = UINT64_MAX;
    uint64_t presented_bells_ = 0;
    uint64_t last_present_us_ = 0;
    bool in_isr_ = false;
    const bool real_clock_;
    uint64_t now_us_;  // the clock at the last service
    uint32_t ticks_;
    int services_since_clock_ = 0;
    int idle_polls_ = 0;
    bool was_busy_ = false;  // the busy probe said so at the last poll it was asked
    int busy_looks_ = 0;     // polls since the last service while the probe says busy
    bool clock_watched_ = false;
    int stalled_waits_ = 0;
    uint64_t stop_at_us_ = NEVER_US;
    std::function<bool()> stop_when_;
    BusyProbe busy_probe_ = nullptr;
    std::string files_root_ = ".";
    int64_t heap_limit_ = 600 * 1024;  // what a DOS program has left of 640 KiB
    int64_t heap_used_ = 0;
};

}  // namespace platform
