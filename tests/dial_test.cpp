// Dialing and hang-up against a scripted Hayes modem on COM2, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/config.h"
#include "pc/clock.h"
#include "pc/keyboard.h"
#include "serial/com.h"
#include "tests/support/machine_fixture.h"

using namespace testing_support;
namespace scan = platform::scan;
using platform::NEVER_US;

namespace {

constexpr uint8_t ESC = 27;

// A result line as a Hayes modem in verbose mode sends it.
std::string result(const std::string& text) { return "\r\n" + text + "\r\n"; }

// A Hayes modem: it echoes what it is sent and answers each dial command with the next
// script of bytes, each some time after the one before, and, when the test says, any other
// command with OK. A CONNECT brings the carrier up; it goes some time after DTR falls or
// after ATH, as the test sets, or never. "+++" returns it to commands.
class HayesModem : public TestLine {
public:
    // For the first answer of a script, after_us counts from the carriage return that ended the
    // dial command.
    struct Answer {
        uint64_t after_us;
        std::string text;
    };

    // One script is used up per dial command. With none left, a dial gets its echo and no reply,
    // which is how the time-out and key tests keep the program waiting.
    std::deque<std::vector<Answer>> dials;
    bool ok_to_others = false;
    // Left empty, the matching event does not end the carrier.
    std::optional<uint64_t> drop_after_dtr_us, drop_after_hangup_us;
    // The carrier is up from the first time up to, but not including, the second. Both at NEVER_US
    // means no carrier at all.
    uint64_t carrier_from_us = NEVER_US, carrier_until_us = NEVER_US;
    std::vector<uint64_t> dtr_low_at, dtr_high_at;

    // The base class records the byte, then the echo goes back at the same moment. Characters
    // collect in command_ until a carriage return, which is when the modem decides on its answer.
    void send(uint8_t byte, uint64_t now_us) override {
        TestLine::send(byte, now_us);
        deliver(std::string(1, static_cast<char>(byte)), now_us);
        if (byte != '\r') {
            command_.push_back(static_cast<char>(byte));
            // Without this reset, "+++ATH0" would be one command that does not begin with ATH, and
            // the hang-up would go unnoticed.
            if (command_.ends_with("+++")) command_.clear();
            return;
        }
        if (command_.starts_with("ATD") && !dials.empty()) {
            uint64_t at = now_us;
            for (const Answer& answer : dials.front()) {
                // Delays add up: 1 s, 3 s and 3 s deliver at 1 s, 4 s and 7 s after the carriage
                // return. The whole script is scheduled at once, so nothing sent later cancels it.
                at += answer.after_us;
                deliver(answer.text, at);
                if (answer.text.find("CONNECT") != std::string::npos) {
                    // Set ahead of time, so the carrier rises together with the text. The end is
                    // reset because an earlier hang-up may have left a past time there, which
                    // would keep the new call's carrier down.
                    carrier_from_us = at;
                    carrier_until_us = NEVER_US;
                }
            }
            dials.pop_front();
        }
        if (command_.starts_with("ATH") && drop_after_hangup_us) {
            deliver(result("OK"), now_us);
            // Taking the smaller time means that ATH can bring the end of the carrier forward but
            // cannot revive or extend it.
            carrier_until_us = std::min(carrier_until_us, now_us + *drop_after_hangup_us);
        } else if (ok_to_others && command_.starts_with("AT") && !command_.starts_with("ATD")) {
            deliver(result("OK"), now_us);
        }
        // A lone carriage return, as Esc or the space bar sends, finds command_ empty and so gets
        // no reply beyond its echo.
        command_.clear();
    }

    // dtr still holds the old level here, which is what reveals an edge. The base class call
    // therefore has to come last, and a change of RTS alone logs nothing.
    void set_control(bool dtr_on, bool rts_on, uint64_t now_us) override {
        if (dtr && !dtr_on) {
            dtr_low_at.push_back(now_us);
            if (drop_after_dtr_us) carrier_until_us = std::min(carrier_until_us, now_us + *drop_after_dtr_us);
        }
        if (!dtr && dtr_on) dtr_high_at.push_back(now_us);
        TestLine::set_control(dtr_on, rts_on, now_us);
    }

    // Carrier detect is worked out from the time asked about; the other signals come from the base
    // line's settings.
    platform::ModemStatus status(uint64_t now_us) override {
        platform::ModemStatus s = modem;
        s.dcd = now_us >= carrier_from_us && now_us < carrier_until_us;
        return s;
    }

    // Adds the two carrier edges to the base line's events. An edge at now_us itself is left out,
    // since status() already reflects it.
    uint64_t next_event_us(uint64_t now_us) override {
        uint64_t next = TestLine::next_event_us(now_us);
        for (uint64_t change : {carrier_from_us, carrier_until_us})
            if (change > now_us) next = std::min(next, change);
        return next;
    }

    // The times at which each byte of text was sent, from the first match of text on.
    std::vector<uint64_t> times_of(const std::string& text) const {
        // The position in the text doubles as an index into sent, as both have one entry per byte.
        // Without a match the result is empty, so callers check the text before they index it.
        size_t at = sent_text().find(text);
        std::vector<uint64_t> times;
        if (at == std::string::npos) return times;
        for (size_t i = at; i < at + text.size(); ++i) times.push_back(sent[i].at_us);
        return times;
    }

private:
    std::string command_;
};

// Tests that run the whole program use this class directly, since morvex_main opens the port
// itself; those that call dial_number or hang_up alone use DialTest below.
class ModemTest : public MachineTest {
protected:
    ModemTest() { machine.wire_com(2, modem); }
    // A derived destructor's body runs before its members are destroyed, so modem still exists
    // while it is being replaced.
    ~ModemTest() override { machine.wire_com(2, line); }  // the machine keeps no reference to modem

    // The screen as one text, each row padded to its 80 columns, so wrapped lines read on.
    std::string screen_flat() const {
        std::string text;
        for (int y = 1; y <= platform::Console::ROWS; ++y) {
            std::string row = screen_row(y);
            text += row + std::string(platform::Console::COLS - row.size(), ' ');
        }
        return text;
    }
    // Compares the complete row, so a longer line that merely contains the text does not match.
    bool has_row(const std::string& text) const {
        for (int y = 1; y <= platform::Console::ROWS; ++y)
            if (screen_row(y) == text) return true;
        return false;
    }
    size_t count(const std::string& text, const std::string& what) const {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    HayesModem modem;
};

// The port open as start-up leaves it, at 1200 bits per second so that every reported
// speed shows as a change.
class DialTest : public ModemTest {
protected:
    // The order counts: load_config() would overwrite the speed if it came later, and the port has
    // to be open before its speed and format are set. The modem is already wired by the base
    // constructor.
    DialTest() {
        load_config();
        config.speed = 1200;
        com_open(2, RX_RING_SIZE);
        com_set_port(config.speed, 8, 0, 1);
    }
};

TEST_F(DialTest, EmptyNumberReturnsAtOnce) {
    machine.keyboard().type("\r");
    EXPECT_EQ(run(dial_number).kind, Outcome::RETURNED);
    // The virtual clock has not moved, so neither the dial pause nor any sending took place.
    EXPECT_EQ(now(), 0u);
    EXPECT_TRUE(modem.sent.empty());
    EXPECT_EQ(screen_text(), "\nEnter the number you wish to dial:\n");
}

TEST_F(DialTest, NumberGoesOutWithThePrefixAfterTheAnnouncementAndPause) {
    struct Case {
        const char* typed;
        const char* sent;
        size_t tilde_after;  // index of the byte followed by the 500 ms pause, or npos
    };
    // The tilde is not sent but becomes a pause. In "ATDT555~1234" the last byte before it has
    // index 6, so the gap between bytes 6 and 7 is 550 ms: the usual 50 ms plus 500 ms.
    for (Case c : {Case{"5551234", "ATDT5551234\r", std::string::npos}, Case{"555~1234", "ATDT5551234\r", 6}}) {
        SCOPED_TRACE(c.typed);
        machine.console().clear();
        modem.clear_sent();
        modem.dials = {{{1 * SEC, result("CONNECT 2400")}}};
        uint64_t start = now();
        machine.keyboard().type(std::string(c.typed) + "\r", start);
        ASSERT_EQ(run(dial_number).kind, Outcome::RETURNED);

        EXPECT_EQ(modem.sent_text(), c.sent) << "the echo of the command did not end the wait";
        ASSERT_EQ(modem.sent.size(), 12u);
        // The first byte waits two seconds after Enter, during which the number is announced.
        EXPECT_EQ(modem.sent[0].at_us, start + 2000 * MS);
        for (size_t i = 1; i < modem.sent.size(); ++i)
            EXPECT_EQ(modem.sent[i].at_us - modem.sent[i - 1].at_us, (i - 1 == c.tilde_after ? 550 : 50) * MS) << i;
        EXPECT_EQ(screen_text(), "\nEnter the number you wish to dial: " + std::string(c.typed) + "\nDailing " +
                                     c.typed + "\nSeconds Remaining: 59\nCONNECT 2400\n");
        // Whatever this case left in transit or in the ring must not be waiting when the next case
        // dials.
        settle();
        com_flush();
    }
}

TEST_F(DialTest, LongNumberIsCutToLeaveRoomForTheCarriageReturn) {
    std::string typed;
    for (int i = 0; i < 100; ++i) typed.push_back(static_cast<char>('0' + i % 10));
    // A 4-character prefix and one of 40, to show that the room for the number depends on the
    // prefix.
    for (std::string prefix : {std::string("ATDT"), "ATDT" + std::string(36, ',')}) {
        SCOPED_TRACE(prefix);
        machine.console().clear();
        modem.clear_sent();
        std::snprintf(config.dial_prefix, sizeof config.dial_prefix, "%s", prefix.c_str());
        modem.dials = {{{1 * SEC, result("CONNECT 2400")}}};
        machine.keyboard().type(typed + "\r", now());
        ASSERT_EQ(run(dial_number).kind, Outcome::RETURNED);

        // Prefix and number share 78 characters: 74 digits remain after "ATDT" and 38 after the
        // 40-character prefix. The carriage return makes 79 bytes sent in both cases.
        std::string kept = typed.substr(0, 78 - prefix.size());
        EXPECT_EQ(modem.sent_text(), prefix + kept + "\r");
        std::string screen = screen_flat();
        EXPECT_NE(screen.find("dial: " + kept + " "), std::string::npos) << "the echo shows the cut";
        EXPECT_NE(screen.find("Dailing " + kept + " "), std::string::npos);
        EXPECT_NE(screen.find("CONNECT 2400"), std::string::npos);
        settle();
        com_flush();
    }
}

TEST_F(DialTest, CountdownShowsSixtyToZeroThenTimesOutAndRedials) {
    struct Shown {
        uint64_t at_us;
        std::string row;
        int column;
    };
    std::vector<Shown> shown;
    // Used as an observer: returning false lets the clock run on. A row is stored only when its
    // text differs from the last one stored, which leaves one entry per displayed second.
    clock.stop_when([&] {
        std::string row = screen_row(machine.console().where_y());
        if (row.starts_with("Seconds Remaining: ") && (shown.empty() || shown.back().row != row))
            shown.push_back({now(), row, machine.console().where_x()});
        return false;
    });
    machine.keyboard().type("5551234\r");
    machine.keyboard().press(ESC, 70 * SEC);
    ASSERT_EQ(run(dial_number).kind, Outcome::RETURNED);

    // An attempt is 12 bytes and the carriage return that ends it, so index 11 ends the first
    // command, 12 is the time-out, 13 starts the second attempt and 25 is the one from Esc.
    ASSERT_EQ(modem.sent_text(), "ATDT5551234\r\rATDT5551234\r\r");
    // The countdown starts after the 50 ms that follow the command's last byte.
    uint64_t wait_start = modem.sent[11].at_us + 50 * MS;
    uint64_t timed_out = modem.sent[12].at_us;
    // The PC timer ticks about 18.2 times a second, and 60 s times 18.2 is 1092.
    EXPECT_EQ(platform::ticks_at(timed_out) - platform::ticks_at(wait_start), 1092u);
    EXPECT_EQ(modem.sent[13].at_us, timed_out + 2000 * MS) << "the next attempt after the pause";
    EXPECT_EQ(modem.sent[25].at_us, 70 * SEC) << "Esc ends the second attempt";

    // The values 60 to 0 make 61 entries, and one more is needed from the second attempt.
    ASSERT_GE(shown.size(), 62u);
    for (int seconds = 60; seconds >= 0; --seconds) {
        const Shown& s = shown[static_cast<size_t>(60 - seconds)];
        std::string digits = std::to_string(seconds);
        EXPECT_EQ(s.row, "Seconds Remaining: " + digits) << seconds;
        // The label with its space takes 19 columns and the number two, so the cursor rests in
        // column 22, counted from 1, even for a single digit.
        EXPECT_EQ(s.column, 22) << "two columns rewritten in place at " << seconds;
    }
    EXPECT_EQ(shown[0].at_us, wait_start);
    EXPECT_EQ(shown[1].at_us, platform::next_tick_us(wait_start)) << "59 at the first tick";
    EXPECT_LT(shown[60].at_us, timed_out) << "0 shows before the time-out";
    EXPECT_EQ(shown[61].row, "Seconds Remaining: 60") << "the second attempt counts again";

    std::string screen = screen_text();
    // The second countdown starts at about 65.2 s, so Esc at 70 s comes 4.8 s into it and leaves
    // 55 on screen.
    EXPECT_NE(screen.find("Seconds Remaining: 0\n\n\nDailing 5551234\nSeconds Remaining: 55\n"), std::string::npos)
        << screen;
}

TEST_F(DialTest, EscAndSpaceEachSendOneCarriageReturn) {
    machine.keyboard().type("5551234\r");
    // Both keys arrive during the countdown and must neither send a byte nor end the attempt.
    machine.keyboard().press('x', 3 * SEC);
    machine.keyboard().press_extended(scan::F1, 3 * SEC);
    machine.keyboard().press(' ', 4 * SEC);
    machine.keyboard().press(ESC, 10 * SEC);
    ASSERT_EQ(run(dial_number).kind, Outcome::RETURNED);

    EXPECT_EQ(modem.sent_text(), "ATDT5551234\r\rATDT5551234\r\r") << "other keys are not sent";
    ASSERT_EQ(modem.sent.size(), 26u);
    EXPECT_EQ(modem.sent[12].at_us, 4 * SEC);
    EXPECT_EQ(modem.sent[13].at_us, 6 * SEC) << "the space bar starts a new attempt";
    EXPECT_EQ(modem.sent[25].at_us, 10 * SEC);
    EXPECT_EQ(now(), 10 * SEC);
    // The first wait begins at 2.6 s and the space bar ends it at 4 s, leaving 58. The second
    // begins at 6.6 s and Esc ends it at 10 s, leaving 56.
    EXPECT_EQ(screen_text(),
              "\nEnter the number you wish to dial: 5551234\nDailing 5551234\nSeconds Remaining: 58\n"
              "\nDailing 5551234\nSeconds Remaining: 56\n");
}

TEST_F(DialTest, ResultLinesEndOrRepeatTheDial) {
    const std::string xs(100, 'x');
    struct Case {
        const char* name;
        std::deque<std::vector<HayesModem::Answer>> dials;
        int32_t speed;
        std::vector<std::string> shown;  // the result line of each attempt, as shown
    };
    // A bare CONNECT stands for 300, and in "14400/ARQ" the number stops at the slash. Lines are
    // cut at 80 characters: "CONNECT 9600" keeps its speed because it comes first, whereas 104
    // characters precede the CONNECT in the last case, so that line counts as BUSY and the dial
    // repeats.
    std::vector<Case> cases = {
        {"bare CONNECT", {{{1 * SEC, result("CONNECT")}}}, 300, {"CONNECT"}},
        {"CONNECT 2400", {{{1 * SEC, result("CONNECT 2400")}}}, 2400, {"CONNECT 2400"}},
        {"CONNECT 14400/ARQ", {{{1 * SEC, result("CONNECT 14400/ARQ")}}}, 14400, {"CONNECT 14400/ARQ"}},
        {"CONNECT 38400", {{{1 * SEC, result("CONNECT 38400")}}}, 38400, {"CONNECT 38400"}},
        {"RINGING ignored",
         {{{1 * SEC, result("RINGING")}, {3 * SEC, result("RINGING")}, {3 * SEC, result("CONNECT 9600")}}},
         9600,
         {"CONNECT 9600"}},
        {"BUSY redials", {{{1 * SEC, result("BUSY")}}, {{1 * SEC, result("CONNECT 2400")}}}, 2400, {"BUSY", "CONNECT 2400"}},
        {"over-long line keeps its start", {{{1 * SEC, result("CONNECT 9600" + xs)}}}, 9600, {("CONNECT 9600" + xs).substr(0, 80)}},
        {"CONNECT past the 80th character is dropped",
         {{{1 * SEC, result("BUSY" + xs + "CONNECT 19200")}}, {{1 * SEC, result("CONNECT 2400")}}},
         2400,
         {("BUSY" + xs).substr(0, 80), "CONNECT 2400"}},
    };
    // The full list runs twice. With the port locked the same results must end or repeat the dial,
    // but the speed stays at 1200.
    for (int16_t locked : {int16_t{0}, int16_t{1}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (locked ? ", locked" : ""));
            config.port_locked = locked;
            // An unlocked CONNECT changes the UART's speed and leaves config.speed alone, so the
            // previous case's speed has to be undone here.
            com_set_baud(1200);
            machine.console().clear();
            modem.clear_sent();
            modem.dials = c.dials;
            machine.keyboard().type("5551234\r", now());
            ASSERT_EQ(run(dial_number).kind, Outcome::RETURNED);

            int32_t speed = locked ? 1200 : c.speed;
            EXPECT_EQ(com_get_baud(), speed);
            EXPECT_EQ(modem.params.speed, speed);
            EXPECT_EQ(config.speed, 1200);
            // One dial per result line shown: a BUSY leads to one more, and RINGING to none.
            EXPECT_EQ(count(modem.sent_text(), "ATDT5551234\r"), c.shown.size());
            for (const std::string& shown : c.shown) EXPECT_TRUE(has_row(shown)) << shown << "\n" << screen_text();
            EXPECT_EQ(screen_text().find("RINGING"), std::string::npos);
            settle();
            com_flush();
        }
    }
}

// Lines waiting in the ring before the dial answer nothing it sends: taken for answers, each
// would send the dial again, into the call the first one made.
TEST_F(DialTest, RepliesWaitingBeforeTheDialAreNotItsAnswer) {
    struct Case {
        const char* name;
        std::string waiting;
    };
    const Case cases[] = {
        {"start-up's echoes and replies", "ATZ\r" + result("OK") + "ATS0=0V1X4\r" + result("OK")},
        {"an error", result("ERROR")},
        {"a no-carrier report", result("NO CARRIER")},
        {"a line not yet ended", result("OK") + "AT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        com_set_baud(1200);
        machine.console().clear();
        modem.clear_sent();
        modem.deliver(c.waiting, now());
        // Running a delay gives the delivered bytes time to reach the ring before the dial starts.
        ASSERT_EQ(run([] { delay_ms(1000); }).kind, Outcome::RETURNED);
        // With an empty ring the case would pass without testing anything.
        ASSERT_NE(com_ready(), 0);
        // The second script is a spare. A mistaken redial would be answered too, and so show up as
        // a second command in the sent text and not as a long wait.
        modem.dials = {{{1 * SEC, result("CONNECT 2400")}}, {{1 * SEC, result("CONNECT 2400")}}};
        machine.keyboard().type("5551234\r", now());
        ASSERT_EQ(run(dial_number).kind, Outcome::RETURNED);

        EXPECT_EQ(modem.sent_text(), "ATDT5551234\r") << "one dial, nothing after its CONNECT";
        EXPECT_EQ(com_get_baud(), 2400);
        EXPECT_TRUE(screen_text().ends_with("\nDailing 5551234\nSeconds Remaining: 59\nCONNECT 2400\n"))
            << screen_text();
        settle();
        com_flush();
    }
}

// A CONNECT that arrives as the user starts the next attempt ends the dial instead: the call
// is up, and the far end's output after it stays for the terminal.
TEST_F(DialTest, ConnectAsAnAttemptEndsIsNotDialedOver) {
    // The CONNECT line has no end of its own; the carriage return before Welcome, half a second
    // later, completes it.
    modem.dials = {{{1 * SEC, "\r\nCONNECT 2400"}, {500 * MS, "\r\nWelcome\r\n"}}};
    machine.keyboard().type("5551234\r");
    // The command's carriage return goes out at 2550 ms and the modem connects a second
    // later, just after the space bar has started the next attempt.
    machine.keyboard().press(' ', 3500 * MS);
    // Ends the run with another outcome if the dial keeps waiting or repeating.
    clock.stop_at(200 * SEC);
    ASSERT_EQ(run(dial_number).kind, Outcome::RETURNED) << screen_text();

    EXPECT_EQ(modem.sent_text(), "ATDT5551234\r\r") << "the space bar's carriage return, no second dial";
    EXPECT_EQ(com_get_baud(), 2400);
    EXPECT_TRUE(screen_text().ends_with("\nDailing 5551234\n\nCONNECT 2400\n")) << screen_text();
    settle();
    std::string kept;
    while (com_ready()) kept.push_back(static_cast<char>(com_getc()));
    // The dial stops reading at the carriage return that completes the CONNECT line, so the line
    // feed behind it is the first byte left over.
    EXPECT_TRUE(kept.starts_with("\nWelcome\r\n")) << kept;
}

TEST_F(DialTest, HangUpDropsDtrThenSendsTheHangUpStringIfTheCarrierStays) {
    struct Case {
        const char* name;
        std::optional<uint64_t> drop_after_dtr_us, drop_after_hangup_us;
        bool sends_hangup_string;
    };
    // The first modem needs just the DTR drop, the second also the hangup string, and the third
    // ignores both, so that both waits run to their limit.
    for (Case c : {Case{"drops the carrier on DTR", 500 * MS, std::nullopt, false},
                   Case{"drops it on ATH0", std::nullopt, 300 * MS, true},
                   Case{"keeps it", std::nullopt, std::nullopt, true}}) {
        SCOPED_TRACE(c.name);
        machine.console().clear();
        modem.clear_sent();
        // Opening the port and earlier cases have logged DTR changes already; the checks below
        // expect exactly one fall and one rise.
        modem.dtr_low_at.clear();
        modem.dtr_high_at.clear();
        modem.carrier_from_us = 0;
        modem.carrier_until_us = NEVER_US;
        modem.drop_after_dtr_us = c.drop_after_dtr_us;
        modem.drop_after_hangup_us = c.drop_after_hangup_us;
        // Puts bytes in the ring, so that finding it empty at the end means something.
        modem.deliver("remote output");
        settle();
        ASSERT_EQ(run(hang_up).kind, Outcome::RETURNED);

        ASSERT_EQ(modem.dtr_low_at.size(), 1u);
        ASSERT_EQ(modem.dtr_high_at.size(), 1u);
        uint64_t low = modem.dtr_low_at[0], high = modem.dtr_high_at[0];
        EXPECT_TRUE(modem.dtr) << "DTR stays raised";
        size_t first_wait = platform::ticks_at(high) - platform::ticks_at(low);
        uint64_t first_end = c.drop_after_dtr_us ? low + *c.drop_after_dtr_us : NEVER_US;
        // DTR stays low until the carrier goes, or for 180 ticks, a little under 10 s at 18.2
        // ticks a second.
        EXPECT_EQ(first_wait, c.drop_after_dtr_us ? platform::ticks_at(first_end) - platform::ticks_at(low) : 180u);

        size_t second_wait = 0;
        if (c.sends_hangup_string) {
            ASSERT_EQ(modem.sent_text(), "+++ATH0\r");
            std::vector<uint64_t> at = modem.times_of("+++ATH0\r");
            // The tildes of the hangup string become pauses of 500 ms: three before "+++" and
            // three before "ATH0", where they add to the usual 50 ms and give 1550 ms.
            EXPECT_EQ(at[0], high + 1500 * MS) << "three pauses of 500 ms";
            EXPECT_EQ(at[1] - at[0], 50 * MS);
            EXPECT_EQ(at[2] - at[1], 50 * MS);
            EXPECT_EQ(at[3] - at[2], 1550 * MS);
            EXPECT_EQ(at[7] - at[6], 50 * MS);
            uint64_t wait_start = at[7] + 50 * MS;
            // The modem's drop time counts from the carriage return at index 7. If the carrier
            // stays, hang_up returns as soon as the wait runs out, so the current time marks its
            // end.
            uint64_t end = c.drop_after_hangup_us ? at[7] + *c.drop_after_hangup_us : now();
            second_wait = platform::ticks_at(end) - platform::ticks_at(wait_start);
            if (!c.drop_after_hangup_us) {
                EXPECT_EQ(second_wait, 180u);
            }
        } else {
            EXPECT_TRUE(modem.sent.empty());
        }
        std::string screen = screen_flat();
        EXPECT_TRUE(screen.starts_with(std::string(80, ' ') + "Hanging Up.")) << screen_text();
        // Both waits print on the same line. With two full waits that is 360 dots, which run over
        // several rows, hence the flat screen text.
        EXPECT_EQ(count(screen, "."), first_wait + second_wait) << "one dot a tick";
        EXPECT_EQ(com_ready(), 0) << "the ring is empty afterwards";
    }
}

TEST_F(DialTest, HangUpWithoutCarrierEndsAtOnce) {
    // Opening the port logged a rise of DTR, which is not part of this hang-up.
    modem.dtr_high_at.clear();
    modem.deliver("junk");
    settle();
    uint64_t start = now();
    ASSERT_EQ(run(hang_up).kind, Outcome::RETURNED);
    EXPECT_EQ(now(), start);
    EXPECT_EQ(screen_text(), "\nHanging Up\n");
    EXPECT_EQ(modem.dtr_low_at, std::vector<uint64_t>{start}) << "DTR dropped only for a moment";
    EXPECT_EQ(modem.dtr_high_at, std::vector<uint64_t>{start});
    EXPECT_TRUE(modem.sent.empty());
    EXPECT_EQ(com_ready(), 0);
}

// Alt-D, Alt-H and Alt-X's hang-up offer from the main loop: dial, see the remote side,
// hang up, dial again and leave with the line hung up.
TEST_F(ModemTest, DialAndHangUpFromTheKeyTable) {
    // 300 ms is between five and six ticks of about 55 ms, which gives the five dots expected on
    // the screen below.
    modem.drop_after_dtr_us = 300 * MS;
    modem.dials = {{{1 * SEC, result("CONNECT 2400")}, {5 * SEC, "Welcome\r\n"}}, {{1 * SEC, result("CONNECT 2400")}}};
    machine.keyboard().press_extended(scan::ALT_D, 5 * SEC);
    machine.keyboard().type("5551234\r", 5 * SEC);
    machine.keyboard().press_extended(scan::ALT_H, 20 * SEC);
    machine.keyboard().press_extended(scan::ALT_D, 30 * SEC);
    machine.keyboard().type("5551234\r", 30 * SEC);
    // With the carrier still up, Alt-X asks before it leaves; the y typed at the same moment
    // answers it.
    machine.keyboard().press_extended(scan::ALT_X, 40 * SEC);
    machine.keyboard().press('y', 40 * SEC);
    clock.stop_at(60 * SEC);
    Outcome o = run(morvex_main);

    EXPECT_EQ(o.kind, Outcome::EXITED) << o.why;
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(count(modem.sent_text(), "ATDT5551234\r"), 2u);
    EXPECT_EQ(modem.dtr_low_at.size(), 2u) << "Alt-H and Alt-X each hang up";
    // The carrier falls with DTR, so the hangup string is not needed in either hang-up.
    EXPECT_EQ(modem.sent_text().find("+++"), std::string::npos);
    std::string screen = screen_text();
    EXPECT_NE(screen.find("\nCONNECT 2400\n\nWelcome\n\nHanging Up.....\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Still connected.....Hang Up (Y/n)? Y\n\n\nHanging Up.....\n"), std::string::npos) << screen;
}

// Alt-D pressed while start-up initializes the modem, its replies still in the ring: one
// dial, and the call's shell sees no dial command after the CONNECT.
TEST_F(ModemTest, DialPressedDuringStartUpDialsOnce) {
    // Start-up's modem commands then get OK replies, which are what could be mistaken for an
    // answer to the dial.
    modem.ok_to_others = true;
    modem.dials = {{{1 * SEC, result("CONNECT 2400")}, {1 * SEC, "$ "}}};
    // The keys are typed at time 0, before the main loop reads any, so they have to wait until
    // start-up is done.
    machine.keyboard().press_extended(scan::ALT_D, 0);
    machine.keyboard().type("50\r", 0);
    clock.stop_at(30 * SEC);
    Outcome o = run(morvex_main);
    EXPECT_EQ(o.kind, Outcome::HALTED) << o.why;

    std::string sent = modem.sent_text();
    EXPECT_EQ(count(sent, "ATDT"), 1u) << sent;
    // Ending with the dial command shows that nothing was sent into the call after its CONNECT.
    EXPECT_TRUE(sent.ends_with("ATDT50\r")) << sent;
    EXPECT_NE(screen_text().find("\nCONNECT 2400\n\n$"), std::string::npos) << screen_text();
}

}  // namespace
