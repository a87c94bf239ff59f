// The screen drawing the xterm emulation, read back as a terminal would: a child draws one
// frame on a pty of 80x25 (TERM=xterm-256color, UTF-8), and what it wrote there is fed to an
// emulation of the test's own, whose cells must hold the far end's text, its colours, a wide
// character, and the host's notice over the bottom row; the paste brackets are asked for.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/curses_screen.h"
#include "host/xterm_emulation.h"
#include "pc/console.h"

namespace {

using platform::XtermColour;
using platform::XtermEmulation;

constexpr int ROWS = 25, COLS = 80;

void feed(XtermEmulation& e, const std::string& bytes) {
    e.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// In the child: one frame of the emulation with a notice, then out without giving the
// terminal back (which would leave the alternate screen the frame is on).
[[noreturn]] void draw_one_frame() {
    ::setenv("TERM", "xterm-256color", 1);
    if (!std::setlocale(LC_ALL, "C.UTF-8")) std::_Exit(2);
    std::string error;
    std::unique_ptr<platform::CursesScreen> screen = platform::CursesScreen::open(error);
    if (!screen) std::_Exit(3);
    XtermEmulation far_end(ROWS, COLS);
    far_end.console_in_front(false);
    feed(far_end, "plain \x1b[1;31mbold red\x1b[0m \x1b[38;5;196mindexed\x1b[0m \xe4\xb8\xad|\r\n"
                  "\x1b]0;a title\x07\x1b[48;2;0;0;238mblue\x1b[0m\x1b[25;1Hunder the notice");
    screen->attach(&far_end);
    platform::Console console;
    screen->present(console);
    screen->notice("a notice");
    std::_Exit(0);
}

TEST(XtermScreen, DrawsTheEmulationsCellsColoursAndTheNotice) {
    int master = -1;
    winsize size{};
    size.ws_row = ROWS;
    size.ws_col = COLS;
    pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) draw_one_frame();
    std::string written;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10'000) != 1) break;
        char buffer[4096];
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has gone
        written.append(buffer, static_cast<size_t>(n));
    }
    ::close(master);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_NE(written.find("\x1b[?2004h"), std::string::npos);
    EXPECT_EQ(written.find("a title"), std::string::npos);
    XtermEmulation terminal(ROWS, COLS);
    feed(terminal, written);
    std::string top;
    for (int col = 0; col < COLS; ++col) top += terminal.cell(0, col).utf8();
    EXPECT_EQ(top.substr(0, 36), "plain bold red indexed \xe4\xb8\xad|");
    EXPECT_EQ(terminal.cell(0, 23).width, 2);
    EXPECT_TRUE(terminal.cell(0, 6).bold);
    EXPECT_TRUE((terminal.cell(0, 6).fg == XtermColour{XtermColour::Kind::INDEXED, 1, 0, 0, 0}));
    EXPECT_TRUE((terminal.cell(0, 15).fg == XtermColour{XtermColour::Kind::INDEXED, 196, 0, 0, 0}));
    EXPECT_TRUE((terminal.cell(1, 0).bg == XtermColour{XtermColour::Kind::INDEXED, 21, 0, 0, 0}));  // (0,0,238)
    EXPECT_TRUE(terminal.cell(0, 0).fg == XtermColour{});
    EXPECT_EQ(terminal.cell(ROWS - 1, 0).utf8(), "a");  // the notice, in reverse, over the far end's row
    EXPECT_TRUE(terminal.cell(ROWS - 1, 0).reverse);
}

}  // namespace
