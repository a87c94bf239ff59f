#include "pc/machine.h"

#include <algorithm>

namespace platform {

namespace {

constexpr uint32_t BIOS_COM_TABLE = 0x400;
constexpr uint32_t BIOS_TICK_WORD = 0x46C;

// What a PC's BIOS leaves on the serial IRQ vectors: acknowledge and return.
void bios_irq_handler() { Machine::current().io_write(pic::COMMAND_PORT, pic::EOI); }

}  // namespace

Machine::Machine(Clock& clock, const Schedule& schedule)
    : clock_(clock), pacer_(*this, clock, schedule) {
    for (int irq = 0; irq < 8; ++irq) {
        irq_lines_[static_cast<size_t>(irq)].connect(pic_, irq);
        vectors_[pic::VECTOR_BASE + irq] = bios_irq_handler;
    }
    current_ = this;
}

Machine::~Machine() {
    if (current_ == this) current_ = nullptr;
}

void Machine::wire_com(int port, SerialLine& line, uint32_t base_rate) {
    size_t i = static_cast<size_t>(port - 1);
    uarts_[i] = std::make_unique<Uart16550>(line, schedule().rx_timeout, base_rate);  // the chip it replaces lets go of the IRQ
    uarts_[i]->irq_pin().connect(irq_lines_[static_cast<size_t>(COM_PORTS[i].irq)]);
    uart_by_port_[COM_PORTS[i].base >> 3] = uarts_[i].get();
    line_waits_[i] = &line;
    line.follow(schedule());
    if (std::optional<LineParams> params = line.wired_params()) uarts_[i]->preset(*params);
}

bool Machine::service_devices(uint64_t now) {
    keyboard_.advance(now);
    // The program asks for keys far more often than anyone types: the source is looked at
    // when the last wait found it ready, or by time.
    if (key_source_ && pacer_.keys_due(now)) {
        key_source_->poll(keyboard_, now);
        pacer_.keys_looked(now, key_source_->next_event_us());
    }
    bool changed = false;
    for (auto& u : uarts_)
        if (u && u->service(now)) changed = true;
    if (pic_.pending() >= 0 && deliver_interrupts()) changed = true;
    // A FIFO its handler emptied is filled again while the line has more.
    for (int fill = 1; fill < schedule().fifo_fills; ++fill) {
        bool filled = false;
        for (auto& u : uarts_)
            if (u && u->wants_service() && u->service(now)) filled = true;
        if (!filled || pic_.pending() < 0 || !deliver_interrupts()) break;
    }
    return changed;
}

bool Machine::deliver_interrupts() {
    bool delivered = false;
    while (interrupts_enabled_ && !in_isr_) {
        int irq = pic_.pending();
        if (irq < 0) break;
        pic_.acknowledge(irq);
        isr_vector handler = vectors_[pic::VECTOR_BASE + irq];
        // The CPU clears IF on entry; IRET restores the flags the program had.
        in_isr_ = true;
        interrupts_enabled_ = false;
        pacer_.handler_ran();
        if (handler) handler();
        interrupts_enabled_ = true;
        in_isr_ = false;
        delivered = true;
    }
    return delivered;
}

void Machine::wait_for_event(uint64_t deadline_us) {
    uint64_t now = clock_.now_us();
    uint64_t next = std::min(deadline_us, keyboard_.next_event_us());
    wait_fds_.clear();
    for (size_t i = 0; i < uarts_.size(); ++i) {
        fd_slot_[i] = -1;
        if (!uarts_[i]) continue;
        LineWaits& waits = *line_waits_[i];
        waits.flush();
        short events = 0;
        int fd = waits.wait_fd(events);
        // Asked after the descriptor: a line that has none to wait on says when to look again.
        next = std::min({next, uarts_[i]->next_event_us(), waits.next_event_us(now)});
        if (fd < 0) continue;
        fd_slot_[i] = static_cast<int8_t>(wait_fds_.size());
        wait_fds_.push_back(WaitFd{fd, events});
    }
    fd_slot_[KEYS_SLOT] = -1;
    if (key_source_) {
        next = std::min(next, key_source_->next_event_us());
        int fd = key_source_->wait_fd(keyboard_);
        if (fd >= 0) {
            fd_slot_[KEYS_SLOT] = static_cast<int8_t>(wait_fds_.size());
            wait_fds_.push_back(WaitFd{fd, WAIT_READABLE});
        }
    }
    next = pacer_.before_wait(now, next);
    clock_.wait_until(next, wait_fds_);
    pacer_.read_clock();
    uint64_t woke_us = pacer_.now_us();
    for (size_t i = 0; i < uarts_.size(); ++i)
        if (fd_slot_[i] >= 0) line_waits_[i]->woke(wait_fds_[static_cast<size_t>(fd_slot_[i])].revents, woke_us);
    if (key_source_) {
        bool watched = fd_slot_[KEYS_SLOT] >= 0;
        if (key_source_->woke(watched && wait_fds_[static_cast<size_t>(fd_slot_[KEYS_SLOT])].revents != 0))
            pacer_.keys_ready();
        else if (watched)  // the wait has looked at the keys and found nothing: the next look by time can wait
            pacer_.keys_quiet(woke_us, key_source_->next_event_us());
    }
    pacer_.waited(now);
}

void Machine::delay_us(uint64_t us) {
    action_point();
    uint64_t end = clock_.now_us() + us;
    while (clock_.now_us() < end) wait_for_event(end);
}

bool Machine::screen_behind() const {
    return screen_ && (console_.version() != presented_version_ || console_.bells() != presented_bells_ ||
                       screen_->behind());
}

void Machine::present_screen() {
    if (console_.bells() != presented_bells_) {
        presented_bells_ = console_.bells();
        screen_->bell();
    }
    if (console_.version() == presented_version_ && !screen_->behind()) return;
    presented_version_ = console_.version();
    screen_->present(console_);
}

// A register access comes within the same platform call as the service before it (or in
// a handler that service ran), so on a real clock it takes that moment instead of paying
// for another reading of the host's clock; a virtual clock is read as it stands.

uint8_t Machine::io_read(uint16_t port) {
    if (Uart16550* u = uart_at(port)) return uart_read(*u, port & 7);
    if (port == pic::COMMAND_PORT || port == pic::DATA_PORT) return pic_.read(port);
    return 0xFF;  // nothing answers: the bus floats high
}

void Machine::io_write(uint16_t port, uint8_t value) {
    if (Uart16550* u = uart_at(port)) {
        u->write(port & 7, value, pacer_.now_us());
        if (u->wants_service()) pacer_.ask_service();
        return;
    }
    if (port == pic::COMMAND_PORT || port == pic::DATA_PORT) pic_.write(port, value);
}

void Machine::serviced_write(uint16_t port, uint8_t value) {
    action_point();
    io_write(port, value);
}

void Machine::clock_toward(uint32_t at) {
    for (size_t i = 0; i < uarts_.size(); ++i)
        if (uarts_[i] && line_waits_[i]->status_changes_unseen()) {
            pacer_.watch_clock();
            return;
        }
    pacer_.clock_toward(at);
}

uint16_t Machine::read_word(uint32_t linear) {
    if (linear == BIOS_TICK_WORD) return static_cast<uint16_t>(pacer_.word_ticks());  // the one read in every wait
    if (linear >= BIOS_COM_TABLE && linear < BIOS_COM_TABLE + 8 && linear % 2 == 0) {
        size_t i = (linear - BIOS_COM_TABLE) / 2;
        return uarts_[i] ? COM_PORTS[i].base : 0;
    }
    return 0;
}

}  // namespace platform
