// Morvex on a desk, as a user of picocom or tio meets it: build/morvex in tmux with a command
// line, a pty standing in for a board's console, an 80x24 window, the key options and the
// session log; the starts refused, the first moment's hint, a TCP line closed by its far end.
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/tty_termios.h"
#include "tests/support/e2e_tmux.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

// A pty whose slave Morvex opens as a device (a three-wire line: no modem lines to read); the
// test holds the master, whose termios requests answer for the slave.
struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::ptsname(master);
        FarEnd::make_raw(master);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        platform::LineParams params{9600, 8, platform::Parity::NONE, 1};
        platform::tty_set_params(master, params);
    }
    int32_t speed() const {
        platform::LineParams params;
        return platform::tty_get_params(master, params) == 0 ? params.speed : -1;
    }
};

class DeskTest : public ::testing::Test {
protected:
    // Morvex with args in a shell that notes the terminal's settings before and after it and
    // leaves with its status; COM2's variable is unset. before goes just ahead of the program:
    // variables for it, or a command to run first.
    bool start(const std::string& args, int cols = 80, int rows = 25, const std::string& before = "") {
        std::string command = "cd '" + dir + "' && stty -g > stty.before && unset MORVEX_COM2; " + before +
                              "LANG=C.UTF-8 '" MORVEX_BINARY "' " + args +
                              " 2> err.txt; s=$?; stty -g > stty.after; echo $s > status; exit $s";
        return tmux.start(command, cols, rows);
    }
    bool ended(std::chrono::milliseconds within = SOON) const {
        return e2e::wait_until([&] { return !status().empty(); }, within);
    }
    std::string status() const {
        std::string s = e2e::read_text(dir + "/status");
        return s.empty() || s.back() != '\n' ? "" : s.substr(0, s.size() - 1);
    }
    // Morvex with options on the pty's slave as its line, the far end held once it shows.
    void start_console(const std::string& options, int cols = 80, int rows = 25) {
        ASSERT_GE(pty.master, 0);
        ASSERT_TRUE(start(options + " " + pty.slave, cols, rows));
        ASSERT_TRUE(tmux.screen_has(BANNER, START)) << tmux.screen();
        far = std::make_unique<FarEnd>(::dup(pty.master));
    }
    // The pane's row (0-based) as text.
    std::string pane_row(int row) const {
        std::string screen = tmux.screen();
        size_t begin = 0;
        for (int i = 0; i < row && begin != std::string::npos; ++i) {
            begin = screen.find('\n', begin);
            if (begin != std::string::npos) ++begin;
        }
        if (begin == std::string::npos) return "";
        return screen.substr(begin, screen.find('\n', begin) - begin);
    }

    static constexpr const char* BANNER = "Serial terminal with XMODEM and YMODEM file transfers";

    testing_support::ScratchDir scratch{"desk"};
    const std::string dir = scratch.path();
    Tmux tmux;
    Pty pty;
    std::unique_ptr<FarEnd> far;
};

// A remote's full 25-row screen, the cursor left on its last row.
std::string twenty_five_rows() {
    std::string screen = "\x1b[2J\x1b[H";
    for (int row = 1; row <= 25; ++row) {
        char text[16];
        std::snprintf(text, sizeof text, "row%02d", row);
        screen += text;
        if (row < 25) screen += "\r\n";
    }
    return screen;
}

TEST_F(DeskTest, HelpAndVersionAndMistakes) {
    e2e::Result help = e2e::run({MORVEX_BINARY, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: morvex [OPTIONS] [LINE]\n", 0), 0u) << help.out;
    e2e::Result version = e2e::run({MORVEX_BINARY, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Morvex v1.0\n");
    e2e::Result wrong = e2e::run({"sh", "-c", "'" MORVEX_BINARY "' --speed 9600 2>&1; echo \"status $?\""});
    EXPECT_EQ(wrong.out, "morvex: unknown option --speed (morvex --help lists the options)\nstatus 2\n");
    e2e::Result line = e2e::run({"sh", "-c", "'" MORVEX_BINARY "' ttyUSB0 2>&1; echo \"status $?\""});
    EXPECT_EQ(line.out.rfind("morvex: LINE 'ttyUSB0': unknown wiring", 0), 0u) << line.out;
    EXPECT_NE(line.out.find("\nstatus 2\n"), std::string::npos) << line.out;
    // Without a terminal (standard input is /dev/null here) only the screen is refused.
    e2e::Result no_terminal =
        e2e::run({"sh", "-c", "cd '" + dir + "' && '" MORVEX_BINARY "' /nonexistent/ttyUSB9 2>&1; echo \"status $?\""});
    EXPECT_EQ(no_terminal.out, "morvex: standard input is not a terminal: Morvex reads its keys there\nstatus 2\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/MORVEX.CFG")) << "refused before anything else";
}

// A start that cannot go on says why in one line, leaves with status 2 before the screen is
// taken, and leaves the terminal as it was.
TEST_F(DeskTest, ARefusedStartSaysWhyAndLeavesTheTerminalAsItWas) {
    std::ofstream(dir + "/notes") << "keep";
    struct Case {
        std::string args, before, says;
    };
    const Case cases[] = {
        {"< /dev/null", "", "standard input is not a terminal: Morvex reads its keys there"},
        {"", "TERM=dumb ", "cannot draw on this terminal (TERM=dumb): it cannot move the cursor"},
        {"", "TERM=no-such-terminal ",
         "cannot draw on this terminal (TERM=no-such-terminal): terminfo does not know it"},
        {"/nonexistent/ttyUSB9", "", "/nonexistent/ttyUSB9: No such file or directory"},
        {"--direct", "", "--direct: COM2 is the virtual modem"},
        {"pty:" + dir + "/notes", "", "pty:" + dir + "/notes: " + dir + "/notes exists and is not a pty link"},
        {"--log /nonexistent/dir/s.log", "", "log /nonexistent/dir/s.log: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + c.args);
        std::filesystem::remove(dir + "/status");
        ASSERT_TRUE(start(c.args, 80, 25, c.before));
        ASSERT_TRUE(ended()) << tmux.screen();
        EXPECT_EQ(status(), "2");
        EXPECT_EQ(e2e::read_text(dir + "/err.txt"), "morvex: " + c.says + "\n");
        EXPECT_EQ(e2e::read_text(dir + "/stty.before"), e2e::read_text(dir + "/stty.after"));
        EXPECT_EQ(tmux.pane("alternate_on"), "0");
        EXPECT_EQ(tmux.screen().find("Morvex v1.0"), std::string::npos) << tmux.screen();
        tmux.stop();
    }
    EXPECT_EQ(e2e::read_text(dir + "/notes"), "keep");
}

// The device is at the command line's speed, and the program, told that a modem is on the line
// (which reads as up), says so.
TEST_F(DeskTest, SpeedFromTheCommandLineReachesTheDevice) {
    ASSERT_GE(pty.master, 0);
    ASSERT_EQ(pty.speed(), 9600);
    ASSERT_TRUE(start("--modem -b 115200 " + pty.slave));
    ASSERT_TRUE(tmux.screen_has("Already connected at 115200 baud!", START)) << tmux.screen();
    EXPECT_EQ(pty.speed(), 115200);
    EXPECT_EQ(e2e::read_text(dir + "/MORVEX.CFG").substr(2, 4), std::string("\x60\x09\x00\x00", 4))
        << "the new settings file has its default 2400";
}

// Board consoles at rates a PC's UART cannot name: the device runs at the speed asked while
// Morvex runs, the program tells it as it is (a call already up, the settings menu), and
// bytes go both ways.
TEST_F(DeskTest, RatesBeyondAPcsReachTheDevice) {
    struct Case {
        int32_t speed;
        std::string options;
    };
    for (const Case& c : {Case{921600, "--modem"}, Case{3000000, ""}}) {
        std::string speed = std::to_string(c.speed);
        SCOPED_TRACE(speed);
        platform::LineParams slow{9600, 8, platform::Parity::NONE, 1};
        ASSERT_EQ(platform::tty_set_params(pty.master, slow), 0);
        std::filesystem::remove(dir + "/status");
        start_console(c.options + " -b " + speed);
        if (!c.options.empty()) {
            ASSERT_TRUE(tmux.screen_has("Already connected at " + speed + " baud!", START)) << tmux.screen();
        }
        ASSERT_TRUE(e2e::wait_until([&] { return pty.speed() == c.speed; }, SOON)) << pty.speed();
        tmux.send_text("k");
        ASSERT_TRUE(far->receives("k", SOON));
        far->write_all("board> ");
        ASSERT_TRUE(tmux.screen_has("board>", SOON)) << tmux.screen();
        tmux.send_keys({"M-c"});
        ASSERT_TRUE(tmux.screen_has("<2> Baud Rate       : " + speed, SOON)) << tmux.screen();
        tmux.send_text("q");
        EXPECT_EQ(pty.speed(), c.speed) << "still, while Morvex runs";
        tmux.send_keys({"M-x"});
        if (!c.options.empty()) tmux.send_text("n");
        ASSERT_TRUE(ended()) << tmux.screen();
        EXPECT_EQ(status(), "0");
        EXPECT_EQ(far->received(), "k");
        tmux.stop();
    }
}

// A rate the device refuses is said in one line before the screen starts: a PC's own serial
// port, whose UART divides 115200, goes no faster (where the host has one to open).
TEST_F(DeskTest, ARateTheDeviceRefusesIsSaidInOneLine) {
    const std::string device = "/dev/ttyS0";
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    serial_struct serial{};
    platform::LineParams before;
    bool slow_uart = fd >= 0 && ::ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type != PORT_UNKNOWN &&
                     serial.baud_base > 0 && serial.baud_base < 3000000 && platform::tty_get_params(fd, before) == 0;
    if (!slow_uart) {
        if (fd >= 0) ::close(fd);
        GTEST_SKIP() << "no PC serial port to open at " << device;
    }
    ASSERT_TRUE(start("-b 3000000 " + device));
    ASSERT_TRUE(ended()) << tmux.screen();
    EXPECT_EQ(status(), "2");
    std::string said = e2e::read_text(dir + "/err.txt");
    EXPECT_EQ(said.rfind("morvex: " + device + " refuses 3000000 baud (it runs at ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(tmux.screen().find("Morvex v1.0"), std::string::npos) << tmux.screen();
    platform::tty_set_params(fd, before);
    ::close(fd);
}

// A device on the command line is a console: start-up speaks of no modem, nothing reaches the
// board, the speed and format are set, and Alt-X leaves at once.
TEST_F(DeskTest, AConsoleLineGetsNothingAndAltXLeavesAtOnce) {
    start_console("");
    // The line reads as up; as designed the program would leave it at 9600 and say so.
    ASSERT_TRUE(e2e::wait_until([&] { return pty.speed() == 2400; }, SOON)) << pty.speed();
    // A key reaches the line only once start-up is over: had it sent anything, that came first.
    tmux.send_text("k");
    ASSERT_TRUE(far->receives("k", SOON));
    EXPECT_EQ(far->received(), "k");
    EXPECT_EQ(tmux.screen().find("Already connected"), std::string::npos) << tmux.screen();
    EXPECT_EQ(tmux.screen().find("Initializing Modem"), std::string::npos) << tmux.screen();
    far->write_all("login: ");
    ASSERT_TRUE(tmux.screen_has("login:", SOON)) << tmux.screen();
    auto pressed = e2e::Clock::now();
    tmux.send_keys({"M-x"});
    ASSERT_TRUE(ended(1s)) << tmux.screen();
    EXPECT_LT(e2e::Clock::now() - pressed, 1s);
    EXPECT_EQ(status(), "0");
    EXPECT_EQ(far->received(), "k") << "no hang-up string";
}

// A pty Morvex makes, whose far end opens it once start-up has looked for a carrier and found
// none: as designed, the initialisation string would reach it; as a LINE it is a console.
TEST_F(DeskTest, ADirectPtyLineGetsNothing) {
    ASSERT_TRUE(start("pty:" + dir + "/console"));
    ASSERT_TRUE(tmux.screen_has(BANNER, START)) << tmux.screen();
    int fd = FarEnd::open_when_there(dir + "/console", START);
    ASSERT_GE(fd, 0);
    far = std::make_unique<FarEnd>(fd);
    tmux.send_text("k");
    ASSERT_TRUE(far->receives("k", SOON));
    EXPECT_EQ(far->received(), "k") << "start-up sent nothing before the main loop took the key";
    tmux.send_keys({"M-x"});
    ASSERT_TRUE(ended(1s)) << tmux.screen();
    EXPECT_EQ(status(), "0");
}

TEST_F(DeskTest, AnEightyByTwentyFourWindowFollowsTheCursor) {
    start_console("", 80, 24);
    EXPECT_EQ(pane_row(0), "Morvex v1.0");
    far->write_all(twenty_five_rows());
    ASSERT_TRUE(tmux.screen_has("row25", SOON)) << tmux.screen();
    EXPECT_EQ(pane_row(0), "row02");
    EXPECT_EQ(pane_row(23), "row25");
    EXPECT_EQ(tmux.pane("cursor_y"), "23") << "the row being written is the last in view";
    EXPECT_EQ(tmux.pane("cursor_x"), "5");
    far->write_all("\x1b[H*");  // the cursor to the top row: the view follows it
    ASSERT_TRUE(tmux.screen_has("*ow01", SOON)) << tmux.screen();
    EXPECT_EQ(pane_row(0), "*ow01");
    EXPECT_EQ(pane_row(23), "row24");
    EXPECT_EQ(tmux.pane("cursor_y"), "0");
    // A window of 25 rows shows the whole screen, one too short the notice, and back.
    tmux.resize(80, 25);
    ASSERT_TRUE(tmux.screen_has("row25", SOON)) << tmux.screen();
    EXPECT_EQ(pane_row(0), "*ow01");
    EXPECT_EQ(pane_row(24), "row25");
    tmux.resize(80, 23);
    ASSERT_TRUE(tmux.screen_has("Terminal too small: 80x23. Morvex needs 80x24", SOON)) << tmux.screen();
    far->write_all("\x1b[25;1Hlast");
    tmux.resize(100, 24);
    ASSERT_TRUE(tmux.screen_has("last5", SOON)) << tmux.screen();
    EXPECT_EQ(pane_row(0), "row02");
    EXPECT_EQ(pane_row(23), "last5");
    EXPECT_EQ(tmux.pane("cursor_y"), "23");
}

// The first moment shows on the bottom row how to get help and leave, over the design's screen
// and gone at the first key. The pane's output is copied to a file from before the program
// starts, so that the moment is seen however short it is.
TEST_F(DeskTest, TheFirstMomentShowsTheKeysForHelpAndExit) {
    std::string drawn = dir + "/drawn";
    ASSERT_GE(pty.master, 0);
    ASSERT_TRUE(start(pty.slave, 80, 24, "while [ ! -e go ]; do sleep 0.01; done; "));
    // The copy says when it is whole, so that nothing writes in the directory once it goes.
    ASSERT_EQ(tmux.tmux({"pipe-pane", "-t", "e2e", "cat > '" + drawn + "'; : > '" + drawn + ".done'"}).status, 0);
    std::ofstream(dir + "/go").flush();
    ASSERT_TRUE(tmux.screen_has(BANNER, START)) << tmux.screen();
    far = std::make_unique<FarEnd>(::dup(pty.master));
    EXPECT_TRUE(e2e::wait_until(
        [&] {
            std::string text = e2e::read_text(drawn);
            return text.find("F1 help") != std::string::npos && text.find("Alt-X exit") != std::string::npos;
        },
        SOON))
        << e2e::read_text(drawn);
    tmux.send_text("k");
    ASSERT_TRUE(far->receives("k", SOON)) << "the key is the line's as ever";
    EXPECT_TRUE(e2e::wait_until([&] { return pane_row(23).empty(); }, SOON)) << pane_row(23);
    EXPECT_EQ(pane_row(0), "Morvex v1.0");
    EXPECT_EQ(pane_row(1), BANNER);
    tmux.tmux({"pipe-pane", "-t", "e2e"});  // the copy ends
    EXPECT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(drawn + ".done"); }, SOON));
}

// A raw TCP line the far end closes says so on the bottom row and reads as a lost carrier;
// keys cost nothing, and Alt-X leaves at once.
TEST_F(DeskTest, ATcpLineClosedByTheFarEndSaysSo) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string where = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    ASSERT_TRUE(start(where));
    pollfd calling{listener, POLLIN, 0};
    int peer = ::poll(&calling, 1, static_cast<int>(std::chrono::milliseconds(START).count())) == 1
                   ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)
                   : -1;
    ::close(listener);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::write(peer, "hello", 5), 5);
    ASSERT_TRUE(tmux.screen_has("hello", START)) << tmux.screen();
    ::close(peer);
    ASSERT_TRUE(tmux.screen_has("COM2: " + where + " closed by the far end", SOON)) << tmux.screen();
    tmux.send_text("keys");
    tmux.send_keys({"M-x"});
    ASSERT_TRUE(ended()) << tmux.screen();
    EXPECT_EQ(status(), "0");
}

// Backspace sends DEL to the line; in a menu's typed line it still erases.
TEST_F(DeskTest, BackspaceAsDel) {
    start_console("--backspace-del");
    tmux.send_text("roox");
    tmux.send_keys({"BSpace"});
    tmux.send_text("t");
    EXPECT_TRUE(far->receives("roox\x7ft", SOON)) << far->received();
    tmux.send_keys({"M-d"});
    ASSERT_TRUE(tmux.screen_has("Enter the number you wish to dial:", SOON)) << tmux.screen();
    tmux.send_text("12");
    tmux.send_keys({"BSpace"});
    tmux.send_text("3");
    tmux.send_keys({"Enter"});
    EXPECT_TRUE(far->receives("ATDT13\r", START)) << far->received();
    tmux.send_keys({"Escape"});  // gives up the dial, with a carriage return to the modem
    EXPECT_TRUE(far->receives("ATDT13\r\r", SOON)) << far->received();
    tmux.send_keys({"BSpace"});
    EXPECT_TRUE(far->receives("ATDT13\r\r\x7f", SOON)) << far->received();
}

TEST_F(DeskTest, Vt100Keys) {
    start_console("--vt100-keys");
    tmux.send_keys({"Up", "Down", "Right", "Left", "Home", "End", "IC", "DC", "F2", "F5", "F10", "BSpace"});
    EXPECT_TRUE(far->receives("\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1b[2~\x1b[3~\x1bOQ\x1b[15~\x1b[21~\x08", SOON))
        << far->received();
    tmux.send_keys({"F1"});  // the key table's keys stay commands
    EXPECT_TRUE(tmux.screen_has("Press any key to continue.....", SOON)) << tmux.screen();
    tmux.send_keys({"Space"});
    // In a menu the keys are as designed: had Delete sent ESC [ 3 ~ and F4 ESC O S, the menu
    // would have taken the 3 (the format) and the S (save).
    tmux.send_keys({"M-c"});
    ASSERT_TRUE(tmux.screen_has("Please make a selection:", SOON)) << tmux.screen();
    far->forget();
    tmux.send_keys({"DC"});
    tmux.send_keys({"F4"});
    tmux.send_keys({"q"});
    ASSERT_TRUE(tmux.screen_has("selection: Q", SOON)) << tmux.screen();
    EXPECT_EQ(tmux.screen().find("7E1"), std::string::npos) << tmux.screen();
    EXPECT_EQ(tmux.screen().find("selection: S"), std::string::npos) << tmux.screen();
    tmux.send_keys({"Up"});
    EXPECT_TRUE(far->receives("\x1b[A", SOON)) << far->received();
    EXPECT_EQ(far->received(), "\x1b[A");
}

TEST_F(DeskTest, TheLogHoldsExactlyWhatTheFarEndSent) {
    e2e::Result earlier = e2e::run({"sh", "-c", "printf 'before\\n' > '" + dir + "/session.log'"});
    ASSERT_EQ(earlier.status, 0);
    start_console("--direct --log session.log");
    std::string sent = "\x1b[1;33mhello\x1b[0m\r\n";
    for (int i = 0; i < 256; ++i) sent.push_back(static_cast<char>(i));
    sent += "the end";
    far->write_all(sent);
    std::string log = dir + "/session.log";
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::read_text(log) == "before\n" + sent; }, SOON))
        << "written while the session runs";
    tmux.send_text("typed");  // what the user sends is not in it
    ASSERT_TRUE(far->receives("typed", SOON));
    tmux.send_keys({"M-x"});
    ASSERT_TRUE(ended()) << tmux.screen();
    EXPECT_EQ(status(), "0");
    EXPECT_EQ(e2e::read_text(log), "before\n" + sent);
    EXPECT_EQ(e2e::read_text(dir + "/err.txt"), "");
}

// A board that ends its lines with LF alone shows them as lines, each from the first column.
TEST_F(DeskTest, ABoardsLfAloneShowsLinesNotAStaircase) {
    start_console("--newline lf");
    far->write_all("U-Boot 2024.01\nDRAM:  512 MiB\nHit any key to stop autoboot\n");
    ASSERT_TRUE(tmux.screen_has("autoboot", SOON)) << tmux.screen();
    EXPECT_NE(tmux.screen().find("\nU-Boot 2024.01\nDRAM:  512 MiB\nHit any key to stop autoboot\n"), std::string::npos)
        << tmux.screen();
}

// Enter sends CR LF and the echo shows the keys; the log has both directions with their times,
// the far end's escape sequences as text, which cat of the log shows and does not act on.
TEST_F(DeskTest, TheTextLogAndTheLocalEcho) {
    start_console("--direct --enter crlf --echo --log session.log --log-timestamps --log-sent");
    far->write_all("\x1b[31mred\x1b[0m\r\nlogin: ");
    ASSERT_TRUE(tmux.screen_has("login:", SOON)) << tmux.screen();
    tmux.send_text("root");
    tmux.send_keys({"Enter"});
    EXPECT_TRUE(far->receives("root\r\n", SOON)) << far->received();
    EXPECT_TRUE(tmux.screen_has("login: root\n", SOON)) << tmux.screen();
    tmux.send_keys({"M-e"});
    EXPECT_TRUE(tmux.screen_has("Local echo off", SOON)) << tmux.screen();
    tmux.send_text("x");
    EXPECT_TRUE(far->receives("root\r\nx", SOON)) << far->received();
    tmux.send_keys({"M-x"});
    ASSERT_TRUE(ended()) << tmux.screen();
    EXPECT_EQ(status(), "0");
    EXPECT_EQ(tmux.screen().find("login: root\nx"), std::string::npos) << "the echo was off";

    std::string log = e2e::read_text(dir + "/session.log");
    // Each line starts with its time, "2026-12-25 17:35:01.123 ", a 9 here standing for a digit.
    const std::string stamp_form = "9999-99-99 99:99:99.999 ";
    auto stamped = [&](const std::string& line) {
        if (line.size() < stamp_form.size()) return false;
        for (size_t i = 0; i < stamp_form.size(); ++i)
            if (stamp_form[i] == '9' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != stamp_form[i])
                return false;
        return true;
    };
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(stamped(line)) << line;
        lines.push_back(line.substr(std::min(line.size(), stamp_form.size())));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"RX \\x1b[31mred\\x1b[0m", "RX login: ", "TX root", "TX x"})) << log;
    for (char ch : log) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << static_cast<int>(ch);

    tmux.stop();
    // The pane's shell then waits on its input: tmux 3.3 can lose the first row of a pane whose
    // program ends as it starts.
    ASSERT_TRUE(tmux.start("cat '" + dir + "/session.log'; exec cat"));
    EXPECT_TRUE(tmux.screen_has("RX \\x1b[31mred\\x1b[0m", SOON)) << tmux.screen();
    EXPECT_EQ(tmux.screen(true).find("\x1b[31m"), std::string::npos) << "shown, not acted on";
}

// The keys of the line's modem lines and BREAK say on the bottom row what they did; a pty
// carries no break, and the key says that too. RTS held low holds the far end's bytes back
// until a pulse raises it again.
TEST_F(DeskTest, LineKeysSayWhatTheyDidOnTheBottomRow) {
    start_console("--pulse dtr:30,rts:30", 80, 24);
    struct Step {
        const char* key;
        const char* said;
    };
    const Step steps[] = {
        {"M-b", "BREAK not sent: this line cannot carry one"},
        {"M-t", "DTR low"},
        {"M-t", "DTR high"},
        {"M-r", "RTS low"},
        {"M-p", "DTR pulsed 100 ms"},
        {"M-o", "RTS pulsed 100 ms"},
    };
    for (const Step& step : steps) {
        if (std::string(step.key) == "M-p") {
            ASSERT_EQ(::write(pty.master, "held", 4), 4);
            std::this_thread::sleep_for(200ms);  // time enough to show it, were it not held
            EXPECT_EQ(tmux.screen().find("held"), std::string::npos) << "RTS is low";
        }
        tmux.send_keys({step.key});
        EXPECT_TRUE(e2e::wait_until([&] { return pane_row(23).find(step.said) != std::string::npos; }, SOON))
            << step.key << ": " << pane_row(23);
    }
    ASSERT_TRUE(tmux.screen_has("held", SOON)) << "RTS raised again: " << tmux.screen();
    tmux.send_text("k");
    ASSERT_TRUE(far->receives("k", SOON)) << "the keys sent nothing to the line";
    EXPECT_EQ(far->received(), "k");
    tmux.send_keys({"M-x"});
    ASSERT_TRUE(ended()) << tmux.screen();
    EXPECT_EQ(status(), "0");
}

}  // namespace
