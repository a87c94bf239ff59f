// The main loop: keys to the port, received bytes to the screen, the key command table,
// help and exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/line_text.h"
#include "pc/keyboard.h"
#include "pc/uart.h"
#include "tests/support/program_fixture.h"

using namespace testing_support;
namespace scan = platform::scan;

namespace {

// With a new settings file and no carrier the main loop starts here.
constexpr uint64_t T = 2750 * MS;

// The leading newline is the blank row above the list. Start-up leaves the cursor on row 6, so in
// the tests below that row stays blank, the list fills rows 7 to 12 and the prompt stands on row
// 14.
const std::string HELP =
    "\n"
    "Alt-C - Configure Program\n"
    "Alt-D - Dial Phone\n"
    "Alt-H - Hang Up Modem\n"
    "Pg Up - Upload a File\n"
    "Pg Dn - Download a File\n"
    "Alt-X - Exit Program\n"
    "\n"
    "Press any key to continue.....\n";

class MainLoopTest : public ProgramTest {};

TEST_F(MainLoopTest, KeysGoToThePortWithoutEcho) {
    // All three characters arrive at one moment, and the expected sends carry that same time: the
    // loop takes waiting keys one after another without the clock moving on.
    machine.keyboard().type("at\r", T + 100 * MS);
    // Codes a console might act on itself, Ctrl-C, backspace, Esc and DEL, and one above 127. Each
    // has to reach the port unchanged.
    for (int key : {3, 8, 27, 0x7F, 0xE0}) machine.keyboard().press(static_cast<uint8_t>(key), T + 200 * MS);
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::HALTED) << "Ctrl-C does not end the program";
    EXPECT_EQ(sent_from(T), (std::vector<Timed>{{T + 100 * MS, 'a'},
                                                {T + 100 * MS, 't'},
                                                {T + 100 * MS, '\r'},
                                                {T + 200 * MS, 3},
                                                {T + 200 * MS, 8},
                                                {T + 200 * MS, 27},
                                                {T + 200 * MS, 0x7F},
                                                {T + 200 * MS, 0xE0}}));
    EXPECT_EQ(screen_text(), STARTUP_SCREEN);
    // The cursor is checked as well as the text, since an echoed carriage return or backspace
    // could leave no visible mark.
    EXPECT_EQ(con_where_x(), 1);
    EXPECT_EQ(con_where_y(), 6);
}

// A pass shows a run of what the ring holds, at most LINE_RUN_BYTES, so a key waits behind no more.
TEST_F(MainLoopTest, EachPassTakesOneKeyAndARunOfReceivedBytes) {
    // Two full runs and a short third of 88 bytes, so each of the three keys finds a different
    // amount already shown.
    const size_t held = 2 * LINE_RUN_BYTES + 88;
    line.deliver(std::string(held, '*'), 1 * SEC);  // in the ring before the loop starts
    machine.keyboard().type("123", 0);
    std::vector<size_t> shown_when_sent;
    line.on_send = [&](uint8_t, uint64_t at_us) {
        // Start-up sends bytes of its own before T; only the keys are measured.
        if (at_us < T) return;
        std::string shown = screen_text();
        shown_when_sent.push_back(static_cast<size_t>(std::count(shown.begin(), shown.end(), '*')));
    };
    run_program();
    EXPECT_EQ(line.sent_text().substr(line.sent.size() - 3), "123");
    // A pass sends its key before it shows its run, so the first key sees no stars, the second one
    // run and the third two.
    EXPECT_EQ(shown_when_sent, (std::vector<size_t>{0, LINE_RUN_BYTES, 2 * LINE_RUN_BYTES}));
    std::string shown = screen_text();
    // The last 88 bytes are shown once the keys are used up, so nothing held in the ring is lost.
    EXPECT_EQ(static_cast<size_t>(std::count(shown.begin(), shown.end(), '*')), held);
}

TEST_F(MainLoopTest, ReceivedBytesGoThroughTheInterpreter) {
    line.deliver("hello\r\n\x1b[1;31mred\x1b[6n", T + SEC);
    run_program();
    EXPECT_EQ(screen_row(6), "hello");
    EXPECT_EQ(screen_row(7), "red");
    // ANSI red is colour 4 in the PC attribute and bold adds 8, which makes 12, or 0x0C, on a
    // black background.
    EXPECT_EQ(machine.console().cell(1, 7).attr, 0x0C);
    EXPECT_EQ(line.sent_text().substr(line.sent.size() - 3), "\x1b[u") << "the status reply";
}

// F1 and "k" wait together. The help sees that a key is there and returns without reading it, so
// the loop sends "k" with the clock still at T + 100 ms.
TEST_F(MainLoopTest, HelpWithAKeyWaitingReturnsAtOnce) {
    machine.keyboard().press_extended(scan::F1, T + 100 * MS);
    machine.keyboard().press('k', T + 100 * MS);
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::HALTED);
    EXPECT_EQ(screen_text(), STARTUP_SCREEN + "\n" + HELP);
    // Two rows below the prompt on row 14.
    EXPECT_EQ(con_where_y(), 16);
    EXPECT_EQ(sent_from(T), (std::vector<Timed>{{T + 100 * MS, 'k'}})) << "the waiting key is the loop's";
}

// The help reads a key of its own when none is waiting. "q" ends the first help and Alt-X the
// second; were the second code of Alt-X left behind, the loop would take it for a typed character
// and "w" would not be the only byte sent.
TEST_F(MainLoopTest, HelpWaitsForOneKeyAndDiscardsIt) {
    machine.keyboard().press_extended(scan::F1, T + 100 * MS);
    machine.keyboard().press('q', T + 1 * SEC);
    machine.keyboard().press_extended(scan::F1, T + 2 * SEC);
    machine.keyboard().press_extended(scan::ALT_X, T + 3 * SEC);  // both of its codes are taken
    machine.keyboard().press('w', T + 4 * SEC);
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::HALTED) << "Alt-X was the help's key, not a command";
    EXPECT_EQ(sent_from(T), (std::vector<Timed>{{T + 4 * SEC, 'w'}}));
    std::string screen = screen_text();
    size_t first = screen.find("Press any key to continue.....");
    ASSERT_NE(first, std::string::npos);
    // Searching on from just past the first prompt proves that the second F1 showed the help
    // again.
    EXPECT_NE(screen.find("Press any key to continue.....", first + 1), std::string::npos);
    EXPECT_EQ(machine.last_notice(), "More keys: morvex --help, man morvex") << "the bottom row names the rest";
}

TEST_F(MainLoopTest, ExtendedKeysNotInTheTableDoNothing) {
    // All waiting when the loop starts: a received byte, three unknown extended keys, one
    // whose scan code reads as "k", and then "k".
    line.deliver("X", 1 * SEC);
    // The braces around 'k' give the list a single element type; a plain char among the scan codes
    // would not compile.
    for (uint8_t key : {scan::F2, scan::UP, scan::F10, uint8_t{'k'}}) machine.keyboard().press_extended(key, 0);
    machine.keyboard().press('k', 0);
    // The question mark tells "k was never sent" apart from an empty row.
    std::string shown_when_sent = "?";
    line.on_send = [&](uint8_t byte, uint64_t) {
        if (byte == 'k') shown_when_sent = screen_row(6);
    };
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::HALTED);
    EXPECT_EQ(sent_from(T), (std::vector<Timed>{{T, 'k'}})) << "no scan code reaches the port";
    // Had any of the four extended-key passes read the port, X would already stand on row 6. The
    // pass that takes "k" sends it before showing X.
    EXPECT_EQ(shown_when_sent, "") << "a pass with an extended key does not look at the port";
    EXPECT_EQ(screen_text(), STARTUP_SCREEN + "\nX\n");
}

TEST_F(MainLoopTest, AltXWithoutCarrierClosesAndExits) {
    // 0x0B is the vector of IRQ 3, the interrupt of COM2 at 0x2F8. It is read before the run so
    // that the restored handler can be compared with it.
    auto bios_handler = machine.vector(0x0B);
    machine.keyboard().press_extended(scan::ALT_X, T + 100 * MS);
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::EXITED);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(now(), T + 100 * MS);
    EXPECT_EQ(screen_text(), STARTUP_SCREEN) << "nothing asked";
    EXPECT_EQ(port_object, nullptr);
    EXPECT_EQ(machine.vector(0x0B), bios_handler) << "the port is closed";
    // On a PC, OUT2 gates the UART's interrupt line, so it has to be low once the handler is gone.
    EXPECT_EQ(machine.io_read(0x2F8 + platform::uart::MCR) & platform::uart::MCR_OUT2, 0);
    EXPECT_EQ(dos.heap_blocks(), 0u) << "the port object and its ring are released";
    EXPECT_TRUE(line.dtr) << "closing leaves DTR raised";
}

// Alt-X with a carrier: keys until an answer are ignored, and the answer is echoed.
struct ExitCase {
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores; hence "Enter" for code 13.
    const char* name;
    uint8_t answer;
    char echo;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ExitCase.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitWithCarrierTest : public ProgramTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitWithCarrierTest, AsksAndAnswers) {
    const ExitCase& c = GetParam();
    line.modem.dcd = true;  // the main loop starts at once
    // Lets the hang-up succeed: without it the carrier would stay up after DTR falls.
    line.on_control = [&](bool dtr, bool, uint64_t) {
        if (!dtr) line.modem.dcd = false;  // a modem drops the call when DTR drops
    };
    machine.keyboard().press_extended(scan::ALT_X, 100 * MS);
    machine.keyboard().press('q', 1 * SEC);
    machine.keyboard().press_extended(scan::UP, 1500 * MS);
    // Extended keys whose scan codes read as "Y", "N" and Enter.
    machine.keyboard().press_extended('Y', 2 * SEC);
    machine.keyboard().press_extended('N', 2500 * MS);
    machine.keyboard().press_extended(13, 3 * SEC);
    machine.keyboard().press(27, 3500 * MS);
    machine.keyboard().press(c.answer, 4 * SEC);
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::EXITED);
    EXPECT_EQ(o.status, 0);
    // Only a lower bound for both answers, because hanging up may take time of its own; the N
    // branch checks the exact moment.
    EXPECT_GE(now(), 4 * SEC);
    EXPECT_EQ(screen_row(9), std::string("Still connected.....Hang Up (Y/n)? ") + c.echo);
    EXPECT_EQ(port_object, nullptr);
    if (c.echo == 'N') {
        EXPECT_EQ(now(), 4 * SEC);
        EXPECT_TRUE(line.dtr) << "the line stays up";
        // From time zero on, so neither start-up commands nor a hang-up command went to a line
        // that was already connected.
        EXPECT_TRUE(sent_from(0).empty());
        // The start-up text ends on row 4; the message stands on row 6 and the question on row 9.
        EXPECT_EQ(screen_text(), STARTUP_SCREEN + "\nAlready connected at 0 baud!\n\n\n" + screen_row(9) + "\n");
    }
}

// Enter counts as the capital letter in "(Y/n)", and small letters are echoed as capitals.
INSTANTIATE_TEST_SUITE_P(Answers, ExitWithCarrierTest,
                         ::testing::Values(ExitCase{"Y", 'Y', 'Y'}, ExitCase{"y", 'y', 'Y'},
                                           ExitCase{"Enter", 13, 'Y'}, ExitCase{"N", 'N', 'N'},
                                           ExitCase{"n", 'n', 'N'}),
                         [](const ::testing::TestParamInfo<ExitCase>& p) { return std::string(p.param.name); });

}  // namespace
