// The hex view and paced sending as a user meets them: build/morvex in tmux on a pty line it
// makes. Alt-V shows every byte value and gives back the terminal as if it had never left; a
// script pasted into the window reaches a far end that reads without flow control whole when
// paced, and not without the pace. Alt-K shows the history, searched both ways, while what
// arrives goes on to the screen.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/e2e_tmux.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

constexpr const char* BANNER = "Serial terminal with XMODEM and YMODEM file transfers";
constexpr const char* HINT = "F1 help";

// Morvex with options on a pty it makes in a scratch directory, in a tmux of its own, with
// the far end held once the pty is there and the first moment's hint gone.
struct Desk {
    testing_support::ScratchDir scratch{"view"};
    const std::string dir = scratch.path();
    Tmux tmux;
    std::unique_ptr<FarEnd> far;

    void start(const std::string& options, int rows = 25, int cols = 80) {
        std::string command = "cd '" + dir + "' && unset MORVEX_COM2; LANG=C.UTF-8 '" MORVEX_BINARY "' -b 115200 " +
                              options + " pty:" + dir + "/console 2> err.txt";
        ASSERT_TRUE(tmux.start(command, cols, rows));
        ASSERT_TRUE(tmux.screen_has(BANNER, START)) << tmux.screen();
        int fd = FarEnd::open_when_there(dir + "/console", START);
        ASSERT_GE(fd, 0);
        far = std::make_unique<FarEnd>(fd);
        ASSERT_TRUE(wait_until([&] { return tmux.screen().find(HINT) == std::string::npos; }, SOON));
    }
    std::vector<std::string> rows() const { return tmux.rows(); }
};

std::string every_byte() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

TEST(ViewTest, HexViewOfEveryByteAndBackWithNothingLost) {
    const std::string trailer = "\r\n<<END>>";
    Desk viewed;
    viewed.start("");
    viewed.tmux.send_keys({"M-v"});
    ASSERT_TRUE(viewed.tmux.screen_has("Hex view: 0 bytes from the line", SOON)) << viewed.tmux.screen();
    ASSERT_TRUE(viewed.far->write_all(every_byte() + trailer));
    ASSERT_TRUE(viewed.tmux.screen_has("Hex view: 265 bytes", SOON)) << viewed.tmux.screen();
    std::vector<std::string> rows = viewed.rows();
    ASSERT_GE(rows.size(), 18u);
    EXPECT_EQ(rows[1], "00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|");
    EXPECT_EQ(rows[2], "00000010  10 11 12 13 14 15 16 17  18 19 1a 1b 1c 1d 1e 1f  |................|")
        << "XON and XOFF too, which the driver takes out";
    EXPECT_EQ(rows[3], "00000020  20 21 22 23 24 25 26 27  28 29 2a 2b 2c 2d 2e 2f  | !\"#$%&'()*+,-./|");
    EXPECT_EQ(rows[8], "00000070  70 71 72 73 74 75 76 77  78 79 7a 7b 7c 7d 7e 7f  |pqrstuvwxyz{|}~.|");
    EXPECT_EQ(rows[16], "000000f0  f0 f1 f2 f3 f4 f5 f6 f7  f8 f9 fa fb fc fd fe ff  |................|");
    EXPECT_EQ(rows[17], "00000100  0d 0a 3c 3c 45 4e 44 3e  3e                       |..<<END>>|");
    // A key other than Alt-V still goes to the line.
    viewed.tmux.send_text("k");
    ASSERT_TRUE(viewed.far->receives("k", SOON));
    viewed.tmux.send_keys({"M-v"});
    ASSERT_TRUE(viewed.tmux.screen_has("<<END>>", SOON)) << viewed.tmux.screen();
    std::string after_view = viewed.tmux.screen();

    Desk never_viewed;
    never_viewed.start("");
    ASSERT_TRUE(never_viewed.far->write_all(every_byte() + trailer));
    ASSERT_TRUE(never_viewed.tmux.screen_has("<<END>>", SOON)) << never_viewed.tmux.screen();
    EXPECT_EQ(never_viewed.tmux.screen(), after_view);
    EXPECT_NE(after_view.find("!\"#$%&'()*+,-./0123456789"), std::string::npos) << after_view;
}

// At 80x24: 500 numbered lines, then the history from the first to the last, searched forward
// and back; Esc gives the screen back as it was, and lines that came meanwhile are on it;
// --capture keeps them all at the end.
struct WindowSize {
    int cols, rows;
};
void PrintTo(const WindowSize& w, std::ostream* os) { *os << w.cols << "x" << w.rows; }

class HistoryTest : public ::testing::TestWithParam<WindowSize> {};

TEST_P(HistoryTest, FromTheFirstLineToTheLastWithNothingLost) {
    const WindowSize window = GetParam();
    Desk desk;
    desk.start("--capture session.txt", window.rows, window.cols);
    std::string lines;
    for (int i = 1; i <= 500; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "row %03d of 500\r\n", i);
        lines += line;
    }
    ASSERT_TRUE(desk.far->write_all(lines));
    ASSERT_TRUE(desk.tmux.screen_has("row 500 of 500", SOON)) << desk.tmux.screen();
    const std::string live = desk.tmux.screen();

    desk.tmux.send_keys({"M-k"});
    ASSERT_TRUE(desk.tmux.screen_has("History ", SOON)) << desk.tmux.screen();
    EXPECT_NE(desk.tmux.screen().find("row 500 of 500"), std::string::npos) << desk.tmux.screen();
    desk.tmux.send_keys({"Home"});
    ASSERT_TRUE(desk.tmux.screen_has("row 001 of 500", SOON)) << desk.tmux.screen();
    EXPECT_EQ(desk.tmux.screen().find("row 100 of 500"), std::string::npos);
    desk.tmux.send_keys({"End"});
    ASSERT_TRUE(desk.tmux.screen_has("row 500 of 500", SOON)) << desk.tmux.screen();
    // Back from the end to line 250, forward from there round the end to line 7.
    desk.tmux.send_text("?ROW 250");
    desk.tmux.send_keys({"Enter"});
    ASSERT_TRUE(desk.tmux.screen_has("row 250 of 500", SOON)) << desk.tmux.screen();
    EXPECT_EQ(desk.tmux.screen().find("row 500 of 500"), std::string::npos);
    desk.tmux.send_text("/row 007");
    desk.tmux.send_keys({"Enter"});
    ASSERT_TRUE(desk.tmux.screen_has("Search wrapped", SOON)) << desk.tmux.screen();
    EXPECT_NE(desk.tmux.screen().find("row 007 of 500"), std::string::npos) << desk.tmux.screen();
    desk.tmux.send_keys({"Escape"});
    ASSERT_TRUE(wait_until([&] { return desk.tmux.screen() == live; }, SOON)) << desk.tmux.screen();
    EXPECT_EQ(desk.far->received(), "") << "the view's keys reached the line";

    // What comes while the history is shown reaches the screen below it, and is there after.
    desk.tmux.send_keys({"M-k"});
    ASSERT_TRUE(desk.tmux.screen_has("History ", SOON)) << desk.tmux.screen();
    ASSERT_TRUE(desk.far->write_all("late line\r\n"));
    ASSERT_TRUE(desk.tmux.screen_has("late line", SOON)) << desk.tmux.screen();
    desk.tmux.send_keys({"M-k"});
    ASSERT_TRUE(wait_until([&] { return desk.tmux.screen().find("History ") == std::string::npos; }, SOON));
    // The console's last rows: the late line just above the cursor's, on the view's last row.
    std::vector<std::string> rows = desk.rows();
    const size_t late = static_cast<size_t>(std::min(window.rows, 25)) - 2;
    ASSERT_GT(rows.size(), late);
    EXPECT_EQ(rows[late - 1], "row 500 of 500");
    EXPECT_EQ(rows[late], "late line");
    desk.tmux.send_text("q");
    ASSERT_TRUE(desk.far->receives("q", SOON));
    EXPECT_EQ(desk.far->received(), "q");

    desk.tmux.send_keys({"M-x"});
    ASSERT_TRUE(wait_until([&] { return desk.tmux.pane("pane_dead") == "1"; }, SOON)) << desk.tmux.screen();
    std::string saved = read_text(desk.dir + "/session.txt");
    size_t first = saved.find("row 001 of 500\n"), last = saved.find("row 500 of 500\nlate line\n");
    EXPECT_NE(first, std::string::npos) << saved.substr(0, 400);
    EXPECT_NE(last, std::string::npos);
    EXPECT_LT(first, last);
}

// 16 MiB while the history is shown: every byte reaches the log, and the screen it returns to
// is the one a run that never opened the history shows.
TEST(ViewTest, SixteenMebibytesWhileTheHistoryIsShown) {
    std::string text;
    for (int i = 0; text.size() < (16u << 20); ++i) text += "\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + " of the stream\r\n";
    text += "\x1b[0m<<END>>";
    std::string screens[2];
    for (int opened = 0; opened < 2; ++opened) {
        Desk desk;
        desk.start("--log rx.log");
        if (opened) {
            desk.tmux.send_keys({"M-k"});
            ASSERT_TRUE(desk.tmux.screen_has("History ", SOON)) << desk.tmux.screen();
        }
        ASSERT_TRUE(desk.far->write_all(text));
        const std::string log = desk.dir + "/rx.log";
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(log) && std::filesystem::file_size(log) == text.size(); },
                               std::chrono::seconds(120)));
        if (opened) desk.tmux.send_keys({"Escape"});
        ASSERT_TRUE(wait_until([&] { return desk.tmux.screen().find("History ") == std::string::npos &&
                                            desk.tmux.screen().find("<<END>>") != std::string::npos; },
                               SOON))
            << desk.tmux.screen();
        screens[opened] = desk.tmux.screen(true);
        EXPECT_EQ(read_text(log), text) << "opened: " << opened;
    }
    EXPECT_EQ(screens[1], screens[0]);
}

INSTANTIATE_TEST_SUITE_P(Windows, HistoryTest, ::testing::Values(WindowSize{80, 24}, WindowSize{132, 43}),
                         [](const ::testing::TestParamInfo<WindowSize>& p) {
                             return std::to_string(p.param.cols) + "x" + std::to_string(p.param.rows);
                         });

// --history-above on 60 rows: the newest 35 lines of the history over the 25 of the console,
// in their colours; a 24-row terminal, too short for any, shows the console alone.
TEST(ViewTest, HistoryAboveTheConsoleOnATallTerminal) {
    Desk desk;
    desk.start("--history-above", 60);
    std::string lines;
    for (int i = 1; i <= 100; ++i) lines += "\x1b[3" + std::to_string(i % 7 + 1) + "mrow " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(desk.far->write_all(lines));
    ASSERT_TRUE(desk.tmux.screen_has("row 100", SOON)) << desk.tmux.screen();
    ASSERT_TRUE(wait_until([&] { return desk.rows().size() >= 60 && desk.rows()[0] == "row 42"; }, SOON))
        << desk.tmux.screen();
    std::vector<std::string> rows = desk.rows();
    // The history's newest, rows 42 to 76, then the console's 77 to 100 and the cursor's row.
    for (int r = 0; r < 59; ++r) EXPECT_EQ(rows[static_cast<size_t>(r)], "row " + std::to_string(42 + r)) << r;
    EXPECT_EQ(rows[59], "");
    EXPECT_NE(desk.tmux.screen(true).find("\x1b[31mrow 49"), std::string::npos) << desk.tmux.screen(true);
    desk.tmux.resize(80, 24);
    ASSERT_TRUE(wait_until([&] { return desk.rows()[0] == "row 78"; }, SOON)) << desk.tmux.screen();
}

// A far end with no flow control: it takes one byte a millisecond, and a byte that comes while
// it is still busy is lost. It reads every millisecond and earns one byte of room for each
// millisecond that passes, keeping at most SLACK: on a busy machine the pty between the two
// programs and this reader's own wake-ups are late by some milliseconds now and then, and hand
// over together bytes that were sent in time. A sender that goes faster than a byte a
// millisecond still loses nearly everything.
struct NoFifoReader {
    static constexpr long long SLACK = 50;
    std::string taken;
    size_t lost = 0;

    void read_until(int fd, size_t expected) {
        using std::chrono::steady_clock;
        auto last_earned = steady_clock::now(), last_byte = last_earned;
        long long room = 1;
        timespec next{};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        char buffer[65536];
        while (taken.size() + lost < expected && steady_clock::now() - last_byte < 10s) {
            next.tv_nsec += 1'000'000;
            if (next.tv_nsec >= 1'000'000'000) next.tv_nsec -= 1'000'000'000, ++next.tv_sec;
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) continue;
            auto now = steady_clock::now();
            last_byte = now;
            long long earned = (now - last_earned) / 1ms;
            room = std::min(room + earned, SLACK);
            last_earned += earned * 1ms;
            size_t take = std::min(static_cast<size_t>(room), static_cast<size_t>(n));
            room -= static_cast<long long>(take);
            taken.append(buffer, take);
            lost += static_cast<size_t>(n) - take;
        }
    }
};

// Lines of text, size bytes in all, each ended by LF; what tmux pastes has CR for each LF.
std::string script(size_t size) {
    std::string text;
    for (int line = 1; text.size() < size; ++line) {
        char row[80];
        std::snprintf(row, sizeof row, "setenv var%05d 0123456789abcdefghijklmnopqrstuvwxyz-%05d\n", line, line);
        text += row;
    }
    text.resize(size - 1);
    return text + "\n";
}

std::string pasted(std::string text) {
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
}

void paste(Desk& desk, const std::string& text) {
    std::string file = desk.dir + "/script.txt";
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_EQ(desk.tmux.tmux({"load-buffer", file}).status, 0);
    ASSERT_EQ(desk.tmux.tmux({"paste-buffer", "-t", "e2e"}).status, 0);
}

TEST(ViewTest, APastedScriptArrivesWholeOnlyWhenPaced) {
    const std::string unpaced_text = script(4096);
    Desk unpaced;
    unpaced.start("");
    paste(unpaced, unpaced_text);
    NoFifoReader unpaced_reader;
    unpaced_reader.read_until(unpaced.far->fd(), unpaced_text.size());
    EXPECT_GT(unpaced_reader.lost, unpaced_text.size() / 2) << "at 115200 bit/s the far end cannot keep up";
    EXPECT_NE(unpaced_reader.taken, pasted(unpaced_text));

    const std::string text = script(64 * 1024);
    Desk paced;
    paced.start("--pace 2");
    paste(paced, text);
    NoFifoReader reader;
    reader.read_until(paced.far->fd(), text.size());
    EXPECT_EQ(reader.lost, 0u);
    EXPECT_EQ(reader.taken.size(), text.size());
    EXPECT_TRUE(reader.taken == pasted(text)) << "the script arrived changed";
}

}  // namespace
