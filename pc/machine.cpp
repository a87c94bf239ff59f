#include "pc/machine.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// Polls in a row without anything happening before the machine waits for the next event.
constexpr int IDLE_POLLS = 16;
constexpr int SERVICES_PER_CLOCK_READ = 32;
// While the busy probe says there is work, the program polls this many times (of those that
// service the machine) before the machine waits anyway: a ring of 4096 bytes drains in
// fewer, a program that leaves bytes in the ring (a menu waiting for a key) still sleeps.
constexpr int BUSY_IDLE_POLLS = 10'000;
// Waits in a row that do not move the clock before a virtual machine calls it a livelock.
constexpr int MAX_STALLED_WAITS = 1'000'000;
// A busy program still gets its screen drawn this often.
constexpr uint64_t FRAME_US = 20'000;
// The longest a real machine sleeps without a deadline.
constexpr uint64_t MAX_HOST_WAIT_US = 1'000'000;

constexpr uint32_t BIOS_COM_TABLE = 0x400;
constexpr uint32_t BIOS_TICK_WORD = 0x46C;

// What a PC's BIOS leaves on the serial IRQ vectors: acknowledge and return.
void bios_irq_handler() { Machine::current().io_write(pic::COMMAND_PORT, pic::EOI); }

}  // namespace

Machine::Machine(Clock& clock)
    : clock_(clock),
      real_clock_(clock.is_real()),
      now_us_(clock.now_us()),
      ticks_(static_cast<uint32_t>(ticks_at(now_us_))) {
    uart_at_.fill(-1);
    for (size_t i = 0; i < COM_PORTS.size(); ++i) uart_at_[COM_PORTS[i].base >> 3] = static_cast<int8_t>(i);
    for (int irq = 0; irq < 8; ++irq) vectors[pic::VECTOR_BASE + irq] = bios_irq_handler;
    current_ = this;
}

Machine::~Machine() {
    for (auto& [block, size] : heap_blocks) std::free(block);
    if (current_ == this) current_ = nullptr;
}

void Machine::wire_com(int port, Line& line) {
    uarts_[port - 1] = std::make_unique<Uart16550>(line);
    lines_[port - 1] = &line;
    if (std::optional<LineParams> params = line.wired_params()) uarts_[port - 1]->preset(*params);
    update_irq_lines();  // a new chip starts with its output low
}

void Machine::serviced_poll() {
    busy_looks_ = 0;
    service_when_due();
    ++idle_polls_;
    if (idle_polls_ < IDLE_POLLS) return;
    service();  // nothing may be missed for want of a look before the machine decides to wait
    if (idle_polls_ == 0) return;
    if (idle_polls_ < BUSY_IDLE_POLLS && busy_probe_ && busy_probe_()) {
        was_busy_ = true;
        return;
    }
    // The work just ran out: the program gets its full count of polls from here, so that what
    // it does with the last of it (write a file, answer the far end) is not held up by a wait.
    bool work_just_ended = was_busy_ && idle_polls_ < BUSY_IDLE_POLLS;
    was_busy_ = false;
    idle_polls_ = 0;
    if (work_just_ended) return;
    wait_for_event(NEVER_US);
}

// On a real clock a busy program services the machine every few tens of nanoseconds, and
// reading the clock would be a third of the cost of a received byte: the services between
// two readings share one time, a few microseconds stale at most. Waits read it afresh.
uint64_t Machine::service_time_us() {
    if (!real_clock_) return clock_.now_us();
    if (++services_since_clock_ >= SERVICES_PER_CLOCK_READ) {
        services_since_clock_ = 0;
        return clock_.now_us();
    }
    return now_us_;
}

void Machine::service() {
    if (in_isr_) return;
    uint64_t now = now_us_ = service_time_us();
    ticks_ = static_cast<uint32_t>(ticks_at(now));
    keyboard.advance(now);
    if (key_source_) key_source_->poll(keyboard);
    bool changed = false, irq_changed = false;
    for (auto& u : uarts_) {
        if (!u) continue;
        bool before = u->irq();
        if (u->service(now)) changed = true;
        irq_changed = irq_changed || u->irq() != before;
    }
    // Every other change of a UART's output drives the lines at once (uart_irq_changed).
    if (irq_changed) update_irq_lines();
    if (pic.pending() >= 0 && deliver_interrupts()) changed = true;
    if (changed) idle_polls_ = 0;
    if (screen_ && now - last_present_us_ >= FRAME_US) present_screen();
}

void Machine::update_irq_lines() {
    uint8_t levels = 0, driven = 0;
    for (size_t i = 0; i < uarts_.size(); ++i) {
        auto bit = static_cast<uint8_t>(1u << COM_PORTS[i].irq);
        driven |= bit;
        if (uarts_[i] && uarts_[i]->irq()) levels |= bit;
    }
    // Runs at every platform call; an input driven to the level it has changes nothing.
    if ((pic.inputs() & driven) == levels) return;
    for (const ComWiring& w : COM_PORTS) pic.set_input(w.irq, levels & (1u << w.irq));
}

bool Machine::deliver_interrupts() {
    bool delivered = false;
    while (interrupts_enabled && !in_isr_) {
        int irq = pic.pending();
        if (irq < 0) break;
        pic.acknowledge(irq);
        isr_vector handler = vectors[pic::VECTOR_BASE + irq];
        // The CPU clears IF on entry; IRET restores the flags the program had.
        in_isr_ = true;
        interrupts_enabled = false;
        if (handler) handler();
        interrupts_enabled = true;
        in_isr_ = false;
        update_irq_lines();
        delivered = true;
    }
    return delivered;
}

void Machine::wait_for_event(uint64_t deadline_us) {
    uint64_t now = clock_.now_us();
    uint64_t next = std::min(deadline_us, keyboard.next_event_us());
    if (clock_watched_) next = std::min(next, next_tick_us(now));
    std::vector<WaitFd> fds;
    for (size_t i = 0; i < uarts_.size(); ++i) {
        if (!uarts_[i]) continue;
        next = std::min({next, uarts_[i]->next_event_us(), lines_[i]->next_event_us(now)});
        lines_[i]->flush();
        short events = 0;
        int fd = lines_[i]->wait_fd(events);
        if (fd >= 0) fds.push_back(WaitFd{fd, events});
    }
    if (key_source_) {
        next = std::min(next, key_source_->next_event_us());
        if (key_source_->wait_fd() >= 0) fds.push_back(WaitFd{key_source_->wait_fd(), 1});
    }
    clock_watched_ = false;
    if (screen_) present_screen();
    if (clock_.is_real()) next = std::min(next, now + MAX_HOST_WAIT_US);
    next = check_stop(now, next);
    clock_.wait_until(next, fds);
    services_since_clock_ = SERVICES_PER_CLOCK_READ;  // the service below reads the clock afresh
    stalled_waits_ = clock_.now_us() == now ? stalled_waits_ + 1 : 0;
    if (!clock_.is_real() && stalled_waits_ > MAX_STALLED_WAITS)
        throw MachineHalt{"livelock: the clock does not move"};
    service();
}

uint64_t Machine::check_stop(uint64_t now_us, uint64_t next_us) {
    if (stop_when_ && stop_when_()) throw MachineHalt{"stop condition met"};
    if (stop_at_us_ != NEVER_US) {
        if (clock_.is_real()) {
            if (now_us >= stop_at_us_) throw MachineHalt{"stop time reached"};
            return std::min(next_us, stop_at_us_);
        }
        if (next_us >= stop_at_us_) {
            clock_.wait_until(stop_at_us_, {});
            throw MachineHalt{"stop time reached"};
        }
    }
    if (next_us == NEVER_US && !clock_.is_real()) throw MachineHalt{"idle: nothing more will ever happen"};
    return next_us;
}

void Machine::delay_us(uint64_t us) {
    action_point();
    uint64_t end = clock_.now_us() + us;
    while (clock_.now_us() < end) wait_for_event(end);
}

void Machine::present_screen() {
    last_present_us_ = clock_.now_us();
    if (console.bells() != presented_bells_) {
        presented_bells_ = console.bells();
        screen_->bell();
    }
    if (console.version() == presented_version_) return;
    presented_version_ = console.version();
    screen_->present(console);
}

// A register access comes within the same platform call as the service before it (or in
// a handler that service ran), so on a real clock it takes that moment instead of paying
// for another reading of the host's clock; a virtual clock is read as it stands.

int Machine::uart_index(uint16_t port) const {
    if (port >= 0x400) return -1;
    int index = uart_at_[port >> 3];
    return index >= 0 && uarts_[static_cast<size_t>(index)] ? index : -1;
}

// The one interrupt funnel of a UART access: when its output changed, the IRQ line it
// shares is driven anew.
void Machine::uart_irq_changed(size_t index, bool before) {
    if (uarts_[index]->irq() != before) update_irq_lines();
}

uint8_t Machine::io_read(uint16_t port) {
    int index = uart_index(port);
    if (index >= 0) {
        Uart16550& u = *uarts_[static_cast<size_t>(index)];
        bool before = u.irq();
        uint8_t value = u.read(port & 7, now_us_);
        uart_irq_changed(static_cast<size_t>(index), before);
        return value;
    }
    if (port == pic::COMMAND_PORT || port == pic::DATA_PORT) return pic.read(port);
    return 0xFF;  // nothing answers: the bus floats high
}

void Machine::io_write(uint16_t port, uint8_t value) {
    int index = uart_index(port);
    if (index >= 0) {
        Uart16550& u = *uarts_[static_cast<size_t>(index)];
        bool before = u.irq();
        u.write(port & 7, value, now_us_);
        uart_irq_changed(static_cast<size_t>(index), before);
        return;
    }
    if (port == pic::COMMAND_PORT || port == pic::DATA_PORT) pic.write(port, value);
}

uint16_t Machine::read_word(uint32_t linear) const {
    if (linear >= BIOS_COM_TABLE && linear < BIOS_COM_TABLE + 8 && linear % 2 == 0) {
        size_t i = (linear - BIOS_COM_TABLE) / 2;
        return uarts_[i] ? COM_PORTS[i].base : 0;
    }
    if (linear == BIOS_TICK_WORD) return static_cast<uint16_t>(ticks_);
    return 0;
}

void* Machine::heap_alloc(int32_t size) {
    if (size < 0 || heap_used_ + size > heap_limit_) return nullptr;
    void* block = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (!block) return nullptr;
    heap_blocks[block] = size;
    heap_used_ += size;
    return block;
}

void Machine::heap_free(void* block) {
    auto it = heap_blocks.find(block);
    if (it == heap_blocks.end()) return;
    heap_used_ -= it->second;
    std::free(block);
    heap_blocks.erase(it);
}

}  // namespace platform
