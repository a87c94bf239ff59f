// Morvex as a user meets it: build/morvex inside tmux, keys by send-keys, the screen by
// capture-pane, COM2 wired to a pty whose far end the test holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/e2e_tmux.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/xmodem_peer.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

// The escape sequences that set the attributes of the first cell of text on the screen.
std::string attributes_of(const std::string& screen, const std::string& text) {
    size_t at = screen.find(text);
    if (at == std::string::npos) return "(not on screen)";
    size_t begin = at;
    while (begin >= 2) {
        size_t esc = screen.rfind('\x1b', begin - 1);
        if (esc == std::string::npos || screen.find('m', esc) + 1 != begin) break;
        begin = esc;
    }
    return screen.substr(begin, at - begin);
}

class EndToEnd : public ::testing::Test {
protected:
    // Morvex in a shell that notes the terminal's settings before and after it and leaves
    // with Morvex's status; env and redirections go before and after the program.
    bool start(const std::string& wiring = "", const std::string& redirect = "", int cols = 80, int rows = 25) {
        std::string com2 = wiring.empty() ? "pty:" + link : wiring;
        std::string command = "cd '" + dir + "' && stty -g > stty.before && LANG=" + lang + " MORVEX_COM2='" + com2 +
                              "' '" MORVEX_BINARY "' " + redirect + "; s=$?; stty -g > stty.after; echo $s > status; exit $s";
        return tmux.start(command, cols, rows);
    }

    // Starts Morvex on a line that is up before it starts: a pty the test made, Morvex on its
    // slave as on a device, the test on its master. Nothing Morvex sends can be lost to a far
    // end not yet there, however the machine is loaded; a pty has no modem lines, so the
    // carrier is there and start-up sends no modem commands.
    void start_and_take_line() {
        int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(master, 0);
        far = std::make_unique<FarEnd>(master);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const char* slave = ::ptsname(master);
        ASSERT_NE(slave, nullptr);
        ASSERT_TRUE(start(slave));
        ASSERT_TRUE(tmux.screen_has("Already connected at", START)) << tmux.screen();
    }

    // The shell notes the status itself: tmux now and then is slow to reap a pane's process.
    bool ended() const {
        return e2e::wait_until([&] { return !status().empty(); }, SOON);
    }
    pid_t morvex_pid() const {
        std::string shell = tmux.pane("pane_pid");
        std::string children = e2e::read_text("/proc/" + shell + "/task/" + shell + "/children");
        return static_cast<pid_t>(std::atoi(children.c_str()));
    }
    std::string status() const {
        std::string s = e2e::read_text(dir + "/status");
        return s.empty() || s.back() != '\n' ? "" : s.substr(0, s.size() - 1);
    }

    void expect_terminal_restored() const {
        std::string before = e2e::read_text(dir + "/stty.before"), after = e2e::read_text(dir + "/stty.after");
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(before, after);
        EXPECT_EQ(tmux.pane("alternate_on"), "0");
    }

    testing_support::ScratchDir scratch{"e2e"};
    const std::string dir = scratch.path(), link = dir + "/com2";
    std::string lang = "C.UTF-8";
    Tmux tmux;
    std::unique_ptr<FarEnd> far;
};

// The built-in modem on COM2 echoes what start-up sends it and answers, on the screen.
TEST_F(EndToEnd, StartsUpAndInitialisesTheModem) {
    ASSERT_TRUE(start("modem"));
    ASSERT_TRUE(tmux.screen_has("ATS0=0V1X4", START)) << tmux.screen();
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            std::string screen = tmux.screen();
            size_t init = screen.find("ATS0=0V1X4");
            return screen.find("ATZ") < init && screen.find("OK", init) != std::string::npos;
        },
        START))
        << tmux.screen();
    std::string screen = tmux.screen();
    EXPECT_NE(screen.find("Morvex v1.0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Serial terminal with XMODEM and YMODEM file transfers"), std::string::npos);
    EXPECT_NE(screen.find("Initializing Modem....."), std::string::npos);
}

TEST_F(EndToEnd, ShowsTheFarEndsTextWithColoursAndPcCharacters) {
    start_and_take_line();
    far->write_all("\x1b[1;33;44mBright\x1b[0m plain \x1b[5;31mBlinking\x1b[0m\r\n\xc9\xcd\xbb\xb0\xdb\x01\r\n");
    ASSERT_TRUE(tmux.screen_has("Bright plain Blinking", SOON)) << tmux.screen();
    ASSERT_TRUE(tmux.screen_has("╔═╗░█☺", SOON)) << tmux.screen();
    std::string coloured = tmux.screen(true);
    std::string bright = attributes_of(coloured, "Bright"), plain = attributes_of(coloured, " plain");
    std::string blinking = attributes_of(coloured, "Blinking");
    EXPECT_NE(bright.find("93"), std::string::npos) << bright;  // bright yellow
    EXPECT_NE(bright.find("44"), std::string::npos) << bright;  // on blue
    EXPECT_NE(plain.find("37"), std::string::npos) << plain;    // back to grey on black
    EXPECT_NE(blinking.find("5m"), std::string::npos) << blinking;
    EXPECT_NE(blinking.find("31"), std::string::npos) << blinking;
}

TEST_F(EndToEnd, WithoutUtf8ThePcsCharactersHaveAsciiStandIns) {
    lang = "C";
    start_and_take_line();
    far->write_all("\xc9\xcd\xbb\xb0\xdb\x01\x82|\r\n");
    EXPECT_TRUE(tmux.screen_has("+=+##oe|", SOON)) << tmux.screen();
}

TEST_F(EndToEnd, BelRingsTheTerminalsBell) {
    start_and_take_line();
    EXPECT_EQ(tmux.pane("window_bell_flag"), "0");
    far->write_all("\x07");
    EXPECT_TRUE(e2e::wait_until([&] { return tmux.pane("window_bell_flag") == "1"; }, SOON));
}

TEST_F(EndToEnd, KeysArriveOnTheFarEnd) {
    start_and_take_line();
    far->forget();
    tmux.send_text("hello");
    tmux.send_keys({"Enter", "C-c", "BSpace", "C-s", "C-q", "Escape"});
    EXPECT_TRUE(far->receives("hello\r\x03\x08\x13\x11\x1b", SOON)) << far->received();
    EXPECT_TRUE(status().empty());  // Ctrl-C was a key, not a signal
}

TEST_F(EndToEnd, F1ShowsHelpUntilAKey) {
    start_and_take_line();
    tmux.send_keys({"F1"});
    ASSERT_TRUE(tmux.screen_has("Press any key to continue.....", SOON)) << tmux.screen();
    EXPECT_NE(tmux.screen().find("Alt-X - Exit Program"), std::string::npos);
    far->forget();
    tmux.send_keys({"Space", "z"});  // the first key ends the help, the second goes out
    EXPECT_TRUE(far->receives("z", SOON)) << far->received();
    EXPECT_EQ(far->received(), "z");
}

TEST_F(EndToEnd, AltXLeavesWithTheTerminalRestored) {
    start_and_take_line();
    tmux.send_keys({"M-x"});
    ASSERT_TRUE(tmux.screen_has("Still connected.....Hang Up (Y/n)?", SOON)) << tmux.screen();
    tmux.send_keys({"n"});
    ASSERT_TRUE(ended()) << tmux.screen();
    EXPECT_EQ(status(), "0");
    expect_terminal_restored();
}

TEST_F(EndToEnd, SigtermLeavesWithTheTerminalRestored) {
    start_and_take_line();
    pid_t morvex = morvex_pid();
    ASSERT_GT(morvex, 0);
    ASSERT_EQ(::kill(morvex, SIGTERM), 0);
    ASSERT_TRUE(ended()) << tmux.screen();
    EXPECT_EQ(status(), std::to_string(128 + SIGTERM));
    expect_terminal_restored();
}

// The program ended in the middle of a YMODEM download: a signal it hears removes the
// partial file; a kill it cannot hear leaves it, marked as partial. Never is the file there
// under its final name.
TEST_F(EndToEnd, AnEndInTheMiddleOfADownloadLeavesNoFileUnderItsName) {
    for (int signo : {SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(signo);
        std::filesystem::remove(dir + "/status");
        start_and_take_line();
        tmux.send_keys({"NPage"});
        ASSERT_TRUE(tmux.screen_has("Please make a selection:", SOON)) << tmux.screen();
        far->forget();
        tmux.send_keys({"y"});
        ASSERT_TRUE(far->receives("C", SOON)) << tmux.screen();
        ASSERT_TRUE(far->write_all(testing_support::header_block("BIG.BIN", "24000000 0")));
        const std::string ack(1, static_cast<char>(ACK));
        auto acks = [&] {
            const std::string& r = far->received();
            return static_cast<int>(std::count(r.begin(), r.end(), static_cast<char>(ACK)));
        };
        for (int block = 1; block <= 5; ++block) {
            ASSERT_TRUE(e2e::wait_until([&] { return acks() == block; }, SOON)) << tmux.screen();
            ASSERT_TRUE(far->write_all(
                testing_support::data_block(static_cast<uint8_t>(block), std::string(XFER_BLOCK_SIZE, 'x'))));
        }
        ASSERT_TRUE(tmux.screen_has("5120 bytes received.", SOON)) << tmux.screen();
        EXPECT_TRUE(std::filesystem::exists(dir + "/BIG.BIN.part"));
        EXPECT_FALSE(std::filesystem::exists(dir + "/BIG.BIN"));
        ASSERT_EQ(::kill(morvex_pid(), signo), 0);
        ASSERT_TRUE(ended()) << tmux.screen();
        EXPECT_EQ(status(), std::to_string(128 + signo));
        EXPECT_FALSE(std::filesystem::exists(dir + "/BIG.BIN"));
        if (signo == SIGKILL) {
            std::error_code missing;
            EXPECT_EQ(std::filesystem::file_size(dir + "/BIG.BIN.part", missing), 5u * XFER_BLOCK_SIZE);
            std::filesystem::remove(dir + "/BIG.BIN.part");
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir + "/BIG.BIN.part"));
        }
        tmux.stop();
        far.reset();
    }
}

TEST_F(EndToEnd, ATinyTerminalShowsANoticeUntilResized) {
    ASSERT_TRUE(start("", "", 40, 12));
    ASSERT_TRUE(tmux.screen_has("Terminal too small", START)) << tmux.screen();
    tmux.resize(80, 25);
    EXPECT_TRUE(tmux.screen_has("Morvex v1.0", SOON)) << tmux.screen();
    EXPECT_EQ(tmux.screen().find("Terminal too small"), std::string::npos);
}

// A port that cannot be wired is named on standard error before the screen starts; the
// program then finds no port and says so on standard output, which stays redirected.
TEST_F(EndToEnd, AnUnopenableWiringIsReportedAndThePortIsAbsent) {
    ASSERT_TRUE(start("/nonexistent/ttyUSB9", "> out.txt 2> err.txt"));
    ASSERT_TRUE(ended()) << tmux.screen();
    EXPECT_EQ(status(), "1");
    EXPECT_EQ(e2e::read_text(dir + "/err.txt"),
              "morvex: COM2 (MORVEX_COM2=/nonexistent/ttyUSB9): No such file or directory\n"
              "morvex: wire COM2 by MORVEX_COM2=DEVICE, pty:PATH, tcp:HOST:PORT or modem\n");
    EXPECT_EQ(e2e::read_text(dir + "/out.txt"), "Unable to open port: Invalid port number!\n");
    expect_terminal_restored();
}

}  // namespace
