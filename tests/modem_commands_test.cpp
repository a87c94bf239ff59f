// The virtual modem's command mode: the Hayes command set and its results, the dial
// plan, and command lines typed through the driver and the emulated UART on the virtual
// clock.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "modem/hayes_commands.h"
#include "modem/phonebook.h"
#include "modem/virtual_modem.h"
#include "pc/pc.h"
#include "serial/com.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/modem_fixture.h"

using namespace testing_support;
using platform::DialPlan;
using platform::hayes::Result;

namespace {

// The virtual clock's rules, but for the FIFO time-out: the modem hands over what it holds
// at once, as the host's lines do.
platform::Schedule modem_schedule() {
    platform::Schedule schedule = platform::VIRTUAL_SCHEDULE;
    schedule.rx_timeout = platform::RxTimeout::WHEN_DRY;
    return schedule;
}

// The modem on COM2 in place of the scripted line.
class ModemMachineTest : public MachineTest {
protected:
    // The constructor body runs after the members are built, so the modem exists by the time it is
    // wired to the port.
    ModemMachineTest() : MachineTest(modem_schedule()) { machine.wire_com(2, modem); }
    platform::VirtualModem modem{""};
};

TEST_F(ModemMachineTest, ProgramStartUpFindsTheModemAnswering) {
    // The program does not end by itself here; stopping the clock is what makes the outcome
    // HALTED.
    clock.stop_at(4 * SEC);
    Outcome o = run([] { morvex_main(); });
    EXPECT_EQ(o.kind, Outcome::HALTED) << o.why;
    // Each command is seen by its echo. The echoed carriage return and the CR LF before OK show as
    // a single line break.
    EXPECT_NE(screen_text().find("Initializing Modem.....\n\nATZ\nOK\nATS0=0V1X4\nOK\n"), std::string::npos)
        << screen_text();
}

class ModemCommandTest : public ModemMachineTest {
protected:
    // Opens the port directly, without the program, so a test sees the raw bytes of each answer.
    ModemCommandTest() {
        com_open(2, 4096);
        com_set_port(2400, 8, 0, 1);
    }
    // Runs before the base class destroys the modem, and also after a failed ASSERT, so the port
    // is closed while its line still exists.
    ~ModemCommandTest() override { com_close(); }

    // A command line typed at the program's 50 ms pace, and what the modem answered.
    std::string command(const std::string& text, uint64_t collect_us = 100 * MS) {
        // The carriage return that ends a command is added here, so callers leave it out.
        for (char c : text + "\r") {
            com_putc(static_cast<uint8_t>(c));
            delay_ms(50);
        }
        // With echo on, the result starts with the typed line and its carriage return; after E0 it
        // holds the answer alone.
        return modem_collect(collect_us);
    }
};

TEST_F(ModemCommandTest, StartUpCommandsOfTheProgramAnswerOk) {
    EXPECT_EQ(command("ATZ"), "ATZ\r\r\nOK\r\n") << "echo on after a reset";
    EXPECT_EQ(command("ATS0=0V1X4"), "ATS0=0V1X4\r\r\nOK\r\n");
    EXPECT_EQ(com_carrier(), 0);
}

TEST_F(ModemCommandTest, ResultCodesOfTheCommandSet) {
    // E0 goes first so that the answers in the table are free of echo.
    ASSERT_EQ(command("ATE0"), "ATE0\r\r\nOK\r\n") << "the line is echoed before E0 acts";
    struct Case {
        const char* line;
        const char* answer;
    };
    // The order matters, as one modem runs all the lines and settings carry over. V0 turns the
    // later answers into digits, Q1 silences even its own OK until Q0, and E1 in one line makes
    // the next line come back echoed. In ATS9=7=8? the second "=" writes the register just
    // selected, so "?" reads 008. A value that does not fit, such as 256 or a long run of nines,
    // is an error and does not wrap round.
    const Case cases[] = {
        {"AT", "\r\nOK\r\n"},
        {"at", "\r\nOK\r\n"},
        {"aT e0 q0 v1", "\r\nOK\r\n"},
        {"ATQ0V1X4&C1&D2", "\r\nOK\r\n"},
        {"ATS7=30", "\r\nOK\r\n"},
        {"ATS7?", "\r\n030\r\n\r\nOK\r\n"},
        {"ATS2?S12?", "\r\n043\r\n\r\n050\r\n\r\nOK\r\n"},
        {"ATS9=7=8?", "\r\n008\r\n\r\nOK\r\n"},
        {"ATS38=255", "\r\nOK\r\n"},
        {"ATS39=1", "\r\nERROR\r\n"},
        {"ATS2=256", "\r\nERROR\r\n"},
        {"ATE2", "\r\nERROR\r\n"},
        {"ATX5", "\r\nERROR\r\n"},
        {"AT&D4", "\r\nERROR\r\n"},
        {"AT&C2", "\r\nERROR\r\n"},
        {"AT&", "\r\nERROR\r\n"},
        {"ATJ", "\r\nERROR\r\n"},
        {"AT+MS?", "\r\nERROR\r\n"},
        {"AT\\N3", "\r\nERROR\r\n"},
        {"ATE99999999999", "\r\nERROR\r\n"},
        {"ATL2M1B0N1W0Y0&K3&S0&W&Y0&G0X0X1X2X3X4", "\r\nOK\r\n"},
        {"ATH", "\r\nOK\r\n"},
        {"ATH0", "\r\nOK\r\n"},
        {"ATH1", "\r\nOK\r\n"},
        {"ATI0", "\r\nMorvex virtual modem\r\n\r\nOK\r\n"},
        {"ATI3", "\r\nOK\r\n"},
        {"ATO", "\r\nNO CARRIER\r\n"},
        {"ATA", "\r\nNO CARRIER\r\n"},
        {"ATD", "\r\nERROR\r\n"},
        {"ATDT", "\r\nERROR\r\n"},
        {"ATDThost:0", "\r\nERROR\r\n"},
        {"ATDT5551234", "\r\nNO ANSWER\r\n"},
        {"ATX0DT5551234", "\r\nNO CARRIER\r\n"},
        {"ATX4E1", "\r\nOK\r\n"},
        {"ATE0V0", "ATE0V0\r0\r"},
        {"AT", "0\r"},
        {"ATJ", "4\r"},
        {"ATS12?", "050\r\n0\r"},
        {"ATDT5551234", "8\r"},
        {"ATQ1", ""},
        {"ATJ", ""},
        {"ATQ0V1", "\r\nOK\r\n"},
        {"ATE1Z", "\r\nOK\r\n"},
        {"ATS7?", "ATS7?\r\r\n050\r\n\r\nOK\r\n"},
    };
    // EXPECT lets the table run on after a mismatch, but a line that failed to change a setting
    // can make later ones fail too.
    for (const Case& c : cases) EXPECT_EQ(command(c.line), c.answer) << c.line;
}

// E0 and S7=9 have run when J fails, and S7=10 is dropped. The second command shows both effects:
// no echo, and 009 in the register.
TEST_F(ModemCommandTest, ErrorStopsTheLineAndKeepsWhatRanBefore) {
    EXPECT_EQ(command("ATE0S7=9JS7=10"), "ATE0S7=9JS7=10\r\r\nERROR\r\n");
    EXPECT_EQ(command("ATS7?"), "\r\n009\r\n\r\nOK\r\n");
}

TEST_F(ModemCommandTest, ResetAndFactoryProfile) {
    command("ATE0V0Q0X1&C0&D0S7=5S12=1");
    EXPECT_EQ(com_carrier(), 1) << "&C0: DCD always on";
    // The registers S0 to S38 come ten to a row, so the last row holds nine. S07 and S12 show the
    // values just set. With V0 no line break leads the answer, and the result is the digit 0.
    EXPECT_EQ(command("AT&V"), "E0 Q0 V0 X1 &C0 &D0\r\n"
                               "S00:000 S01:000 S02:043 S03:013 S04:010 S05:008 S06:002 S07:005 S08:002 S09:006\r\n"
                               "S10:014 S11:095 S12:001 S13:000 S14:000 S15:000 S16:000 S17:000 S18:000 S19:000\r\n"
                               "S20:000 S21:000 S22:000 S23:000 S24:000 S25:000 S26:000 S27:000 S28:000 S29:000\r\n"
                               "S30:000 S31:000 S32:000 S33:000 S34:000 S35:000 S36:000 S37:000 S38:000\r\n0\r");
    // Unlike Z, &F lets the rest of its line run, so S7? already reads the restored 50. The line
    // itself was typed with echo off and does not come back.
    EXPECT_EQ(command("AT&FS7?"), "\r\n050\r\n\r\nOK\r\n") << "&F brings back echo, words and the registers";
    EXPECT_EQ(com_carrier(), 0);
    command("ATE0S7=5");
    EXPECT_EQ(command("ATZS7=9"), "\r\nOK\r\n") << "Z ends the line";
    // Reading 50 and not 9 shows that the text after Z was dropped; the echo shows that the reset
    // took effect.
    EXPECT_EQ(command("ATS7?"), "ATS7?\r\r\n050\r\n\r\nOK\r\n");
}

TEST_F(ModemCommandTest, LineEditingRepeatAndJunk) {
    command("ATE0");
    EXPECT_EQ(command("ATJ\bS7=20"), "\r\nOK\r\n") << "backspace takes a character back";
    // Two backspaces empty the line, and the modem then has to look for a new AT.
    EXPECT_EQ(command("AT\b\bATS7?"), "\r\n020\r\n\r\nOK\r\n") << "back over AT itself";
    // A/ repeats the last line at once, without a carriage return.
    com_putc('A');
    // Sent with com_putc because command() would add a carriage return. The last line was ATS7?,
    // so its 020 comes again.
    com_putc('/');
    EXPECT_EQ(modem_collect(100 * MS), "\r\n020\r\n\r\nOK\r\n");
    // The second A follows one that did not lead to AT, so it has to count as a possible start
    // itself.
    EXPECT_EQ(command("noise AAT"), "\r\nOK\r\n") << "anything before AT is ignored";
    EXPECT_EQ(command("\r\r"), "") << "lone carriage returns are not commands";
    // A terminal set for 7 data bits and even parity: the bit above them is not the command's.
    EXPECT_EQ(command("\xC1\xD4"), "\r\nOK\r\n");
}

TEST_F(ModemCommandTest, OverlongLineIsErrorAndNeverAHang) {
    command("ATE0");
    // E without a number means E0, so the long line is valid and echo stays off.
    EXPECT_EQ(command("AT" + std::string(255, 'E')), "\r\nOK\r\n") << "255 characters after AT fit";
    EXPECT_EQ(command("AT" + std::string(256, 'E')), "\r\nERROR\r\n");
    // Spaces count towards the limit as well; were they skipped, this would be a plain ATX and
    // answer OK.
    EXPECT_EQ(command("AT" + std::string(2000, ' ') + "X"), "\r\nERROR\r\n");
    EXPECT_EQ(command("AT"), "\r\nOK\r\n");
}

TEST_F(ModemCommandTest, AnswerLongerThanTheModemHoldsStillEndsWithItsResult) {
    command("ATE0");
    std::string profiles;
    // 127 times two characters makes 254, just within the line limit. Each profile is over 300
    // characters, so together they far exceed the 4096 held.
    for (int i = 0; i < 127; ++i) profiles += "&V";
    std::string answer = command("AT" + profiles, 2 * SEC);
    // The profiles fill what the modem holds for the terminal; the rest of them is lost.
    EXPECT_EQ(answer.size(), 4096u + 6u);
    // The result has room beyond the full 4096: its six characters are the 6 in the expected size.
    EXPECT_TRUE(answer.ends_with("\r\nOK\r\n"));
    EXPECT_EQ(command("AT"), "\r\nOK\r\n");
}

TEST(HayesResults, WordedAsTheResultLevelAndFormSay) {
    struct Case {
        // The X level. In the cases below a CONNECT speed and NO ANSWER need at least 1 and BUSY
        // at least 3; under that the plainer CONNECT or NO CARRIER is given.
        uint8_t level;
        bool verbose;
        Result result;
        // Matters for CONNECT only. Zero gives the bare word, and in digit form a speed without a
        // code of its own, such as 31250, falls back to 1.
        int32_t speed;
        const char* text;
    };
    const Case cases[] = {
        {4, true, Result::CONNECT, 2400, "\r\nCONNECT 2400\r\n"},
        {1, true, Result::CONNECT, 38400, "\r\nCONNECT 38400\r\n"},
        {0, true, Result::CONNECT, 2400, "\r\nCONNECT\r\n"},
        {4, true, Result::CONNECT, 0, "\r\nCONNECT\r\n"},
        {4, false, Result::CONNECT, 2400, "10\r"},
        {4, false, Result::CONNECT, 9600, "12\r"},
        {4, false, Result::CONNECT, 115200, "19\r"},
        {4, false, Result::CONNECT, 31250, "1\r"},
        {0, false, Result::CONNECT, 2400, "1\r"},
        {4, true, Result::BUSY, 0, "\r\nBUSY\r\n"},
        {3, true, Result::BUSY, 0, "\r\nBUSY\r\n"},
        {2, true, Result::BUSY, 0, "\r\nNO CARRIER\r\n"},
        {0, false, Result::BUSY, 0, "3\r"},
        {4, false, Result::BUSY, 0, "7\r"},
        {1, true, Result::NO_ANSWER, 0, "\r\nNO ANSWER\r\n"},
        {0, true, Result::NO_ANSWER, 0, "\r\nNO CARRIER\r\n"},
        {4, true, Result::RING, 0, "\r\nRING\r\n"},
        {4, false, Result::RING, 0, "2\r"},
        {4, false, Result::NO_CARRIER, 0, "3\r"},
        {4, false, Result::ERROR, 0, "4\r"},
    };
    for (const Case& c : cases) {
        platform::hayes::Settings st;
        st.level = c.level;
        st.verbose = c.verbose;
        // The level is cast for the message because a uint8_t would print as a character.
        EXPECT_EQ(platform::hayes::format_result(st, c.result, c.speed), c.text)
            << "X" << int(c.level) << " V" << c.verbose << " " << c.speed;
    }
    platform::hayes::Settings quiet;
    quiet.quiet = true;
    EXPECT_EQ(platform::hayes::format_result(quiet, Result::CONNECT, 2400), "");
}

TEST(HayesCommands, WhatALineAsksOfTheCall) {
    // The same settings pass through every call below, so E0 in the first line still holds when A
    // is tested. The lines are given without their AT.
    platform::hayes::Settings st;
    auto o = platform::hayes::execute("E0 DT bbs.example.com:2323", st);
    EXPECT_EQ(o.then, platform::hayes::Outcome::Then::DIAL);
    EXPECT_EQ(o.dial, "T bbs.example.com:2323") << "the dial string is the rest of the line, as typed";
    EXPECT_FALSE(st.echo);
    // The letter O, not a zero: H without a number hangs up, and O then asks to go online. One
    // outcome carries both.
    o = platform::hayes::execute("HO", st);
    EXPECT_TRUE(o.hang_up);
    EXPECT_EQ(o.then, platform::hayes::Outcome::Then::ONLINE);
    EXPECT_EQ(platform::hayes::execute("A E1", st).then, platform::hayes::Outcome::Then::ANSWER);
    EXPECT_FALSE(st.echo) << "A ends the line";
    // A number out of range makes the line fail and not go online.
    EXPECT_EQ(platform::hayes::execute("O2", st).result, Result::ERROR);
}

TEST(DialPlan, TargetsNumbersAndErrors) {
    // Numbers are matched with their punctuation left out, so "9,W555" is found as 9555. The
    // entries also try a tab, a trailing comment, a CR LF ending, a target with one colon too many
    // and a line without a target.
    const std::string book =
        "# the phonebook\n"
        "555-1234   127.0.0.1:2323\n"
        "\n"
        "  1 800 555 0000\tbbs.example.net   # a comment\n"
        "9,W555 [::1]:99\r\n"
        "666 bad:host:1\n"
        "broken-line-without-target\n";
    struct Case {
        const char* dial;
        DialPlan::Kind kind;
        const char* host;
        uint16_t port;
    };
    using K = DialPlan::Kind;
    // After the T or P, text made only of digits and dial signs is looked up: "555,W-12 34"
    // becomes 5551234, the first entry. Other text is a host, so the dashes and w's of "www-bbs"
    // stay, and port 23 is used when none is given. T9999 is missing from the book, while 666 is
    // there with an unusable target, which makes it INVALID.
    const Case cases[] = {
        {"T127.0.0.1:2323", K::HOST, "127.0.0.1", 2323},
        {"p bbs.example.com", K::HOST, "bbs.example.com", 23},
        {"Twww-bbs.example.com:99", K::HOST, "www-bbs.example.com", 99},
        {" T [::1]:80 ", K::HOST, "::1", 80},
        {"T[fe80::1%eth0]", K::HOST, "fe80::1%eth0", 23},
        {"T5551234", K::HOST, "127.0.0.1", 2323},
        {"T555,W-12 34", K::HOST, "127.0.0.1", 2323},
        {"18005550000", K::HOST, "bbs.example.net", 23},
        {"T9555", K::HOST, "::1", 99},
        {"T9999", K::UNKNOWN_NUMBER, "", 0},
        {"T*70,555#", K::UNKNOWN_NUMBER, "", 0},
        {"T666", K::INVALID, "", 0},
        {"Thost:70000", K::INVALID, "", 0},
        {"Thost:", K::INVALID, "", 0},
        {"T:23", K::INVALID, "", 0},
        {"Tho$t", K::INVALID, "", 0},
        {"T[::1", K::INVALID, "", 0},
        {"T[::1]x", K::INVALID, "", 0},
        {"T", K::INVALID, "", 0},
        {"", K::INVALID, "", 0},
    };
    for (const Case& c : cases) {
        DialPlan plan = platform::plan_dial(c.dial, book);
        EXPECT_EQ(plan.kind, c.kind) << c.dial;
        // The target is compared for hosts only; the other kinds carry blanks in the table.
        if (c.kind != K::HOST) continue;
        EXPECT_EQ(plan.target.host, c.host) << c.dial;
        EXPECT_EQ(plan.target.port, c.port) << c.dial;
    }
    // The limit of 253 characters applies to the host name, without the leading T.
    EXPECT_EQ(platform::plan_dial("T" + std::string(253, 'a'), "").kind, K::HOST);
    EXPECT_EQ(platform::plan_dial("T" + std::string(254, 'a'), "").kind, K::INVALID);
}

}  // namespace
