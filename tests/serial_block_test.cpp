// The driver's block operations: com_write a FIFO-full at a time under flow control, with
// com_putc's time-out, and com_read taking runs from the ring and releasing the throttle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/clock.h"
#include "serial/com.h"
#include "tests/support/machine_fixture.h"

using namespace testing_support;

namespace {

using DriverBlockTest = MachineTest;

constexpr uint8_t XON = 0x11, XOFF = 0x13;

std::vector<uint8_t> numbered(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>('A' + i % 26);
    return bytes;
}

// A hold that comes while a FIFO-full is going out stops the next one: on the chip, as
// here, what is in the FIFO goes; with the FIFO off that is the byte just written.
TEST_F(DriverBlockTest, AHoldMidBlockStopsTheNextFifoFull) {
    enum class Hold { CTS_DROP, XOFF_SENT };
    struct Row {
        const char* what;
        Hold hold;
        int16_t fifo;        // com_set_fifo's level: 0 for off
        size_t before_hold;  // bytes sent before the hold ends
    };
    const std::vector<Row> rows = {
        {"CTS drops, FIFO on", Hold::CTS_DROP, 14, 32},
        {"CTS drops, FIFO off", Hold::CTS_DROP, 0, 20},
        {"an XOFF, FIFO on", Hold::XOFF_SENT, 1, 32},
        {"an XOFF, FIFO off", Hold::XOFF_SENT, 0, 20},
    };
    constexpr size_t HOLD_AT = 20, BLOCK = 100;
    constexpr uint64_t HOLD_ENDS = 5 * SEC;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        com_open(2, 4096);
        com_set_fifo(row.fifo);
        com_set_cts_flow(1);
        com_set_xon_flow(1);
        line.modem.dcd = true;
        line.clear_sent();
        uint64_t start = now();
        size_t count = 0;
        line.on_send = [&](uint8_t, uint64_t at_us) {
            if (++count != HOLD_AT) return;
            if (row.hold == Hold::CTS_DROP) {
                line.modem.cts = false;
            } else {
                line.deliver(std::string(1, static_cast<char>(XOFF)), at_us);
                line.deliver(std::string(1, static_cast<char>(XON)), at_us + HOLD_ENDS);
            }
        };
        std::vector<uint8_t> block = numbered(BLOCK);
        int16_t sent = com_write(block.data(), static_cast<int16_t>(BLOCK));
        line.on_send = nullptr;
        size_t before = 0;
        for (const TestLine::Sent& s : line.sent)
            if (s.at_us < start + HOLD_ENDS) ++before;
        EXPECT_EQ(before, row.before_hold) << "no more than a FIFO-full after the hold";
        if (row.hold == Hold::XOFF_SENT) {
            EXPECT_EQ(sent, static_cast<int16_t>(BLOCK)) << "an XOFF holds until the XON";
            EXPECT_EQ(line.sent_bytes(), block);
        } else {
            // Each FIFO-full left waits out its budget and is dropped, as com_putc's byte is.
            size_t fifo_fulls = row.fifo ? (BLOCK - row.before_hold + 15) / 16 : BLOCK - row.before_hold;
            EXPECT_EQ(sent, static_cast<int16_t>(row.before_hold));
            EXPECT_EQ(line.sent_bytes(), std::vector<uint8_t>(block.begin(), block.begin() + sent));
            uint64_t ticks = platform::ticks_at(now()) - platform::ticks_at(start);
            EXPECT_GE(ticks, 17 * fifo_fulls);
            EXPECT_LE(ticks, 18 * fifo_fulls);
            line.modem.cts = true;
        }
        com_close();
    }
}

// One FIFO-full that cannot go for want of CTS returns after 17 to 18 ticks, as com_putc does,
// and the next is sent once CTS is back.
TEST_F(DriverBlockTest, WriteTimesOutAsPutcDoes) {
    com_open(2, 4096);
    com_set_cts_flow(1);
    line.modem.cts = false;
    const uint8_t bytes[] = {'a', 'b', 'c'};
    for (auto send : {+[](const uint8_t* b) { com_putc(b[0]); },
                      +[](const uint8_t* b) { EXPECT_EQ(com_write(b, 3), 0); }}) {
        uint64_t start = now();
        send(bytes);
        uint64_t ticks = platform::ticks_at(now()) - platform::ticks_at(start);
        EXPECT_GE(ticks, 17u);
        EXPECT_LE(ticks, 18u);
    }
    EXPECT_TRUE(line.sent.empty());
    line.modem.cts = true;
    EXPECT_EQ(com_write(bytes, 3), 3);
    EXPECT_EQ(com_write(bytes, 0), 0);
    EXPECT_EQ(line.sent_text(), "abc");
}

// The wait for THRE ends when the line takes the bytes, which ends the machine's wait by
// itself: it sleeps through the ticks to the budget's end, and still times out after 17 to
// 18 ticks. The wait for CTS, which the machine sees only when it looks, wakes at each tick.
TEST_F(DriverBlockTest, AWaitForTheLineSleepsThroughTheTicks) {
    com_open(2, 4096);
    com_set_fifo(14);
    com_set_cts_flow(1);
    struct Row {
        const char* what;
        bool line_full, cts;
        int16_t bytes, sent;  // a FIFO-full more than goes
        int most_waits, fewest_waits;
    };
    const Row rows[] = {
        {"the line takes nothing", true, true, 32, 16, 4, 1},
        {"CTS is low", false, false, 16, 0, 40, 17},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        line.accepting = !row.line_full;
        line.modem.cts = row.cts;
        line.waits = 0;
        uint64_t start = now();
        const std::vector<uint8_t> block = numbered(static_cast<size_t>(row.bytes));
        EXPECT_EQ(com_write(block.data(), row.bytes), row.sent);
        uint64_t ticks = platform::ticks_at(now()) - platform::ticks_at(start);
        EXPECT_GE(ticks, 17u);
        EXPECT_LE(ticks, 18u);
        EXPECT_LE(line.waits, row.most_waits);
        EXPECT_GE(line.waits, row.fewest_waits);
        line.accepting = true;
        line.modem.cts = true;
        settle();
    }
    com_close();
}

// Runs across the ring's end, in order; the throttle ends as com_getc ends it.
TEST_F(DriverBlockTest, ReadTakesRunsAcrossTheWrapAndReleasesTheThrottle) {
    com_open(2, 16);
    line.deliver("0123456789");
    settle();
    uint8_t got[32] = {};
    EXPECT_EQ(com_read(got, 6), 6);
    EXPECT_EQ(std::string(got, got + 6), "012345");
    line.deliver("abcdefghij");
    settle();
    EXPECT_EQ(com_read(got, 0), 0);
    EXPECT_EQ(com_read(got, 32), 14);
    EXPECT_EQ(std::string(got, got + 14), "6789abcdefghij");
    EXPECT_EQ(com_read(got, 32), 0);
    com_close();

    com_open(2, 4096);
    com_set_rts_flow(1);
    com_set_xoff_flow(1);
    line.deliver(std::string(3700, 'a'));
    settle();
    ASSERT_FALSE(line.rts);
    std::vector<uint8_t> run(4096);
    EXPECT_EQ(com_read(run.data(), 3700 - 3277), 3700 - 3277);
    EXPECT_FALSE(line.rts) << "still throttled above 3276";
    EXPECT_EQ(com_read(run.data(), 1), 1);
    EXPECT_TRUE(line.rts);
    EXPECT_EQ(line.sent.back().byte, XON);
    EXPECT_EQ(com_read(run.data(), 4096), 3276);
}

// The handler takes the trigger's bytes in one string IN and the rest as LSR shows them:
// every byte in order, whatever the trigger and however the bytes come, XON and XOFF taken
// out while the switch is on.
TEST_F(DriverBlockTest, TheHandlerDrainsEveryTriggerLevel) {
    std::string data;
    for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7 % 256));
    std::string without_xon_xoff;
    for (char c : data)
        if (c != static_cast<char>(XON) && c != static_cast<char>(XOFF)) without_xon_xoff.push_back(c);
    for (int16_t xon_flow : {int16_t{0}, int16_t{1}}) {
        for (int16_t level : {int16_t{0}, int16_t{1}, int16_t{4}, int16_t{8}, int16_t{14}}) {
            SCOPED_TRACE(std::to_string(level) + (xon_flow ? " with XON/XOFF" : ""));
            com_open(2, 4096);
            com_set_fifo(level);
            com_set_xon_flow(xon_flow);
            line.deliver(data.substr(0, 3));
            line.deliver(data.substr(3), now() + SEC);  // after a time-out
            const std::string& want = xon_flow ? without_xon_xoff : data;
            std::string got;
            uint8_t buffer[64];
            ASSERT_EQ(run([&] {
                          while (got.size() < want.size()) {
                              int16_t n = com_read(buffer, 64);
                              got.append(buffer, buffer + n);
                              if (n == 0) port_in(0x2F8 + 5);
                          }
                      }).kind,
                      Outcome::RETURNED);
            EXPECT_EQ(got, want);
            com_close();
        }
    }
}

}  // namespace
