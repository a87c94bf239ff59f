// The user's hand on the line, on the virtual clock: a BREAK of 250 ms through LCR, DTR and
// RTS toggled and pulsed through MCR with what each key says, the user's RTS beside the
// driver's throttle, and the pulses the host asks for at start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands.h"
#include "app/config.h"
#include "pc/keyboard.h"
#include "pc/uart.h"
#include "serial/com.h"
#include "tests/support/program_fixture.h"

using namespace testing_support;
namespace scan = platform::scan;
namespace uart = platform::uart;
using Control = TestLine::ControlChange;

namespace {

constexpr uint8_t COM2 = 1 << 1;
constexpr uint16_t BASE = 0x2F8;
constexpr uint8_t ALT_B = scan::ALT_LETTER['B' - 'A'], ALT_T = scan::ALT_LETTER['T' - 'A'];
constexpr uint8_t ALT_R = scan::ALT_LETTER['R' - 'A'], ALT_P = scan::ALT_LETTER['P' - 'A'];
constexpr uint8_t ALT_O = scan::ALT_LETTER['O' - 'A'];

struct Notice {
    uint64_t at_us;
    std::string text;
    bool operator==(const Notice&) const = default;
};

// The program on a console line (start-up sends nothing), its notices kept with their times.
class LineKeysTest : public ProgramTest {
protected:
    LineKeysTest() {
        host_options.direct_ports = COM2;
        machine.set_notice_sink([this](const std::string& text) { notices.push_back(Notice{now(), text}); });
    }
    // The changes of DTR and RTS from at_us on.
    std::vector<Control> controls_from(uint64_t at_us) const {
        std::vector<Control> changes;
        for (const Control& c : line.controls)
            if (c.at_us >= at_us) changes.push_back(c);
        return changes;
    }
    std::vector<Notice> notices;
};

class BreakKeyTest : public LineKeysTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BreakKeyTest, AltBHoldsABreakFor250MsAndSaysWhetherItWent) {
    line.carries_break = GetParam();
    machine.keyboard().press_extended(ALT_B, 1 * SEC);
    EXPECT_EQ(run_program().kind, Outcome::HALTED);
    EXPECT_EQ(line.breaks, (std::vector<TestLine::BreakChange>{{1 * SEC, true}, {1250 * MS, false}}));
    const char* said = GetParam() ? "BREAK sent" : "BREAK not sent: this line cannot carry one";
    EXPECT_EQ(notices, (std::vector<Notice>{{1250 * MS, said}}));
    EXPECT_EQ(machine.io_read(BASE + uart::LCR), 0x03) << "8N1 as it was, the break bit clear";
    EXPECT_TRUE(line.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(CarriedOrNot, BreakKeyTest, ::testing::Bool());

// Each key's change of MCR reaches the line at once; a held line stays low through the bytes
// typed after it, which the design's com_putc sends with DTR and RTS raised.
TEST_F(LineKeysTest, KeysToggleAndPulseDtrAndRts) {
    auto& keys = machine.keyboard();
    keys.press_extended(ALT_T, 1 * SEC);
    keys.press('x', 2 * SEC);
    keys.press_extended(ALT_R, 3 * SEC);
    keys.press('y', 4 * SEC);
    keys.press_extended(ALT_T, 5 * SEC);
    keys.press_extended(ALT_R, 6 * SEC);
    keys.press_extended(ALT_P, 7 * SEC);
    keys.press_extended(ALT_O, 8 * SEC);
    keys.press_extended(ALT_T, 9 * SEC);
    keys.press_extended(ALT_P, 10 * SEC);  // a pulse from low ends high
    EXPECT_EQ(run_program().kind, Outcome::HALTED);
    EXPECT_EQ(controls_from(1 * SEC), (std::vector<Control>{
                                          {1 * SEC, false, true},
                                          {3 * SEC, false, false},
                                          {5 * SEC, true, false},
                                          {6 * SEC, true, true},
                                          {7 * SEC, false, true},
                                          {7100 * MS, true, true},
                                          {8 * SEC, true, false},
                                          {8100 * MS, true, true},
                                          {9 * SEC, false, true},
                                          {10100 * MS, true, true},
                                      }));
    EXPECT_EQ(notices, (std::vector<Notice>{
                           {1 * SEC, "DTR low"},
                           {3 * SEC, "RTS low"},
                           {5 * SEC, "DTR high"},
                           {6 * SEC, "RTS high"},
                           {7100 * MS, "DTR pulsed 100 ms"},
                           {8100 * MS, "RTS pulsed 100 ms"},
                           {9 * SEC, "DTR low"},
                           {10100 * MS, "DTR pulsed 100 ms"},
                       }));
    EXPECT_EQ(line.sent_text(), "xy");
    EXPECT_EQ(machine.io_read(BASE + uart::MCR) & 0x0B, 0x0B);
}

// The pulses of --pulse, in order, once the port is set and before the modem hears anything.
TEST_F(LineKeysTest, StartPulsesPlayInOrderBeforeAnythingIsSent) {
    host_options.direct_ports = 0;
    host_options.pulses[0] = start_pulse{PULSE_DTR, 100};
    host_options.pulses[1] = start_pulse{PULSE_RTS, 50};
    host_options.pulses[2] = start_pulse{PULSE_DTR, 20};
    host_options.pulse_count = 3;
    EXPECT_EQ(run_program().kind, Outcome::HALTED);
    ASSERT_GE(line.controls.size(), 7u);
    uint64_t t0 = line.controls[1].at_us;  // the first is com_open's
    EXPECT_EQ(std::vector<Control>(line.controls.begin() + 1, line.controls.begin() + 7),
              (std::vector<Control>{
                  {t0, false, true},
                  {t0 + 100 * MS, true, true},
                  {t0 + 100 * MS, true, false},
                  {t0 + 150 * MS, true, true},
                  {t0 + 150 * MS, false, true},
                  {t0 + 170 * MS, true, true},
              }));
    ASSERT_FALSE(line.sent.empty());
    EXPECT_EQ(line.sent.front().at_us, t0 + 170 * MS) << "ATZ goes after the last pulse";
    EXPECT_EQ(line.sent_text().substr(0, 4), "ATZ\r");
    EXPECT_TRUE(notices.empty()) << "start-up pulses are the user's own order, not news";
}

// The driver alone: the user's RTS against the RTS throttle, which drops RTS at 90 per cent
// of the ring and raises it at 80.
class UserRtsTest : public MachineTest {
protected:
    void SetUp() override {
        com_open(2, 4096);
        com_set_rts_flow(1);
    }
    void fill_past_high() {
        line.deliver(std::string(3700, 'a'));
        settle();
        ASSERT_GE(com_rx_count(), 3686);
    }
    void drain_to_low() {
        while (com_rx_count() > 3276) com_getc();
    }
};

TEST_F(UserRtsTest, AUsersLowRtsHoldsThroughTheThrottlesReleaseAndEveryByte) {
    com_user_rts(0);
    EXPECT_FALSE(line.rts);
    fill_past_high();
    drain_to_low();
    EXPECT_FALSE(line.rts) << "the release leaves the user's RTS low";
    com_putc('k');
    EXPECT_FALSE(line.rts) << "com_putc raises DTR and RTS, not a held one";
    EXPECT_TRUE(line.dtr);
    EXPECT_EQ(com_get_rts(), 0);
    com_user_rts(1);
    EXPECT_TRUE(line.rts);
}

TEST_F(UserRtsTest, RaisedDuringTheThrottleItRisesWithTheRelease) {
    fill_past_high();
    EXPECT_FALSE(line.rts);
    toggle_rts();  // Alt-R: low, so it is raised
    EXPECT_EQ(machine.last_notice(), "RTS high once the receive buffer drains");
    EXPECT_FALSE(line.rts) << "the throttle still holds it";
    EXPECT_EQ(com_get_rts(), 0);
    drain_to_low();
    EXPECT_TRUE(line.rts);
}

TEST_F(UserRtsTest, AUsersLowDtrHoldsThroughEveryByteAndTheThrottle) {
    com_set_dtr_flow(1);
    com_user_dtr(0);
    com_putc('k');
    EXPECT_FALSE(line.dtr);
    fill_past_high();
    drain_to_low();
    EXPECT_FALSE(line.dtr);
    EXPECT_TRUE(line.rts) << "RTS is the throttle's to raise again";
    com_user_dtr(1);
    EXPECT_TRUE(line.dtr);
}

TEST_F(UserRtsTest, ReopeningEndsTheHolds) {
    com_user_rts(0);
    com_user_dtr(0);
    com_close();
    com_open(2, 4096);
    com_putc('k');
    EXPECT_TRUE(line.dtr && line.rts);
}

}  // namespace
