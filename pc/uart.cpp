#include "pc/uart.h"

#include <algorithm>
#include <cstring>

#include "pc/clock.h"

namespace platform {

using namespace uart;

void Uart16550::write(uint16_t offset, uint8_t value, uint64_t now_us) {
    bool dlab = lcr_ & LCR_DLAB;
    switch (offset) {
    case THR:
        if (dlab) {
            divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
            params_changed(now_us);
            return;  // the latch and the format are no interrupt source
        }
        write_thr(value, now_us);
        return;
    case IER:
        if (dlab) {
            divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
            params_changed(now_us);
            return;
        } else {
            // Enabling the THRE interrupt with THR empty raises it at once.
            if ((value & IER_THRE) && !(ier_ & IER_THRE) && tx_count_ == 0) thre_pending_ = true;
            ier_ = value & 0x0F;
        }
        break;
    case FCR:
        if ((value & FCR_ENABLE) != (fcr_ & FCR_ENABLE) || (value & FCR_CLEAR_RX)) {
            rx_count_ = 0;  // switching the FIFO on or off empties it
            emptied();
        }
        if ((value & FCR_CLEAR_TX) && tx_count_ > 0) {
            tx_count_ = 0;
            thre_pending_ = true;
        }
        // DMA mode (bit 3) has no DMA to drive.
        fcr_ = value & (FCR_ENABLE | FCR_TRIGGER);
        break;
    case LCR: {
        bool break_changed = ((value ^ lcr_) & LCR_BREAK) != 0;
        lcr_ = value;
        if (break_changed) {
            bool carried = line_.set_break(lcr_ & LCR_BREAK, now_us);
            if (lcr_ & LCR_BREAK) break_carried_ = carried;
        }
        params_changed(now_us);
        return;
    }
    case MCR: {
        bool lines_changed = ((value ^ mcr_) & (MCR_DTR | MCR_RTS)) != 0;
        // Loopback (bit 4) reads back but loops nothing: the driver never tests the chip
        // that way, and the line always stays connected.
        mcr_ = value & 0x1F;
        if (lines_changed) {
            line_.set_control(mcr_ & MCR_DTR, mcr_ & MCR_RTS, now_us);
            rx_dry_ = false;  // a line held back by RTS may have more now
        }
        break;
    }
    case SCR: scr_ = value; return;
    default: break;  // LSR and MSR are read-only
    }
    update_interrupt();
}

bool Uart16550::service(uint64_t now_us) {
    bool changed = sample_status(now_us);
    // The held bytes go as write_thr hands them over, a run at a time: the ring's end splits
    // them in two at most.
    size_t sent = 0;
    while (tx_count_ > 0) {
        auto run = static_cast<size_t>(std::min(tx_count_, FIFO_SIZE - tx_head_));
        size_t n = line_.send_some(tx_ + tx_head_, run, now_us);
        tx_head_ = static_cast<int>((static_cast<size_t>(tx_head_) + n) & (FIFO_SIZE - 1));
        tx_count_ -= static_cast<int>(n);
        sent += n;
        if (n < run) break;
    }
    if (sent > 0) {
        thre_pending_ = tx_count_ == 0;
        changed = true;
    }
    // Only what the FIFO has room for: the rest waits in the line, so no byte is overrun
    // as on the chip, where it would be lost and OE set.
    if (rx_count_ < capacity()) {
        // Straight into the FIFO, in the two runs its end makes at most.
        auto room = static_cast<size_t>(capacity() - rx_count_);
        size_t n = 0;
        while (n < room) {
            auto at = static_cast<size_t>((rx_head_ + rx_count_) & (FIFO_SIZE - 1));
            size_t run = std::min(room - n, FIFO_SIZE - at);
            size_t got = line_.receive_some(rx_ + at, run, now_us);
            if (got > 0 && receive_tap_) receive_tap_(rx_ + at, got);
            rx_count_ += static_cast<int>(got);
            n += got;
            if (got < run) break;
        }
        if (n > 0) {
            rx_last_us_ = now_us;
            // A byte coming in ends the time-out here, where the chip keeps it until RBR is
            // read; the driver reads until LSR has no data either way.
            cti_ = false;
            changed = true;
        }
    }
    rx_dry_ = rx_count_ < capacity();
    if (!cti_ && fifo_on() && rx_count_ > 0 && rx_count_ < trigger_level() && timeout_due(now_us)) {
        cti_ = true;
        changed = true;
    }
    if (changed) update_interrupt();
    return changed;
}

void Uart16550::update_interrupt() {
    iir_id_ = identify();
    irq_pin_.set((mcr_ & MCR_OUT2) && iir_id_ != IIR_NONE);
}

bool Uart16550::timeout_due(uint64_t now_us) const {
    // On a host line the chip's four character times would only hold back bytes the host
    // already has (RxTimeout).
    if (rx_timeout_ == RxTimeout::WHEN_DRY) return rx_dry_;
    return now_us - rx_last_us_ >= timeout_us();
}

uint64_t Uart16550::next_event_us() const {
    if (cti_ || !fifo_on() || rx_count_ == 0 || rx_count_ >= trigger_level() || rx_timeout_ == RxTimeout::WHEN_DRY)
        return NEVER_US;
    return rx_last_us_ + timeout_us();
}

// The modem lines are sampled at each service, not watched: the lines report levels, so
// a change undone between two services leaves no delta, where the chip would latch one.
bool Uart16550::sample_status(uint64_t now_us) {
    ModemStatus s = line_.status(now_us);
    uint8_t bits = static_cast<uint8_t>((s.cts ? MSR_CTS : 0) | (s.dsr ? MSR_DSR : 0) |
                                        (s.ri ? MSR_RI : 0) | (s.dcd ? MSR_DCD : 0));
    uint8_t old = msr_ & 0xF0;
    if (bits == old) return false;
    uint8_t delta = 0;
    if ((bits ^ old) & MSR_CTS) delta |= MSR_DCTS;
    if ((bits ^ old) & MSR_DSR) delta |= MSR_DDSR;
    if ((old & MSR_RI) && !(bits & MSR_RI)) delta |= MSR_TERI;  // trailing edge of a ring
    if ((bits ^ old) & MSR_DCD) delta |= MSR_DDCD;
    msr_ = static_cast<uint8_t>(bits | (msr_ & 0x0F) | delta);
    return true;
}

// Receiver line status, the chip's first priority, never arises: LSR has no error bits.
uint8_t Uart16550::identify() const {
    if (ier_ & IER_RDA) {
        bool level_reached = fifo_on() ? rx_count_ >= trigger_level() : rx_count_ > 0;
        if (level_reached) return IIR_RDA;
        if (cti_ && rx_count_ > 0) return IIR_CTI;
    }
    if ((ier_ & IER_THRE) && thre_pending_) return IIR_THRE;
    if ((ier_ & IER_MSI) && (msr_ & 0x0F)) return IIR_MSI;
    return IIR_NONE;
}

int Uart16550::trigger_level() const {
    static constexpr int LEVELS[4] = {1, 4, 8, 14};
    return LEVELS[fcr_ >> 6];
}

// As count pops, a run at a time: the bytes held, then the last one again for each read past them.
void Uart16550::read_rbr(uint8_t* out, size_t count, uint64_t now_us) {
    size_t held = std::min(count, static_cast<size_t>(rx_count_));
    for (size_t done = 0; done < held;) {
        size_t run = std::min(held - done, static_cast<size_t>(FIFO_SIZE - rx_head_));
        std::memcpy(out + done, rx_ + rx_head_, run);
        done += run;
        rx_head_ = static_cast<int>((static_cast<size_t>(rx_head_) + run) & (FIFO_SIZE - 1));
    }
    if (held > 0) {
        rx_count_ -= static_cast<int>(held);
        rx_last_us_ = now_us;
        last_rbr_ = out[held - 1];
        if (rx_count_ == 0) emptied();
    }
    for (size_t i = held; i < count; ++i) out[i] = last_rbr_;
    update_interrupt();
}

uint8_t Uart16550::pop_rx(uint64_t now_us) {
    if (rx_count_ == 0) return last_rbr_;  // an empty RBR reads the last byte again
    last_rbr_ = rx_[rx_head_];
    rx_head_ = (rx_head_ + 1) & (FIFO_SIZE - 1);
    --rx_count_;
    rx_last_us_ = now_us;
    // The chip ends the time-out at any read of RBR and times anew; here it lasts until the
    // FIFO is empty, which a driver that reads until LSR has no data never tells apart.
    if (rx_count_ == 0) emptied();
    return last_rbr_;
}

// An empty FIFO starts again at its first slot, so that the next fill from the line is one run.
void Uart16550::emptied() {
    rx_head_ = 0;
    cti_ = false;
}

void Uart16550::preset(const LineParams& p) {
    uint32_t divisor = 0;
    if (p.speed > 0 && static_cast<uint32_t>(p.speed) <= base_rate_) divisor = base_rate_ / static_cast<uint32_t>(p.speed);
    divisor_ = static_cast<uint16_t>(divisor);
    uint8_t lcr = static_cast<uint8_t>((p.data_bits - 5) & LCR_WLS);
    if (p.stop_bits == 2) lcr |= LCR_STB;
    switch (p.parity) {
    case Parity::NONE: break;
    case Parity::ODD: lcr |= LCR_PEN; break;
    case Parity::EVEN: lcr |= LCR_PEN | LCR_EPS; break;
    case Parity::MARK: lcr |= LCR_PEN | LCR_STICK; break;
    case Parity::SPACE: lcr |= LCR_PEN | LCR_STICK | LCR_EPS; break;
    }
    lcr_ = lcr;
    sent_params_ = params();
}

LineParams Uart16550::params() const {
    LineParams p;
    p.speed = divisor_ ? static_cast<int32_t>(base_rate_ / divisor_) : 0;
    p.data_bits = (lcr_ & LCR_WLS) + 5;
    p.stop_bits = (lcr_ & LCR_STB) ? 2 : 1;
    if (!(lcr_ & LCR_PEN))
        p.parity = Parity::NONE;
    else if (lcr_ & LCR_STICK)
        p.parity = (lcr_ & LCR_EPS) ? Parity::SPACE : Parity::MARK;
    else
        p.parity = (lcr_ & LCR_EPS) ? Parity::EVEN : Parity::ODD;
    return p;
}

uint64_t Uart16550::char_time_ns() const {
    LineParams p = params();
    uint64_t bits = 1 + static_cast<uint64_t>(p.data_bits) + (p.parity == Parity::NONE ? 0 : 1) +
                    static_cast<uint64_t>(p.stop_bits);
    uint64_t divisor = divisor_ ? divisor_ : 65536;  // a zero latch divides by 65536
    return bits * 1'000'000'000 * divisor / base_rate_;
}

uint64_t Uart16550::timeout_us() const { return (4 * char_time_ns() + 999) / 1000; }

void Uart16550::params_changed(uint64_t now_us) {
    if (lcr_ & LCR_DLAB) return;  // the divisor is complete once DLAB is cleared
    LineParams p = params();
    if (p == sent_params_) return;
    sent_params_ = p;
    line_.set_params(p, now_us);
}

}  // namespace platform
