// An 8250/16550 UART at register level: divisor latch, IER, IIR with the 16550's priority
// order, FCR with a 16-byte receive FIFO and its trigger levels and character time-out,
// LCR, MCR with OUT2 gating the interrupt output, LSR and MSR with delta bits. It reaches
// the outside only through its Line and its interrupt pin, the way a chip reaches the world
// through its pins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "pc/irq_pin.h"
#include "pc/line.h"

namespace platform {

namespace uart {
// Register offsets from the base.
constexpr uint16_t RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2;
constexpr uint16_t LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7;

// IER_RLS is kept in IER but enables nothing: no receiver line status ever arises (LSR).
constexpr uint8_t IER_RDA = 0x01, IER_THRE = 0x02, IER_RLS = 0x04, IER_MSI = 0x08;
// IIR: bit 0 set means nothing pending; bits 6-7 set while the FIFO is on.
constexpr uint8_t IIR_NONE = 0x01, IIR_MSI = 0x00, IIR_THRE = 0x02, IIR_RDA = 0x04;
constexpr uint8_t IIR_CTI = 0x0C, IIR_FIFO = 0xC0;
constexpr uint8_t FCR_ENABLE = 0x01, FCR_CLEAR_RX = 0x02, FCR_CLEAR_TX = 0x04, FCR_TRIGGER = 0xC0;
constexpr uint8_t LCR_WLS = 0x03, LCR_STB = 0x04, LCR_PEN = 0x08, LCR_EPS = 0x10;
constexpr uint8_t LCR_STICK = 0x20, LCR_BREAK = 0x40, LCR_DLAB = 0x80;  // LCR_BREAK: Set Break
constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08;
constexpr uint8_t LSR_DR = 0x01, LSR_THRE = 0x20, LSR_TEMT = 0x40;
constexpr uint8_t MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_TERI = 0x04, MSR_DDCD = 0x08;
constexpr uint8_t MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80;
// The rate a divisor of 1 gives: the input clock / 16. A PC's UART runs on 1.8432 MHz; a
// board made for faster lines has a faster crystal (or a prescaler), and its driver is told
// the base it was built with.
constexpr uint32_t CLOCK_DIVIDEND = 115200;  // 1.8432 MHz / 16
constexpr int FIFO_SIZE = 16;
}  // namespace uart

// When the receive FIFO's character time-out fires: after four character times with data
// waiting and nothing moving, as on the chip, for a peer that delivers at the character
// rate; or as soon as the line has nothing more, for a host line that hands over what the
// host has already buffered (a line gone dry is as good as silent).
enum class RxTimeout { CHARACTER_TIMES, WHEN_DRY };

class Uart16550 {
public:
    explicit Uart16550(Line& line, RxTimeout rx_timeout = RxTimeout::CHARACTER_TIMES,
                       uint32_t base_rate = uart::CLOCK_DIVIDEND)
        : line_(line), rx_timeout_(rx_timeout), base_rate_(base_rate ? base_rate : uart::CLOCK_DIVIDEND) {}

    // The divisor latch and format as the BIOS leaves them for a device already set up,
    // without telling the line what it already is.
    void preset(const LineParams& params);
    uint8_t read(uint16_t offset, uint64_t now_us);
    void write(uint16_t offset, uint8_t value, uint64_t now_us);
    // Registers only the program sets (IER, LCR, MCR, SCR, the divisor latch) read the same
    // whatever the line does; writing one the value it holds changes nothing.
    bool read_is_quiet(uint16_t offset) const {
        constexpr unsigned QUIET = 1u << uart::IER | 1u << uart::LCR | 1u << uart::MCR | 1u << uart::SCR;
        return ((QUIET >> offset) & 1) || (offset == uart::DLL && (lcr_ & uart::LCR_DLAB));
    }
    // What one of those reads gives.
    uint8_t quiet_read(uint16_t offset) const {
        bool dlab = lcr_ & uart::LCR_DLAB;
        switch (offset) {
        case uart::DLL: return static_cast<uint8_t>(divisor_ & 0xFF);
        case uart::IER: return dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
        case uart::LCR: return lcr_;
        case uart::MCR: return mcr_;
        default: return scr_;
        }
    }
    bool write_is_quiet(uint16_t offset, uint8_t value) const {
        switch (offset) {
        case uart::MCR: return (value & 0x1F) == mcr_;
        case uart::LCR: return value == lcr_;
        case uart::SCR: return value == scr_;
        default: return false;
        }
    }
    // The data register, RBR and THR: offset 0 with DLAB off.
    bool is_data(uint16_t offset) const { return offset == uart::THR && !(lcr_ & uart::LCR_DLAB); }
    // A write of THR that the chip passes to the line at once: THR empty, DLAB off.
    bool thr_is_empty(uint16_t offset) const { return is_data(offset) && tx_count_ == 0; }
    // A byte written to THR (DLAB off): to the line when it can take it, else held.
    void write_thr(uint8_t value, uint64_t now_us) { write_thr(&value, 1, now_us); }
    // count bytes written to THR one after another (a string OUT), as count single writes.
    void write_thr(const uint8_t* data, size_t count, uint64_t now_us);
    // count reads of RBR (a string IN), as count single reads; DLAB off.
    void read_rbr(uint8_t* out, size_t count, uint64_t now_us);
    // The receive FIFO has room while the line had more at the last service: the bytes are
    // worth fetching at once, which a dry line's are not.
    bool wants_service() const { return !rx_dry_ && rx_count_ < capacity(); }
    // Moves bytes between the line and the chip and samples the modem lines.
    // Returns true when anything changed.
    bool service(uint64_t now_us);
    // The interrupt output: an interrupt pending and OUT2 on. The board connects it.
    IrqPin& irq_pin() { return irq_pin_; }
    bool irq() const { return irq_pin_.level(); }
    uint64_t next_event_us() const;
    LineParams params() const;
    // The input clock / 16, what the divisor divides.
    uint32_t base_rate() const { return base_rate_; }
    // One character's time at the divisor and format, in nanoseconds: at 3 Mbit/s a
    // microsecond is a third of one.
    uint64_t char_time_ns() const;
    Line& line() { return line_; }
    // Whether the line carried the last break begun (LCR_BREAK set).
    bool break_carried() const { return break_carried_; }
    // Sees every byte the chip takes from its line, as it takes it: the host's hex view.
    void set_receive_tap(std::function<void(const uint8_t*, size_t)> tap) { receive_tap_ = std::move(tap); }

private:
    uint8_t identify() const;  // the IIR interrupt id, by the 16550's priority order
    // Every access that can change an interrupt source ends here: IIR and the output anew.
    void update_interrupt();
    bool fifo_on() const { return fcr_ & uart::FCR_ENABLE; }
    int capacity() const { return fifo_on() ? uart::FIFO_SIZE : 1; }  // of either FIFO
    void hold_tx(uint8_t value);
    int trigger_level() const;
    uint8_t pop_rx(uint64_t now_us);
    void emptied();
    void params_changed(uint64_t now_us);
    bool sample_status(uint64_t now_us);
    bool timeout_due(uint64_t now_us) const;
    uint64_t timeout_us() const;  // four character times, rounded up

    Line& line_;
    std::function<void(const uint8_t*, size_t)> receive_tap_;
    const RxTimeout rx_timeout_;
    const uint32_t base_rate_;
    IrqPin irq_pin_;
    uint8_t rx_[uart::FIFO_SIZE] = {};
    int rx_head_ = 0, rx_count_ = 0;  // FIFO_SIZE is a power of two
    uint8_t last_rbr_ = 0;            // what RBR reads again while the FIFO is empty
    uint64_t rx_last_us_ = 0;  // last time a byte went into or out of the receive FIFO
    bool rx_dry_ = false;      // the line had nothing more at the last service
    bool cti_ = false;         // character time-out indication
    // Bytes written that the line could not take yet: THR, or the transmit FIFO when it is on.
    uint8_t tx_[uart::FIFO_SIZE] = {};
    int tx_head_ = 0, tx_count_ = 0;
    bool thre_pending_ = false;
    uint8_t ier_ = 0, fcr_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0;
    uint8_t msr_ = 0;  // status bits 4-7 and deltas 0-3
    uint16_t divisor_ = 0;
    uint8_t iir_id_ = uart::IIR_NONE;
    LineParams sent_params_{};
    bool break_carried_ = false;
};

// Inline, as the reads below: a byte sent is a THR write. While nothing is held a line that
// can take the bytes gets them as they are written; the rest wait in order for the service.
inline void Uart16550::write_thr(const uint8_t* data, size_t count, uint64_t now_us) {
    if (count == 0) return;
    size_t i = tx_count_ == 0 ? line_.send_some(data, count, now_us) : 0;
    thre_pending_ = i == count;
    for (; i < count; ++i) hold_tx(data[i]);
    if (ier_ & uart::IER_THRE) update_interrupt();  // THRE is no interrupt source while it is not enabled
}

inline void Uart16550::hold_tx(uint8_t value) {
    // A real 8250 overwrites an unsent THR, and a full transmit FIFO loses what comes after
    // its last byte; here the last byte held is overwritten in both.
    if (tx_count_ == capacity()) {
        tx_[(tx_head_ + tx_count_ - 1) & (uart::FIFO_SIZE - 1)] = value;
        return;
    }
    tx_[(tx_head_ + tx_count_++) & (uart::FIFO_SIZE - 1)] = value;
}

// A read that takes an interrupt source away (received data, THRE, the deltas) ends in
// update_interrupt; any other leaves IIR as it stands. Inline: the status and data reads
// are the program's busiest calls.
inline uint8_t Uart16550::read(uint16_t offset, uint64_t now_us) {
    switch (offset) {
    case uart::RBR: {
        if (lcr_ & uart::LCR_DLAB) break;
        uint8_t byte = pop_rx(now_us);
        update_interrupt();
        return byte;
    }
    case uart::IIR: {
        uint8_t id = iir_id_;
        // Reading IIR while it shows THRE acknowledges that source (16550 datasheet).
        if (id == uart::IIR_THRE) {
            thre_pending_ = false;
            update_interrupt();
        }
        return static_cast<uint8_t>(id | (fifo_on() ? uart::IIR_FIFO : 0));
    }
    case uart::LSR: {
        // No error bit, so no receiver line status interrupt: no overrun, as the line keeps
        // what the FIFO has no room for; no parity, framing or break, as lines deliver bytes,
        // not the bits they came in. THRE and TEMT go together: the line takes a byte whole,
        // with no shift register left to empty, and THRE waits for the whole transmit FIFO.
        uint8_t lsr = 0;
        if (rx_count_ > 0) lsr |= uart::LSR_DR;
        if (tx_count_ == 0) lsr |= uart::LSR_THRE | uart::LSR_TEMT;
        return lsr;
    }
    case uart::MSR: {
        uint8_t msr = msr_;
        if (msr & 0x0F) {
            msr_ &= 0xF0;  // reading clears the delta bits
            update_interrupt();
        }
        return msr;
    }
    default: break;
    }
    return quiet_read(offset);  // a register only the program sets
}

}  // namespace platform
