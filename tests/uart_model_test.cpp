// The 16550 model and the 8259 at register level, driven directly: what the driver relies
// on and what a real chip does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/irq_pin.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "tests/support/test_line.h"

using namespace platform;
using namespace platform::uart;
using testing_support::TestLine;

namespace {

// A chip on a scripted line, with the register accesses a driver makes.
struct UartRig {
    TestLine line;
    Uart16550 chip{line};
    uint64_t t = 0;
    uint8_t rd(uint16_t reg) { return chip.read(reg, t); }
    void wr(uint16_t reg, uint8_t v) { chip.write(reg, v, t); }
    void set_speed(uint16_t divisor) {
        wr(LCR, LCR_DLAB | 0x03);
        wr(DLL, static_cast<uint8_t>(divisor));
        wr(DLM, static_cast<uint8_t>(divisor >> 8));
        wr(LCR, 0x03);
    }
};

struct UartFixture : ::testing::Test, UartRig {};

TEST_F(UartFixture, DivisorLatchAndFormatReachTheLine) {
    set_speed(12);
    EXPECT_EQ(line.params.speed, 9600);
    EXPECT_EQ(line.params.data_bits, 8);
    wr(LCR, 0x1E);  // 7 bits, even parity, 2 stop bits
    EXPECT_EQ(line.params.data_bits, 7);
    EXPECT_EQ(line.params.parity, Parity::EVEN);
    EXPECT_EQ(line.params.stop_bits, 2);
    wr(LCR, 0x1E | LCR_DLAB);
    EXPECT_EQ(rd(DLL), 12);
    EXPECT_EQ(rd(DLM), 0);
    EXPECT_EQ(chip.char_time_ns(), 11ull * 1'000'000'000 / 9600);
}

TEST_F(UartFixture, PresetFromAWiredDeviceIsNotEchoedToIt) {
    LineParams device{38400, 7, Parity::EVEN, 1};
    chip.preset(device);
    EXPECT_EQ(chip.params(), device);
    EXPECT_EQ(rd(LCR), 0x1A);
    EXPECT_EQ(line.params, LineParams{}) << "the device already is what it is";
    wr(LCR, 0x1A);
    EXPECT_EQ(line.params, LineParams{}) << "rewriting the same format tells nothing new";
    wr(LCR, 0x03);
    EXPECT_EQ(line.params.data_bits, 8);
}

TEST_F(UartFixture, ReceivedDataInterruptNeedsIerAndOut2) {
    line.deliver("x");
    chip.service(t);
    EXPECT_EQ(rd(LSR) & LSR_DR, LSR_DR);
    EXPECT_EQ(rd(IIR), IIR_NONE) << "IER off: nothing pending";
    wr(IER, IER_RDA);
    EXPECT_EQ(rd(IIR), IIR_RDA);
    EXPECT_FALSE(chip.irq()) << "OUT2 gates the output";
    wr(MCR, MCR_OUT2);
    EXPECT_TRUE(chip.irq());
    EXPECT_EQ(rd(RBR), 'x');
    EXPECT_FALSE(chip.irq());
    EXPECT_EQ(rd(LSR) & LSR_DR, 0);
    EXPECT_EQ(rd(RBR), 'x') << "an empty RBR reads the last byte again";
}

TEST_F(UartFixture, FifoTriggerLevelAndCharacterTimeout) {
    set_speed(12);
    wr(IER, IER_RDA);
    wr(FCR, 0xC1);  // FIFO on, trigger 14
    line.deliver("0123456789");
    chip.service(t);
    EXPECT_EQ(rd(IIR), IIR_FIFO | IIR_NONE) << "below the trigger, no time-out yet";
    EXPECT_EQ(chip.next_event_us(), (4 * chip.char_time_ns() + 999) / 1000) << "four characters, rounded up";
    t = chip.next_event_us();
    chip.service(t);
    EXPECT_EQ(rd(IIR), IIR_FIFO | IIR_CTI);
    for (char c : std::string("0123456789")) EXPECT_EQ(rd(RBR), c);
    EXPECT_EQ(rd(IIR), IIR_FIFO | IIR_NONE);

    line.deliver(std::string(20, 'a'));
    chip.service(t);
    EXPECT_EQ(rd(IIR), IIR_FIFO | IIR_RDA) << "16 held, trigger reached";
    EXPECT_EQ(line.queued(), 4u) << "the line keeps what the FIFO cannot take";
}

TEST_F(UartFixture, TransmitterHoldsAByteTheLineCannotTake) {
    wr(THR, 'a');
    EXPECT_EQ(line.sent_text(), "a");
    line.accepting = false;
    wr(THR, 'b');
    EXPECT_EQ(rd(LSR) & LSR_THRE, 0);
    line.accepting = true;
    chip.service(t);
    EXPECT_EQ(line.sent_text(), "ab");
    EXPECT_EQ(rd(LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);
}

TEST_F(UartFixture, ModemStatusDeltasClearOnRead) {
    line.modem = ModemStatus{true, true, true, true};
    chip.service(t);
    EXPECT_EQ(rd(MSR), MSR_CTS | MSR_DSR | MSR_RI | MSR_DCD | MSR_DCTS | MSR_DDSR | MSR_DDCD);
    EXPECT_EQ(rd(MSR), MSR_CTS | MSR_DSR | MSR_RI | MSR_DCD);
    line.modem.ri = false;
    line.modem.dcd = false;
    chip.service(t);
    EXPECT_EQ(rd(MSR), MSR_CTS | MSR_DSR | MSR_TERI | MSR_DDCD);
    wr(IER, IER_MSI);
    wr(MCR, MCR_OUT2 | MCR_DTR | MCR_RTS);
    EXPECT_TRUE(line.dtr && line.rts);
    EXPECT_FALSE(chip.irq()) << "deltas already read";
}

// IIR by the 16550's priority order: received data (at the trigger level, or any byte
// without the FIFO) and the FIFO's character time-out, then THR empty, then modem status.
// Receiver line status is left out: the model never sets an LSR error bit (no overrun, as
// its line keeps what the FIFO has no room for; no parity, framing or break, as the lines
// deliver clean bytes), so IER_RLS has nothing to enable and IIR never reads 0x06.
// Each row sets up its sources, then takes its steps: an access, then the pin as it stands
// and the IIR read that follows, which itself acknowledges THRE when it shows it.
TEST(UartIir, HighestEnabledSourceShowsAndReadsClearTheirOwn) {
    enum class Thr { IDLE, SENT, HELD };  // nothing written; a byte the line took; one it could not
    enum class Op {
        NONE,
        RBR,         // one byte read
        DRAIN,       // RBR read until LSR has no data
        MSR,         // read
        THR,         // a byte written, which the line takes
        THR_HELD,    // a byte written that the line cannot take
        RELEASE,     // the line takes the held byte at the next service
        IER_TOGGLE,  // IER written 0, then the row's value again
        TIMEOUT,     // service at the time the character time-out is due
    };
    struct Step {
        Op op;
        uint8_t iir;
        bool irq;
    };
    struct Row {
        const char* name;
        uint8_t fcr, ier;
        const char* rx;
        Thr thr;
        bool dcd_change;  // a delta in MSR
        std::vector<Step> steps;
    };
    constexpr uint8_t ALL = IER_RDA | IER_THRE | IER_MSI;
    constexpr uint8_t FIFO_4 = FCR_ENABLE | 0x40, FIFO_8 = FCR_ENABLE | 0x80, FIFO_14 = FCR_ENABLE | 0xC0;
    const Row rows[] = {
        {"received byte without FIFO", 0, IER_RDA, "x", Thr::IDLE, false,
         {{Op::NONE, IIR_RDA, true}, {Op::RBR, IIR_NONE, false}}},
        {"received data over THRE over modem status; IIR reads clear only THRE", 0, ALL, "x", Thr::IDLE, true,
         {{Op::NONE, IIR_RDA, true},
          {Op::NONE, IIR_RDA, true},
          {Op::RBR, IIR_THRE, true},
          {Op::NONE, IIR_MSI, true},
          {Op::NONE, IIR_MSI, true},
          {Op::MSR, IIR_NONE, false}}},
        {"IER off hides every source", 0, 0, "x", Thr::SENT, true, {{Op::NONE, IIR_NONE, false}}},
        {"received data disabled: THRE shows, its IIR read leaves nothing", 0, IER_THRE | IER_MSI, "x", Thr::SENT,
         false, {{Op::NONE, IIR_THRE, true}, {Op::NONE, IIR_NONE, false}}},
        {"THRE disabled: modem status shows, a THR write raises nothing", 0, IER_RDA | IER_MSI, "", Thr::SENT, true,
         {{Op::NONE, IIR_MSI, true}, {Op::MSR, IIR_NONE, false}, {Op::THR, IIR_NONE, false}}},
        {"modem status disabled; THRE waits for the held byte to leave", 0, IER_RDA | IER_THRE, "", Thr::HELD, true,
         {{Op::NONE, IIR_NONE, false}, {Op::RELEASE, IIR_THRE, true}, {Op::NONE, IIR_NONE, false}}},
        {"THRE acknowledged, then re-armed by a THR write", 0, IER_THRE, "", Thr::IDLE, false,
         {{Op::NONE, IIR_THRE, true},
          {Op::NONE, IIR_NONE, false},
          {Op::THR, IIR_THRE, true},
          {Op::NONE, IIR_NONE, false}}},
        {"THRE acknowledged, then re-armed by enabling it in IER again", 0, IER_THRE, "", Thr::IDLE, false,
         {{Op::NONE, IIR_THRE, true}, {Op::NONE, IIR_NONE, false}, {Op::IER_TOGGLE, IIR_THRE, true}}},
        {"THRE withdrawn by a THR write the line cannot take", 0, IER_THRE, "", Thr::IDLE, false,
         {{Op::THR_HELD, IIR_NONE, false}, {Op::RELEASE, IIR_THRE, true}}},
        {"FIFO at its trigger level, then below it until the time-out", FIFO_4, IER_RDA, "abcd", Thr::IDLE, false,
         {{Op::NONE, IIR_FIFO | IIR_RDA, true},
          {Op::RBR, IIR_FIFO | IIR_NONE, false},
          {Op::TIMEOUT, IIR_FIFO | IIR_CTI, true},
          {Op::DRAIN, IIR_FIFO | IIR_NONE, false}}},
        {"character time-out over THRE; its IIR read leaves THRE", FIFO_4, IER_RDA | IER_THRE, "ab", Thr::SENT, false,
         {{Op::TIMEOUT, IIR_FIFO | IIR_CTI, true},
          {Op::DRAIN, IIR_FIFO | IIR_THRE, true},
          {Op::NONE, IIR_FIFO | IIR_NONE, false}}},
        {"FIFO data over modem status", FIFO_8, IER_RDA | IER_MSI, "01234567", Thr::IDLE, true,
         {{Op::NONE, IIR_FIFO | IIR_RDA, true},
          {Op::DRAIN, IIR_FIFO | IIR_MSI, true},
          {Op::MSR, IIR_FIFO | IIR_NONE, false}}},
        {"character time-out disabled with received data", FIFO_14, IER_THRE | IER_MSI, "abc", Thr::HELD, false,
         {{Op::TIMEOUT, IIR_FIFO | IIR_NONE, false},
          {Op::RELEASE, IIR_FIFO | IIR_THRE, true},
          {Op::NONE, IIR_FIFO | IIR_NONE, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UartRig r;
        r.set_speed(12);
        r.wr(MCR, MCR_OUT2);
        r.chip.service(r.t);
        r.rd(MSR);  // the deltas of the line's first sampling
        r.wr(FCR, row.fcr);
        r.wr(IER, row.ier);
        if (row.thr == Thr::HELD) r.line.accepting = false;
        if (row.thr != Thr::IDLE) r.wr(THR, 't');
        r.line.deliver(row.rx);
        r.line.modem.dcd = row.dcd_change;
        r.chip.service(r.t);
        int n = 0;
        for (const Step& step : row.steps) {
            SCOPED_TRACE("step " + std::to_string(n++));
            switch (step.op) {
            case Op::NONE: break;
            case Op::RBR: r.rd(RBR); break;
            case Op::DRAIN:
                while (r.rd(LSR) & LSR_DR) r.rd(RBR);
                break;
            case Op::MSR: r.rd(MSR); break;
            case Op::THR: r.wr(THR, 't'); break;
            case Op::THR_HELD:
                r.line.accepting = false;
                r.wr(THR, 't');
                break;
            case Op::RELEASE:
                r.line.accepting = true;
                r.chip.service(r.t);
                break;
            case Op::IER_TOGGLE:
                r.wr(IER, 0);
                r.wr(IER, row.ier);
                break;
            case Op::TIMEOUT:
                ASSERT_NE(r.chip.next_event_us(), NEVER_US) << "no time-out to wait for";
                r.t = r.chip.next_event_us();
                r.chip.service(r.t);
                break;
            }
            EXPECT_EQ(r.chip.irq(), step.irq) << "interrupt pin";
            EXPECT_EQ(int{r.rd(IIR)}, int{step.iir}) << "IIR";
        }
    }
}

// The host's rule: a line that has handed over all it had is as good as silent.
TEST(UartRxTimeout, OnAHostLineFiresOnceTheLineIsDry) {
    TestLine line;
    Uart16550 chip{line, RxTimeout::WHEN_DRY};
    chip.write(IER, IER_RDA, 0);
    chip.write(FCR, 0xC1, 0);  // FIFO on, trigger 14
    line.deliver("0123456789");
    chip.service(0);
    EXPECT_EQ(chip.read(IIR, 0), IIR_FIFO | IIR_CTI) << "no character times to wait";
    EXPECT_EQ(chip.next_event_us(), NEVER_US);
    for (char c : std::string("0123456789")) EXPECT_EQ(chip.read(RBR, 0), c);
    line.deliver(std::string(20, 'a'));
    chip.service(0);
    EXPECT_EQ(chip.read(IIR, 0), IIR_FIFO | IIR_RDA) << "a full FIFO is not dry";
}

// Each chip drives its own pin; two pins on one input (COM1 and COM3 on IRQ 4) hold it high
// while either is high, and the 8259 latches the rising edge only.
TEST(IrqWiring, ChipsDriveTheirPinsAndShareAnInput) {
    Pic8259 pic;
    pic.write(pic::DATA_PORT, 0x00);
    IrqLine irq4;
    irq4.connect(pic, 4);
    TestLine line_a, line_b;
    Uart16550 a{line_a}, b{line_b};
    a.irq_pin().connect(irq4);
    b.irq_pin().connect(irq4);
    auto raise = [](Uart16550& chip) {
        chip.write(IER, IER_THRE, 0);  // THR is empty: THRE at once
        chip.write(MCR, MCR_OUT2, 0);
    };
    auto lower = [](Uart16550& chip) { chip.write(IER, 0, 0); };
    raise(a);
    EXPECT_TRUE(a.irq());
    EXPECT_EQ(pic.pending(), 4);
    pic.acknowledge(4);
    pic.write(pic::COMMAND_PORT, pic::EOI);
    raise(b);
    EXPECT_EQ(pic.pending(), -1) << "the input was already high: no edge";
    lower(a);
    EXPECT_FALSE(a.irq());
    EXPECT_TRUE(b.irq());
    raise(a);
    EXPECT_EQ(pic.pending(), -1) << "b held the input high";
    lower(a);
    lower(b);
    raise(a);
    EXPECT_EQ(pic.pending(), 4) << "both low, then a rising edge";
    {
        TestLine line_c;
        Uart16550 c{line_c};
        c.irq_pin().connect(irq4);
        raise(c);
    }
    pic.acknowledge(4);
    pic.write(pic::COMMAND_PORT, pic::EOI);
    lower(a);
    raise(b);
    EXPECT_EQ(pic.pending(), 4) << "a chip taken out let go of the input";
}

TEST(PicModel, EdgeTriggeredMaskedAndPrioritised) {
    Pic8259 pic;
    EXPECT_EQ(pic.read(pic::DATA_PORT), pic::BIOS_MASK);
    pic.set_input(3, true);
    EXPECT_EQ(pic.pending(), -1) << "IRQ 3 masked by the BIOS";
    pic.write(pic::DATA_PORT, pic::BIOS_MASK & 0xE7);
    EXPECT_EQ(pic.pending(), 3) << "the edge was latched while masked";
    pic.set_input(4, true);
    pic.acknowledge(3);
    EXPECT_EQ(pic.pending(), -1) << "IRQ 4 waits behind IRQ 3 in service";
    pic.write(pic::DATA_PORT, 0x00);
    pic.set_input(0, true);
    EXPECT_EQ(pic.pending(), 0) << "a higher level goes before the one in service";
    pic.acknowledge(0);
    pic.write(pic::COMMAND_PORT, pic::EOI);
    pic.write(pic::DATA_PORT, pic::BIOS_MASK & 0xE7);
    pic.write(pic::COMMAND_PORT, pic::EOI);
    EXPECT_EQ(pic.pending(), 4);
    pic.acknowledge(4);
    pic.write(pic::COMMAND_PORT, pic::EOI);
    pic.set_input(4, true);
    EXPECT_EQ(pic.pending(), -1) << "a level held high makes no new request";
    pic.set_input(4, false);
    pic.set_input(4, true);
    EXPECT_EQ(pic.pending(), 4);
}

}  // namespace
