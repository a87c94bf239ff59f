// The serial driver on the emulated UART and 8259, through the real interrupt path.
#include <gtest/gtest.h>

#include "main/uart_clock.h"
#include "pc/uart.h"
#include "serial/com.h"
#include "tests/support/machine_fixture.h"

using namespace testing_support;
namespace uart = platform::uart;

namespace {

// Adds to the machine fixture one helper, which reads the modem control register of the port at
// 0x2F8 through the emulated I/O space, so a test sees what the chip holds and not what the driver
// remembers.
class DriverTest : public MachineTest {
protected:
    uint8_t mcr() { return machine.io_read(0x2F8 + uart::MCR); }
};

// Vector 0x0B and bit 3 of port 0x21 belong together: the first 8259 maps IRQ 3 to vector 8 + 3,
// and a clear mask bit lets the request through. Closing must undo both, put the earlier handler
// back and clear OUT2, which on a PC gates the UART's interrupt line.
TEST_F(DriverTest, OpenProgramsUartAndPicAndInstallsHandler) {
    auto bios_handler = machine.vector(0x0B);
    com_open(2, 4096);
    EXPECT_EQ(machine.vector(0x0B), &com_isr);
    EXPECT_EQ(mcr() & 0x0B, 0x0B);
    EXPECT_EQ(machine.io_read(0x2F8 + uart::IER), 0x01);
    EXPECT_EQ(machine.pic().read(0x21) & 0x08, 0);
    EXPECT_EQ(machine.io_read(0x2F8 + uart::IIR) & 0xC0, 0xC0) << "FIFO on at trigger 14";
    EXPECT_TRUE(line.dtr && line.rts);

    com_close();
    EXPECT_EQ(machine.vector(0x0B), bios_handler);
    EXPECT_EQ(machine.io_read(0x2F8 + uart::IER), 0x00);
    EXPECT_EQ(mcr() & (uart::MCR_OUT2 | uart::MCR_RTS), 0);
    EXPECT_TRUE(line.dtr) << "closing leaves DTR raised";
    EXPECT_EQ(machine.pic().read(0x21) & 0x08, 0x08);
    com_close();  // a second close does nothing
}

// The bytes pass from the line through the UART and com_isr into the ring, and settle() lets that
// finish before the ring is read. An empty ring makes com_getc return -1.
TEST_F(DriverTest, ReceivedBytesReachTheRingThroughTheInterrupt) {
    com_open(2, 4096);
    line.deliver("hello, world");
    settle();
    std::string got;
    while (com_ready()) got.push_back(static_cast<char>(com_getc()));
    EXPECT_EQ(got, "hello, world");
    EXPECT_EQ(com_getc(), -1);
}

// For a ring of 4096 the marks are 3686 and 3276, nine and eight tenths of the size rounded down.
// The gap between them keeps the throttle from switching at every byte.
TEST_F(DriverTest, ThrottleStartsAtHighWatermarkAndEndsAtLow) {
    com_open(2, 4096);
    com_set_rts_flow(1);
    com_set_dtr_flow(1);
    com_set_xoff_flow(1);
    // 3680 stays six below the high mark; the 16 bytes that follow carry the count across it.
    line.deliver(std::string(3680, 'a'));
    settle();
    EXPECT_EQ(com_rx_count(), 3680);
    EXPECT_TRUE(line.rts) << "below 3686 nothing is throttled";
    line.deliver(std::string(16, 'b'));
    settle();
    EXPECT_GE(com_rx_count(), 3686);
    EXPECT_FALSE(line.rts);
    EXPECT_FALSE(line.dtr);
    ASSERT_FALSE(line.sent.empty());
    EXPECT_EQ(line.sent.back().byte, 0x13) << "XOFF written at once";

    while (com_rx_count() > 3277) com_getc();
    EXPECT_FALSE(line.rts) << "still throttled above 3276";
    // The loop stopped at 3277, so this one read reaches 3276, and it must raise RTS and DTR and
    // send the XON.
    com_getc();
    EXPECT_EQ(com_rx_count(), 3276);
    EXPECT_TRUE(line.rts);
    EXPECT_TRUE(line.dtr);
    EXPECT_EQ(line.sent.back().byte, 0x11);
}

// 3700 bytes are past the high mark of 3686, yet with no flow switch set RTS stays up and no XOFF
// goes out.
TEST_F(DriverTest, SwitchesOffThrottleNothingButTheFlag) {
    com_open(2, 4096);
    line.deliver(std::string(3700, 'a'));
    settle();
    EXPECT_TRUE(line.rts);
    EXPECT_TRUE(line.sent.empty());
}

// A ring of 4096 holds 4095 bytes, and the newest byte is the one dropped and counted. The values
// repeat every 251 bytes, which does not divide 4096, so a byte stored in the wrong place after a
// wrap would show.
TEST_F(DriverTest, FullRingKeepsItsBytesAndDropsTheNext) {
    com_open(2, 4096);
    std::string data;
    for (int i = 0; i < 4096; ++i) data.push_back(static_cast<char>(i % 251));
    line.deliver(data);
    settle();
    EXPECT_EQ(com_rx_count(), 4095);
    EXPECT_EQ(com_rx_dropped(), 1u);
    for (int i = 0; i < 4095; ++i) ASSERT_EQ(com_getc(), i % 251) << i;
    EXPECT_EQ(com_getc(), -1);
}

// Capacity is one less than the size even at the smallest: a ring of 10 holds 9, and a ring of 1
// accepts nothing. Twenty bytes overfill each of them.
TEST_F(DriverTest, SmallRingWatermarks) {
    struct Case {
        int16_t size;
        uint16_t holds;
    };
    for (Case c : {Case{10, 9}, Case{2, 1}, Case{1, 0}}) {
        com_open(2, c.size);
        line.deliver(std::string(20, 'x'));
        settle();
        EXPECT_EQ(com_rx_count(), c.holds) << c.size;
        com_close();
    }
}

TEST_F(DriverTest, XonXoffTakenOutOfDataOnlyWhileSwitchIsOne) {
    com_open(2, 4096);
    // The literal is split because a hex escape takes in every hex digit that follows: "\x13b"
    // would be one escape and not XOFF and a 'b'.
    line.deliver("a\x13" "b\x11" "c");
    settle();
    EXPECT_EQ(com_rx_count(), 5) << "switch off: stored as data";
    com_flush();

    // Only 1 turns the switch on. With 1 the XOFF and the XON are removed and 3 of the 5 bytes
    // remain; with 2 all 5 are stored.
    for (int16_t value : {int16_t{1}, int16_t{2}}) {
        com_set_xon_flow(value);
        line.deliver("a\x13" "b\x11" "c");
        settle();
        EXPECT_EQ(com_rx_count(), value == 1 ? 3 : 5) << "switch " << value;
        com_flush();
    }
}

// com_putc has no result to report a time-out, so the empty line is the sign that 'A' was dropped.
// The later "B" alone shows that 'A' was not kept for a retry.
TEST_F(DriverTest, PutcGivesUpAfterEighteenTicksWithoutCts) {
    com_open(2, 4096);
    com_set_cts_flow(1);
    line.modem.cts = false;
    uint64_t start = now();
    com_putc('A');
    uint64_t ticks = platform::ticks_at(now()) - platform::ticks_at(start);
    EXPECT_GE(ticks, 17u);
    EXPECT_LE(ticks, 18u);
    EXPECT_TRUE(line.sent.empty());

    line.modem.cts = true;
    com_putc('B');
    EXPECT_EQ(line.sent_text(), "B");
}

// The XON comes five seconds after the XOFF, far beyond the 18 ticks, about one second, that a
// missing CTS is given: with a carrier an XOFF hold is not cut short by that budget.
TEST_F(DriverTest, PutcWaitsForXonWhileCarrierHolds) {
    com_open(2, 4096);
    com_set_xon_flow(1);
    line.modem.dcd = true;
    line.deliver("\x13", 0);
    line.deliver("\x11", 5 * SEC);
    settle();
    com_putc('A');
    ASSERT_EQ(line.sent.size(), 1u);
    EXPECT_GE(line.sent[0].at_us, 5 * SEC) << "held until XON";

    line.modem.dcd = false;
    line.deliver("\x13");
    settle();
    com_putc('B');
    EXPECT_EQ(line.sent_text(), "AB") << "without a carrier a hold is ignored";
}

// The 'd' after the XOFF releases the sender with no XON. The carrier has to be up here, since
// without it the hold would be ignored and the test would show nothing.
TEST_F(DriverTest, AnyStoredByteEndsAHold) {
    com_open(2, 4096);
    com_set_xon_flow(1);
    line.modem.dcd = true;
    line.deliver("\x13" "d");
    settle();
    com_putc('A');
    EXPECT_EQ(line.sent_text(), "A");
}

// The divisor is 115200 over the speed, rounded down, and reading back divides again. 110 gives
// 1047 and reads back as 110; 76800 gives 1 and so reads back as 115200. DLAB must be clear
// afterwards, or the data and interrupt enable registers would stay hidden behind the divisor
// latch.
TEST_F(DriverTest, SpeedTableThroughTheDivisorLatch) {
    com_open(2, 4096);
    struct Case {
        int32_t set;
        uint16_t divisor;
        int32_t read_back;
    };
    for (Case c : {Case{300, 384, 300}, Case{2400, 48, 2400}, Case{9600, 12, 9600}, Case{115200, 1, 115200},
                   Case{110, 1047, 110}, Case{76800, 1, 115200}}) {
        com_set_baud(c.set);
        EXPECT_EQ(com_get_baud(), c.read_back) << c.set;
        EXPECT_EQ(line.params.speed, static_cast<int32_t>(115200 / c.divisor)) << c.set;
        EXPECT_EQ(machine.io_read(0x2F8 + uart::LCR) & uart::LCR_DLAB, 0);
    }
    // The last case left divisor 1, which is why 115200 is still read here.
    com_set_baud(0);
    EXPECT_EQ(com_get_baud(), 115200) << "speed 0 leaves the divisor";
}

// A board with a faster clock: the driver learns its base when it opens the port, the divisor
// names the speed, and the FIFO's time-out comes after four characters at the real rate.
TEST_F(DriverTest, FasterBoardsNameTheirSpeedsAndKeepTheirCharacterTimes) {
    // The expected values follow from the base. Forty bits at 1500000 take 26.67 microseconds, so
    // 27; and 1000003 over 9600 gives divisor 104, which reads back as 9615.
    struct Case {
        int32_t speed;
        uint32_t base;
        uint16_t divisor;
        uint64_t timeout_us;  // four characters of ten bits, rounded up
        int32_t at_9600;      // what 9600 reads back as on that board
    };
    for (Case c : {Case{115200, 115200, 1, 348, 9600}, Case{921600, 921600, 1, 44, 9600},
                   Case{1500000, 72'000'000, 48, 27, 9600}, Case{3000000, 72'000'000, 24, 14, 9600},
                   Case{1000003, 1000003, 1, 40, 9615}}) {
        SCOPED_TRACE(c.speed);
        ASSERT_EQ(platform::uart_base_for(c.speed), c.base);
        // The board has to be wired before com_open, which takes the base from it.
        machine.wire_com(2, line, c.base);
        com_open(2, 4096);
        com_set_port(c.speed, 8, 0, 1);
        // The latch is read directly, so that a wrong divisor cannot be hidden by com_get_baud
        // making the same mistake. The 0x03 keeps the line at 8N1 meanwhile, and DLAB is cleared
        // again before the driver is used.
        machine.io_write(0x2F8 + uart::LCR, uart::LCR_DLAB | 0x03);
        EXPECT_EQ(machine.io_read(0x2F8 + uart::DLL) | machine.io_read(0x2F8 + uart::DLM) << 8, c.divisor);
        machine.io_write(0x2F8 + uart::LCR, 0x03);
        EXPECT_EQ(com_get_baud(), c.speed);
        EXPECT_EQ(line.params.speed, c.speed) << "the line runs at what the divisor makes";
        com_set_baud(9600);
        EXPECT_EQ(com_get_baud(), c.at_9600);
        // The time-out below is measured at the case's own speed, so 9600 must not stay set.
        com_set_baud(c.speed);

        // Three bytes, short of the trigger level: the handler sees them at the time-out.
        uint64_t sent = now();
        line.deliver("abc", sent);
        while (!com_ready()) port_in(0x2F8 + uart::LSR);
        EXPECT_EQ(now() - sent, c.timeout_us);
        while (com_ready()) com_getc();
        com_close();
    }
}

TEST_F(DriverTest, FormatSetAndRefused) {
    com_open(2, 4096);
    // 7 data bits are 0x02, two stop bits 0x04 and even parity 0x18, together 0x1E. Parity 1 is
    // even and 2 is odd.
    com_set_format(7, 1, 2);
    EXPECT_EQ(machine.io_read(0x2F8 + uart::LCR), 0x1E);
    EXPECT_EQ(com_get_data_bits(), 7);
    EXPECT_EQ(com_get_parity(), 1);
    EXPECT_EQ(com_get_stop_bits(), 2);
    com_set_format(8, 2, 1);
    EXPECT_EQ(com_get_parity(), 2);
    // Each row has one value out of range, and the whole call is refused: LCR keeps the 0x0B of 8
    // bits, odd parity, one stop bit.
    for (auto bad : {std::array<int16_t, 3>{8, 3, 1}, {4, 0, 1}, {9, 0, 1}, {8, 0, 0}, {8, 0, 3}, {8, -1, 1}}) {
        com_set_format(bad[0], bad[1], bad[2]);
        EXPECT_EQ(machine.io_read(0x2F8 + uart::LCR), 0x0B);
    }
    // A parity the driver has no number for reads back as -1, and com_set_format refuses -1, so
    // handing back what was read leaves the mark parity in place.
    machine.io_write(0x2F8 + uart::LCR, 0x2B);  // mark parity
    EXPECT_EQ(com_get_parity(), -1);
    com_set_format(8, com_get_parity(), 1);
    EXPECT_EQ(machine.io_read(0x2F8 + uart::LCR), 0x2B);
}

// Every value of LCR bits 3 to 5 (enable, even, stick): only three are a parity the driver knows.
TEST_F(DriverTest, ParityReadBackOfEveryParityField) {
    com_open(2, 4096);
    // The index is the three-bit field itself: 1 is enable alone, odd, and 3 is enable with even.
    // Field 2 has the even bit without enable and is reported as -1, not as no parity.
    const int16_t expected[8] = {0, 2, -1, 1, -1, -1, -1, -1};
    for (int field = 0; field < 8; ++field) {
        machine.io_write(0x2F8 + uart::LCR, static_cast<uint8_t>(0x03 | field << 3));
        EXPECT_EQ(com_get_parity(), expected[field]) << field;
    }
}

// Before com_open the call must not touch the line, whose speed is still 0.
TEST_F(DriverTest, SetPortOnlyWhileOpen) {
    com_set_port(9600, 8, 0, 1);
    EXPECT_EQ(line.params.speed, 0);
    com_open(2, 4096);
    com_set_port(9600, 8, 0, 1);
    EXPECT_EQ(line.params.speed, 9600);
    EXPECT_EQ(line.params.data_bits, 8);
}

TEST_F(DriverTest, SwitchValuesAreStoredAndOnlyOneIsOn) {
    com_open(2, 4096);
    com_set_rts_flow(2);
    EXPECT_EQ(com_get_rts_flow(), 2);
    line.deliver(std::string(3700, 'a'));
    settle();
    EXPECT_TRUE(line.rts) << "a switch set to 2 is off";
}

TEST_F(DriverTest, PortBaseComesFromTheBiosTable) {
    EXPECT_EQ(com_port_base(2), 0x2F8);
    EXPECT_EQ(com_port_base(1), 0) << "an unwired port is not listed";
}

// com_open reports failure by ending the program with status 1, which run() turns into an Outcome.
// Port 1 is a valid number but has no base, and gets the same message as 0 and 5.
TEST_F(DriverTest, FatalOpenFailures) {
    struct Case {
        int16_t port, size;
        const char* message;
    };
    for (Case c : {Case{0, 4096, "Invalid port number!"}, Case{5, 4096, "Invalid port number!"},
                   Case{1, 4096, "Invalid port number!"}, Case{2, -1, "Not enough memory for the buffer!"}}) {
        dos.clear_stdout();
        Outcome o = run([&] { com_open(c.port, c.size); });
        EXPECT_EQ(o.kind, Outcome::EXITED);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(dos.stdout_text(), std::string("Unable to open port: ") + c.message + "\n");
    }
    // This open succeeds only if the failed ones above left no port marked open.
    com_open(2, 4096);
    dos.clear_stdout();
    Outcome o = run([] { com_open(2, 4096); });
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(dos.stdout_text(), "Unable to open port: A port is already open!\n");
}

// A ring left behind by any of the thousand rounds would remain as a heap block.
TEST_F(DriverTest, ReopeningReleasesTheRing) {
    for (int i = 0; i < 1000; ++i) {
        com_open(2, 4096);
        com_close();
    }
    EXPECT_EQ(dos.heap_blocks(), 0u);
}

TEST_F(DriverTest, FlushEmptiesTheRing) {
    com_open(2, 4096);
    line.deliver("abc");
    settle();
    com_flush();
    EXPECT_EQ(com_ready(), 0);
    EXPECT_EQ(com_getc(), -1);
}

}  // namespace
