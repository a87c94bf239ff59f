// The host's opt-in additions to start-up and exit: a direct connection (a console line, no
// modem) and a speed for this run given on the command line; and the mark of a running command
// the host's key options go by. The program as designed, with none of them, is the start-up
// and main loop tests' business.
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
using platform::LineParams;
using platform::Parity;

namespace {

constexpr uint8_t COM1 = 1 << 0, COM2 = 1 << 1;

// The banner alone: a console has no modem to initialise.
const std::string DIRECT_STARTUP_SCREEN =
    "Morvex v1.0\n"
    "Serial terminal with XMODEM and YMODEM file transfers\n";

std::string settings(int32_t speed) {
    std::string bytes = {'\x02', '\x00'};
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((static_cast<uint32_t>(speed) >> (8 * i)) & 0xFF));
    bytes += std::string("\x01\x00\x00\x00", 4);
    auto field = [](const std::string& text, size_t width) { return text + std::string(width - text.size(), '\0'); };
    return bytes + field("ATS0=0V1X4^M", 81) + field("~~~+++~~~ATH0^M", 41) + field("ATDT", 41);
}

class DirectLineTest : public ProgramTest {
protected:
    // The port was left at 9600 7E1 by whoever used it before.
    void leave_port_at_9600_7e1() {
        constexpr uint16_t BASE = 0x2F8;
        machine.io_write(BASE + uart::LCR, uart::LCR_DLAB);
        machine.io_write(BASE + uart::DLL, 12);
        machine.io_write(BASE + uart::DLM, 0);
        machine.io_write(BASE + uart::LCR, 0x1A);
    }
};

// Without a carrier or with one (a three-wire line reads as always up), start-up sets the
// line, turns the flow switches on, speaks of no modem, sends nothing and starts the main loop
// at once.
class DirectStartUpTest : public DirectLineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DirectStartUpTest, SetsTheLineAndSendsNothing) {
    leave_port_at_9600_7e1();
    line.modem.dcd = GetParam();
    host_options.direct_ports = COM2;
    machine.keyboard().press('!', 0);
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::HALTED) << o.why;
    EXPECT_EQ(sent_from(0), (std::vector<Timed>{{0, '!'}})) << "no modem command and no pause";
    EXPECT_EQ(screen_text(), DIRECT_STARTUP_SCREEN) << "no \"Initializing Modem\" nor \"Already connected\"";
    EXPECT_EQ(line.params, (LineParams{2400, 8, Parity::NONE, 1}));
    EXPECT_EQ(com_get_cts_flow(), 1);
    EXPECT_EQ(com_get_xon_flow(), 1);
    EXPECT_EQ(com_get_rts_flow(), 1);
    EXPECT_EQ(com_get_xoff_flow(), 1);
}

INSTANTIATE_TEST_SUITE_P(Carrier, DirectStartUpTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Up" : "Down"; });

// Alt-X with the line up leaves at once: no offer to hang up, nothing sent, DTR left raised.
TEST_F(DirectLineTest, AltXLeavesAtOnceWithTheLineUp) {
    line.modem.dcd = true;
    host_options.direct_ports = COM2;
    machine.keyboard().press_extended(scan::ALT_X, 100 * MS);
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::EXITED);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(now(), 100 * MS);
    EXPECT_EQ(screen_text(), DIRECT_STARTUP_SCREEN) << "nothing asked";
    EXPECT_TRUE(sent_from(0).empty());
    EXPECT_EQ(port_object, nullptr);
    EXPECT_TRUE(line.dtr);
}

// Another port's being direct changes nothing on this one: the modem is prepared as designed.
TEST_F(DirectLineTest, AnotherPortsSwitchLeavesThisOneAsDesigned) {
    host_options.direct_ports = COM1;
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::HALTED) << o.why;
    EXPECT_EQ(screen_text(), STARTUP_SCREEN);
    EXPECT_EQ(line.sent_text(), "ATZ\rATS0=0V1X4\r");
}

// This run's speed is on the line and in config, as if typed in the menu; the file keeps its own.
TEST_F(DirectLineTest, ThisRunsSpeedLeavesTheFileAlone) {
    write_file("MORVEX.CFG", settings(9600));
    host_options.speed = 115200;
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::HALTED) << o.why;
    EXPECT_EQ(line.params, (LineParams{115200, 8, Parity::NONE, 1}));
    EXPECT_EQ(config.speed, 115200);
    EXPECT_EQ(read_file("MORVEX.CFG"), settings(9600));
}

TEST_F(DirectLineTest, ThisRunsSpeedOnANewFileLeavesItsDefault) {
    host_options.speed = 57600;
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::HALTED) << o.why;
    EXPECT_EQ(line.params.speed, 57600);
    EXPECT_EQ(read_file("MORVEX.CFG"), settings(2400));
}

// The menu shows the speed in effect, and S saves what it shows.
TEST_F(DirectLineTest, SavingFromTheMenuWritesTheSpeedItShows) {
    write_file("MORVEX.CFG", settings(9600));
    host_options.speed = 115200;
    machine.keyboard().press_extended(scan::ALT_C, 3 * SEC);
    machine.keyboard().type("S", 3 * SEC);
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::HALTED) << o.why;
    EXPECT_NE(screen_text().find("<2> Baud Rate       : 115200"), std::string::npos) << screen_text();
    EXPECT_EQ(read_file("MORVEX.CFG"), settings(115200));
}

// A command of the key table is marked as running while it runs, and only then.
TEST_F(DirectLineTest, ARunningCommandIsMarked) {
    std::vector<int16_t> marks;  // the mark whenever the machine waits, each change once
    clock.stop_when([&] {
        if (marks.empty() || marks.back() != key_command_running) marks.push_back(key_command_running);
        return false;
    });
    machine.keyboard().press_extended(scan::F1, 3 * SEC);
    machine.keyboard().press('x', 4 * SEC);  // ends the help
    machine.keyboard().press('y', 5 * SEC);  // goes to the line
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::HALTED) << o.why;
    EXPECT_EQ(marks, (std::vector<int16_t>{0, 1, 0}));
    EXPECT_TRUE(line.sent_text().ends_with("\ry")) << line.sent_text();
}

}  // namespace
