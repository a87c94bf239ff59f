// String IN and OUT (port_insb, port_outsb) against the same accesses made one at a time: two
// UARTs set up alike, one driven each way, end up alike, whatever the register and its state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/pc.h"
#include "pc/uart.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/test_line.h"

using namespace testing_support;
namespace uart = platform::uart;

namespace {

constexpr uint16_t COM1 = 0x3F8, COM2 = 0x2F8;

class StringIoTest : public MachineTest {
protected:
    StringIoTest() { machine.wire_com(1, twin); }
    TestLine twin;
};

struct Row {
    const char* what;
    uint8_t fcr, lcr;
    std::string received;  // at most a FIFO-full: nothing arrives within one instruction
    bool accepting;        // whether the line takes what is sent
    bool out;              // OUTSB rather than INSB
    uint16_t reg;
    size_t count;
};

// What a UART and its line show after the accesses: the bytes read, what reached the line
// (once it takes everything again), the status, the interrupt and the registers it keeps.
std::string state(uint16_t base, TestLine& line, const std::vector<uint8_t>& read) {
    std::string s = "read";
    for (uint8_t b : read) s += " " + std::to_string(b);
    auto in = [&](uint16_t reg) { return std::to_string(port_in(static_cast<uint16_t>(base + reg))); };
    s += " | LSR " + in(uart::LSR) + " IIR " + in(uart::IIR) + " SCR " + in(uart::SCR) + " LCR " + in(uart::LCR);
    port_out(static_cast<uint16_t>(base + uart::LCR), 0x83);
    s += " latch " + in(uart::DLL) + "," + in(uart::DLM);
    port_out(static_cast<uint16_t>(base + uart::LCR), 0x03);
    line.accepting = true;
    port_in(static_cast<uint16_t>(base + uart::LSR));  // a service: what was held goes
    return s + " | sent " + line.sent_text();
}

TEST_F(StringIoTest, StringAccessesHaveTheEffectOfSingleOnes) {
    const std::string sixteen = "0123456789abcdef";
    const std::string twenty = sixteen + "WXYZ";
    const std::vector<Row> rows = {
        {"a FIFO-full of data", 0xC1, 0x03, sixteen, true, false, uart::RBR, 16},
        {"more reads than data", 0xC1, 0x03, "abc", true, false, uart::RBR, 5},
        {"data with the FIFO off", 0x00, 0x03, "xy", true, false, uart::RBR, 1},
        {"no access", 0xC1, 0x03, "abc", false, false, uart::RBR, 0},
        {"the latch through DLAB, read", 0xC1, 0x83, "", true, false, uart::DLL, 3},
        {"the latch through DLAB, written", 0xC1, 0x83, "", true, true, uart::DLL, 2},
        {"status reads", 0xC1, 0x03, "q", true, false, uart::LSR, 3},
        {"modem status reads", 0xC1, 0x03, "", true, false, uart::MSR, 2},
        {"the scratch register", 0xC1, 0x03, "", true, true, uart::SCR, 4},
        {"a FIFO-full to a line that takes it", 0xC1, 0x03, "", true, true, uart::THR, 16},
        {"to a line that holds them", 0xC1, 0x03, "", false, true, uart::THR, 16},
        {"past the transmit FIFO", 0xC1, 0x03, "", false, true, uart::THR, 20},
        {"to a held THR with the FIFO off", 0x00, 0x03, "", false, true, uart::THR, 3},
        {"more than a FIFO-full to a line that takes it", 0x00, 0x03, "", true, true, uart::THR, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> out_bytes(twenty.begin(), twenty.end());
        std::string results[2];
        int n = 0;
        for (auto [base, l] : {std::pair<uint16_t, TestLine*>{COM1, &twin}, {COM2, &line}}) {
            l->clear_sent();
            l->accepting = true;
            port_out(static_cast<uint16_t>(base + uart::IER), 0);
            port_out(static_cast<uint16_t>(base + uart::FCR), static_cast<uint8_t>(row.fcr | uart::FCR_CLEAR_RX));
            port_out(static_cast<uint16_t>(base + uart::LCR), row.lcr);
            port_out(static_cast<uint16_t>(base + uart::SCR), 0);
            port_in(static_cast<uint16_t>(base + uart::MSR));
            l->deliver(row.received);
            port_in(static_cast<uint16_t>(base + uart::LSR));  // a service: into the FIFO
            l->accepting = row.accepting;
            auto port = static_cast<uint16_t>(base + row.reg);
            std::vector<uint8_t> read(row.out ? 0 : row.count);
            if (base == COM1) {
                if (row.out)
                    port_outsb(port, out_bytes.data(), row.count);
                else
                    port_insb(port, read.data(), row.count);
            } else {
                for (size_t i = 0; i < row.count; ++i) {
                    if (row.out)
                        port_out(port, out_bytes[i]);
                    else
                        read[i] = port_in(port);
                }
            }
            port_out(static_cast<uint16_t>(base + uart::LCR), 0x03);
            results[n++] = state(base, *l, read);
        }
        EXPECT_EQ(results[0], results[1]);
    }
}

// A port no device answers floats high for every read; a write reaches what answers there.
TEST_F(StringIoTest, OtherPortsTakeTheBytesOneByOne) {
    uint8_t read[3] = {};
    port_insb(0x378, read, sizeof read);
    EXPECT_EQ(std::vector<uint8_t>(read, read + 3), std::vector<uint8_t>(3, 0xFF));
    const uint8_t masks[] = {0xFF, 0x00, 0xE7};
    port_outsb(0x21, masks, sizeof masks);
    EXPECT_EQ(port_in(0x21), 0xE7) << "the 8259's mask holds the last byte";
}

}  // namespace
