#include "serial/com.h"

#include <algorithm>
#include <cstring>

#include "pc/pc.h"

namespace {

// UART registers, offsets from the base, and the bits the driver uses.
constexpr uint16_t RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2;
constexpr uint16_t LCR = 3, MCR = 4, LSR = 5, MSR = 6;
constexpr uint8_t IER_RDA = 0x01;
constexpr uint8_t FCR_ENABLE = 0x01;
constexpr uint8_t FCR_TRIGGER_4 = 0x40, FCR_TRIGGER_8 = 0x80, FCR_TRIGGER_14 = 0xC0;  // receive trigger, bits 6 and 7
constexpr uint8_t LCR_WLS = 0x03, LCR_STB = 0x04, LCR_PEN = 0x08, LCR_EPS = 0x10, LCR_STICK = 0x20;
constexpr uint8_t LCR_BREAK = 0x40, LCR_DLAB = 0x80;  // LCR_BREAK: Set Break
constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT2 = 0x08;
constexpr uint8_t LSR_DR = 0x01, LSR_THRE = 0x20;
constexpr uint8_t MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_DCD = 0x80;
constexpr uint8_t IIR_ID_MASK = 0x07, IIR_RECEIVE = 0x04;
constexpr uint8_t IIR_TIMEOUT = 0x08;  // with IIR_RECEIVE: the character time-out, not the trigger
constexpr int16_t FIFO_DEPTH = 16;

// The 8259: COM1 and COM3 interrupt on IRQ 4, COM2 and COM4 on IRQ 3.
constexpr uint16_t PIC_COMMAND = 0x20, PIC_MASK = 0x21;
constexpr uint8_t PIC_EOI = 0x20;
constexpr int16_t IRQ3_VECTOR = 0x0B, IRQ4_VECTOR = 0x0C;
constexpr uint8_t PIC_IRQ3 = 0x08, PIC_IRQ4 = 0x10;  // their bits in the mask register

constexpr uint8_t XON = 0x11, XOFF = 0x13;
constexpr int32_t STANDARD_DIVIDEND = 115200;  // a PC's 1.8432 MHz crystal / 16
constexpr int16_t PUTC_TICK_BUDGET = 18;

struct port_entry {
    uint16_t base;
    int16_t vector;
};
constexpr port_entry PORT_TABLE[4] = {
    {0x3F8, IRQ4_VECTOR}, {0x2F8, IRQ3_VECTOR}, {0x3E8, IRQ4_VECTOR}, {0x2E8, IRQ3_VECTOR}};

// Driver state. The ring indexes, the throttle flag and the transmit hold are shared
// with the interrupt handler, one 16-bit word each.
volatile uint16_t rx_out = 0;
volatile uint16_t rx_in = 0;
int16_t rx_size = 0;
uint8_t* rx_buf = nullptr;
volatile int16_t rx_throttled = 0;
int16_t rts_flow = 0;
int16_t dtr_flow = 0;
int16_t xoff_flow = 0;
int16_t cts_flow = 0;
int16_t dsr_flow = 0;
int16_t xon_flow = 0;
volatile int16_t tx_held = 0;
int16_t rx_low = 0;
int16_t rx_high = 0;
uint16_t port_base = 0;
int16_t port_open = 0;
isr_vector old_vector = nullptr;
int16_t port_vector = 0;
uint32_t rx_dropped = 0;
// What com_set_fifo programmed: the bytes a received-data interrupt guarantees in the FIFO,
// and how many bytes one THRE lets the driver write.
int16_t rx_trigger = 1;
int16_t tx_fifo = 1;
// What the divisor divides: the board's base rate, learnt when the port is opened, as a DOS
// driver is told the base of a board with a faster crystal. A PC's own is 115200.
int32_t divisor_dividend = STANDARD_DIVIDEND;
// The user holds DTR or RTS low (com_user_dtr, com_user_rts).
int16_t dtr_held = 0;
int16_t rts_held = 0;

void fatal(const char* reason) {
    sys_stdout("Unable to open port: ");
    sys_stdout(reason);
    sys_stdout("\n");
    sys_exit(1);
}

uint8_t uart_in(uint16_t reg) { return port_in(static_cast<uint16_t>(port_base + reg)); }
void uart_out(uint16_t reg, int value) {
    port_out(static_cast<uint16_t>(port_base + reg), static_cast<uint8_t>(value));
}

// What com_putc raises before every byte: DTR and RTS, unless the user holds them low.
uint8_t raised_lines() {
    return static_cast<uint8_t>(MCR_OUT2 | (dtr_held ? 0 : MCR_DTR) | (rts_held ? 0 : MCR_RTS));
}

uint8_t irq_bit() { return port_vector == IRQ3_VECTOR ? PIC_IRQ3 : PIC_IRQ4; }

// One tick of com_putc's budget spent each time the timer word changes; true when none is left.
bool tick_spent(uint16_t now, uint16_t& last_tick, int16_t& budget) {
    if (now == last_tick) return false;
    last_tick = now;
    return --budget == 0;
}

// The waits before a byte or a FIFO-full goes to THR, sharing one budget of ticks; false
// once it is spent. A modem line's change is seen only when the machine looks, at a tick;
// THRE comes back when the line takes the bytes, which ends the machine's wait by itself,
// so that wait reads the word as one that counts toward a budget.
bool ready_to_send() {
    uint16_t last_tick = timer_ticks();
    int16_t budget = PUTC_TICK_BUDGET;
    uart_out(MCR, uart_in(MCR) | raised_lines());
    if (cts_flow == 1)
        while (!(uart_in(MSR) & MSR_CTS))
            if (tick_spent(timer_ticks(), last_tick, budget)) return false;
    if (dsr_flow == 1)
        while (!(uart_in(MSR) & MSR_DSR))
            if (tick_spent(timer_ticks(), last_tick, budget)) return false;
    if (xon_flow == 1)
        while (tx_held == 1 && (uart_in(MSR) & MSR_DCD)) {
        }
    while (!(uart_in(LSR) & LSR_THRE))
        if (tick_spent(timer_ticks_toward(budget), last_tick, budget)) return false;
    return true;
}

// Data bytes the handler took from the FIFO: each ends a hold; a full ring keeps what it
// holds, and what does not fit is dropped and counted.
void store_received(const uint8_t* bytes, size_t count) {
    if (count == 0) return;
    tx_held = 0;
    auto room = static_cast<size_t>(rx_size - 1 - com_rx_count());
    size_t keep = std::min(count, room);
    rx_dropped += static_cast<uint32_t>(count - keep);
    for (size_t done = 0; done < keep;) {
        size_t run = std::min(keep - done, static_cast<size_t>(rx_size - rx_in));
        std::memcpy(rx_buf + rx_in, bytes + done, run);
        done += run;
        uint16_t next = static_cast<uint16_t>(rx_in + run);
        rx_in = next == static_cast<uint16_t>(rx_size) ? 0 : next;
    }
}

// Bytes the handler took from the FIFO, XON and XOFF taken out when the switch says so.
void take_received(const uint8_t* bytes, size_t count) {
    if (xon_flow != 1) {
        store_received(bytes, count);
        return;
    }
    for (size_t i = 0; i < count;) {
        if (bytes[i] == XOFF || bytes[i] == XON) {
            tx_held = bytes[i] == XOFF ? 1 : 0;
            ++i;
            continue;
        }
        // The run of data up to the next XON or XOFF: a FIFO-full at the most.
        size_t data = i;
        while (i < count && bytes[i] != XOFF && bytes[i] != XON) ++i;
        store_received(bytes + data, i - data);
    }
}

// After bytes are taken from the ring: the throttle ends once it holds rx_low or fewer.
void release_throttle() {
    if (rx_throttled == 1 && com_rx_count() <= static_cast<uint16_t>(rx_low)) {
        rx_throttled = 0;
        if (rts_flow == 1 && !rts_held) uart_out(MCR, uart_in(MCR) | MCR_RTS);
        if (dtr_flow == 1 && !dtr_held) uart_out(MCR, uart_in(MCR) | MCR_DTR);
        if (xoff_flow == 1) {
            irq_disable();
            uart_out(THR, XON);
            irq_enable();
        }
    }
}

}  // namespace

uint16_t peek_word(uint16_t segment, uint16_t offset) { return mem_read_word(segment, offset); }

uint16_t com_port_base(int16_t port) {
    return peek_word(0x0000, static_cast<uint16_t>(0x0400 + 2 * (port - 1)));
}

void com_open(int16_t port, int16_t size) {
    if (port_open) fatal("A port is already open!");
    if (port < 1 || port > 4 || com_port_base(port) == 0) fatal("Invalid port number!");
    rx_size = size;
    // A ring needs at least one byte of storage for its indexes to stay inside it.
    rx_buf = size >= 1 ? static_cast<uint8_t*>(heap_alloc(int32_t{size})) : nullptr;
    if (!rx_buf) fatal("Not enough memory for the buffer!");
    rx_high = static_cast<int16_t>(int32_t{size} * 90 / 100);
    rx_low = static_cast<int16_t>(int32_t{size} * 80 / 100);
    rx_throttled = 0;
    port_base = PORT_TABLE[port - 1].base;
    port_vector = PORT_TABLE[port - 1].vector;
    int32_t base_rate = uart_base_rate(port_base);
    divisor_dividend = base_rate > 0 ? base_rate : STANDARD_DIVIDEND;

    // Until com_set_fifo programs it the FIFO may be off: one byte an interrupt, one a THRE.
    rx_trigger = 1;
    tx_fifo = 1;
    irq_disable();
    old_vector = sys_get_vector(port_vector);
    sys_set_vector(port_vector, com_isr);
    rx_in = 0;
    rx_out = 0;
    uart_out(MCR, uart_in(MCR) | MCR_DTR | MCR_RTS | MCR_OUT2);
    uart_out(IER, IER_RDA);
    port_out(PIC_MASK, static_cast<uint8_t>(port_in(PIC_MASK) & ~irq_bit()));
    irq_enable();

    com_set_fifo(14);
    com_set_cts_flow(0);
    com_set_dsr_flow(0);
    com_set_xon_flow(0);
    com_set_rts_flow(0);
    com_set_dtr_flow(0);
    com_set_xoff_flow(0);
    dtr_held = 0;
    rts_held = 0;
    port_open = 1;
}

void com_close() {
    if (!port_open) return;
    port_open = 0;
    irq_disable();
    port_out(PIC_MASK, static_cast<uint8_t>(port_in(PIC_MASK) | irq_bit()));
    uart_out(IER, 0x00);
    uart_out(MCR, uart_in(MCR) & ~MCR_OUT2);
    sys_set_vector(port_vector, old_vector);
    irq_enable();
    uart_out(MCR, uart_in(MCR) & ~MCR_RTS);
    // The ring is released here so that re-opening never grows memory; an emptied ring
    // keeps com_getc and com_ready away from the released storage.
    heap_free(rx_buf);
    rx_buf = nullptr;
    rx_in = 0;
    rx_out = 0;
}

void com_isr() {
    uint8_t iir = uart_in(IIR);
    if ((iir & IIR_ID_MASK) == IIR_RECEIVE) {
        // At the trigger level the FIFO holds at least that many bytes, taken in one string IN;
        // after a time-out only LSR says how many there are.
        // The bytes go to the ring together, a FIFO-full at a time.
        uint8_t burst[FIFO_DEPTH];
        auto got = static_cast<size_t>((iir & IIR_TIMEOUT) ? 1 : rx_trigger);
        port_insb(static_cast<uint16_t>(port_base + RBR), burst, got);
        while (uart_in(LSR) & LSR_DR) {
            if (got == sizeof burst) {
                take_received(burst, got);
                got = 0;
            }
            burst[got++] = uart_in(RBR);
        }
        take_received(burst, got);

        if (rx_throttled != 1 && com_rx_count() >= static_cast<uint16_t>(rx_high)) {
            rx_throttled = 1;
            if (rts_flow == 1) uart_out(MCR, uart_in(MCR) & ~MCR_RTS);
            if (dtr_flow == 1) uart_out(MCR, uart_in(MCR) & ~MCR_DTR);
            if (xoff_flow == 1) uart_out(THR, XOFF);
        }
    }
    port_out(PIC_COMMAND, PIC_EOI);
}

int16_t com_getc() {
    if (rx_out == rx_in) return -1;
    uint8_t c = rx_buf[rx_out];
    uint16_t next = static_cast<uint16_t>(rx_out + 1);
    rx_out = next == static_cast<uint16_t>(rx_size) ? 0 : next;
    release_throttle();
    return c;
}

int16_t com_read(uint8_t* buffer, int16_t max) {
    int16_t got = 0;
    while (got < max && rx_out != rx_in) {
        uint16_t in = rx_in, out = rx_out;
        // The bytes up to rx_in, or to the ring's end when it has wrapped.
        uint16_t end = in > out ? in : static_cast<uint16_t>(rx_size);
        auto run = static_cast<uint16_t>(std::min<int32_t>(end - out, max - got));
        std::memcpy(buffer + got, rx_buf + out, run);
        got = static_cast<int16_t>(got + run);
        uint16_t next = static_cast<uint16_t>(out + run);
        rx_out = next == static_cast<uint16_t>(rx_size) ? 0 : next;
    }
    if (got > 0) release_throttle();
    return got;
}

void com_putc(int16_t byte) {
    if (!ready_to_send()) return;
    irq_disable();
    uart_out(THR, static_cast<uint8_t>(byte));
    irq_enable();
}

int16_t com_write(const uint8_t* buffer, int16_t count) {
    int16_t sent = 0;
    for (int16_t at = 0; at < count; at = static_cast<int16_t>(at + tx_fifo)) {
        auto n = static_cast<int16_t>(std::min<int32_t>(tx_fifo, count - at));
        if (!ready_to_send()) continue;
        irq_disable();
        port_outsb(static_cast<uint16_t>(port_base + THR), buffer + at, static_cast<size_t>(n));
        irq_enable();
        sent = static_cast<int16_t>(sent + n);
    }
    return sent;
}

int16_t com_ready() { return rx_out != rx_in ? 1 : 0; }

uint16_t com_rx_count() {
    uint16_t in = rx_in, out = rx_out;
    return in >= out ? static_cast<uint16_t>(in - out) : static_cast<uint16_t>(rx_size - out + in);
}

int16_t com_peek(uint16_t offset) {
    if (offset >= com_rx_count()) return -1;
    uint32_t at = static_cast<uint32_t>(rx_out) + offset;
    return rx_buf[at % static_cast<uint32_t>(rx_size)];
}

uint32_t com_rx_dropped() { return rx_dropped; }

void com_flush() {
    irq_disable();
    rx_in = 0;
    rx_out = 0;
    irq_enable();
}

int16_t com_carrier() { return (uart_in(MSR) & MSR_DCD) ? 1 : 0; }

void com_set_dtr(int16_t flag) {
    uint8_t mcr = uart_in(MCR);
    uart_out(MCR, flag ? (mcr | MCR_DTR) : (mcr & ~MCR_DTR));
}

void com_set_baud(int32_t speed) {
    if (speed == 0) return;
    uint16_t divisor = static_cast<uint16_t>(divisor_dividend / speed);
    irq_disable();
    uint8_t lcr = uart_in(LCR);
    uart_out(LCR, lcr | LCR_DLAB);
    uart_out(DLL, static_cast<uint8_t>(divisor & 0xFF));
    uart_out(DLM, static_cast<uint8_t>(divisor >> 8));
    uart_out(LCR, lcr);
    irq_enable();
}

// A latch of 0 (never programmed, or set above the base rate) has no speed: 0 is reported.
int32_t com_get_baud() {
    irq_disable();
    uint8_t lcr = uart_in(LCR);
    uart_out(LCR, lcr | LCR_DLAB);
    uint8_t high = uart_in(DLM);
    uint8_t low = uart_in(DLL);
    uart_out(LCR, lcr);
    irq_enable();
    uint16_t divisor = static_cast<uint16_t>((high << 8) | low);
    return divisor ? divisor_dividend / divisor : 0;
}

void com_set_format(int16_t data_bits, int16_t parity, int16_t stop_bits) {
    if (parity < 0 || parity > 2 || data_bits < 5 || data_bits > 8 || stop_bits < 1 || stop_bits > 2)
        return;
    uint8_t lcr = static_cast<uint8_t>(data_bits - 5);
    if (stop_bits == 2) lcr |= LCR_STB;
    if (parity == 1) lcr |= LCR_PEN | LCR_EPS;
    if (parity == 2) lcr |= LCR_PEN;
    irq_disable();
    uart_out(LCR, lcr);
    irq_enable();
}

int16_t com_get_data_bits() { return static_cast<int16_t>((uart_in(LCR) & LCR_WLS) + 5); }

int16_t com_get_stop_bits() { return (uart_in(LCR) & LCR_STB) ? 2 : 1; }

// Stick parity, or even parity selected without parity enabled, is none of the three: -1.
int16_t com_get_parity() {
    switch (uart_in(LCR) & (LCR_PEN | LCR_EPS | LCR_STICK)) {
    case 0: return 0;
    case LCR_PEN | LCR_EPS: return 1;
    case LCR_PEN: return 2;
    default: return -1;
    }
}

void com_set_port(int32_t speed, int16_t data_bits, int16_t parity, int16_t stop_bits) {
    if (!port_open) return;
    com_set_baud(speed);
    com_set_format(data_bits, parity, stop_bits);
}

void com_set_fifo(int16_t level) {
    uint8_t fcr = 0x00;
    switch (level) {
    case 1: fcr = FCR_ENABLE; break;
    case 4: fcr = FCR_ENABLE | FCR_TRIGGER_4; break;
    case 8: fcr = FCR_ENABLE | FCR_TRIGGER_8; break;
    case 14: fcr = FCR_ENABLE | FCR_TRIGGER_14; break;
    default: break;
    }
    uart_out(FCR, fcr);
    // Only now: an interrupt taken in the write's call still found the FIFO as it was.
    rx_trigger = level == 4 || level == 8 || level == 14 ? level : 1;
    tx_fifo = fcr & FCR_ENABLE ? FIFO_DEPTH : 1;
}

void com_set_cts_flow(int16_t value) { cts_flow = value; }
int16_t com_get_cts_flow() { return cts_flow; }
void com_set_dsr_flow(int16_t value) { dsr_flow = value; }
int16_t com_get_dsr_flow() { return dsr_flow; }
void com_set_xon_flow(int16_t value) {
    xon_flow = value;
    tx_held = 0;
}
int16_t com_get_xon_flow() { return xon_flow; }
void com_set_rts_flow(int16_t value) { rts_flow = value; }
int16_t com_get_rts_flow() { return rts_flow; }
void com_set_dtr_flow(int16_t value) { dtr_flow = value; }
int16_t com_get_dtr_flow() { return dtr_flow; }
void com_set_xoff_flow(int16_t value) { xoff_flow = value; }
int16_t com_get_xoff_flow() { return xoff_flow; }

int16_t com_send_break(int16_t ms) {
    irq_disable();
    uart_out(LCR, uart_in(LCR) | LCR_BREAK);
    irq_enable();
    delay_ms(ms > 0 ? static_cast<unsigned>(ms) : 0);
    irq_disable();
    uart_out(LCR, uart_in(LCR) & ~LCR_BREAK);
    irq_enable();
    return port_break_carried(port_base) ? 1 : 0;
}

void com_user_dtr(int16_t flag) {
    dtr_held = flag ? 0 : 1;
    if (flag && dtr_flow == 1 && rx_throttled == 1) return;  // the release raises it
    com_set_dtr(flag);
}

void com_user_rts(int16_t flag) {
    rts_held = flag ? 0 : 1;
    if (flag && rts_flow == 1 && rx_throttled == 1) return;  // the release raises it
    uint8_t mcr = uart_in(MCR);
    uart_out(MCR, flag ? (mcr | MCR_RTS) : (mcr & ~MCR_RTS));
}

int16_t com_get_dtr() { return (uart_in(MCR) & MCR_DTR) ? 1 : 0; }
int16_t com_get_rts() { return (uart_in(MCR) & MCR_RTS) ? 1 : 0; }
