// The xterm emulation as a console user meets it: build/morvex --emulation xterm in tmux on a
// pty line it makes, bash (TERM=xterm-256color) on the far side as a board's shell runs on its
// console, and full-screen programs drawn as tmux itself draws them.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/e2e_tmux.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

constexpr const char* BANNER = "Serial terminal with XMODEM and YMODEM file transfers";
constexpr const char* PROMPT = "board# ";
constexpr const char* PROMPT_SHOWN = "board#";  // a captured row's trailing blanks are cut

// A shell on the slave of Morvex's pty, its controlling terminal, as getty would leave it; the
// whole session killed at the end.
class Shell {
public:
    Shell(const std::string& tty, const std::string& dir) {
        std::string script = "stty sane; cd '" + dir + "'; export TERM=xterm-256color PS1='" + PROMPT +
                             "' HISTFILE=/dev/null; exec bash --norc --noprofile -i";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, tty.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
        std::vector<const char*> argv = {"setsid", "-c", "sh", "-c", script.c_str(), nullptr};
        if (::posix_spawnp(&pid_, "setsid", &actions, nullptr, const_cast<char* const*>(argv.data()), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Shell() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    bool ok() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Morvex in xterm emulation in a tmux window of cols x rows, bash at its prompt on the line.
struct Console {
    testing_support::ScratchDir scratch{"xterm"};
    const std::string dir = scratch.path();
    Tmux tmux;
    std::unique_ptr<Shell> shell;

    void start(int cols, int rows) {
        std::string command = "cd '" + dir + "' && unset MORVEX_COM2; LANG=C.UTF-8 '" MORVEX_BINARY
                              "' --emulation xterm pty:" + dir + "/console 2> err.txt";
        ASSERT_TRUE(tmux.start(command, cols, rows));
        ASSERT_TRUE(tmux.screen_has(BANNER, START)) << tmux.screen();
        ASSERT_TRUE(wait_until([&] { return ::access((dir + "/console").c_str(), F_OK) == 0; }, START));
        shell = std::make_unique<Shell>(dir + "/console", dir);
        ASSERT_TRUE(shell->ok());
        ASSERT_TRUE(tmux.screen_has(PROMPT_SHOWN, START)) << tmux.screen();
    }
    // Types a command line and waits for what it prints.
    bool command(const std::string& line, const std::string& shows) {
        tmux.send_text(line);
        tmux.send_keys({"Enter"});
        return tmux.screen_has(shows, SOON);
    }
    std::vector<std::string> rows() const { return tmux.rows(); }
};

TEST(XtermTest, ABashPromptEditsClearsGlyphsTitlesAndTheWindowsSize) {
    Console c;
    c.start(80, 24);
    std::string screen = c.tmux.screen();
    EXPECT_EQ(screen.find("2004"), std::string::npos) << "bracketed paste is a mode, not text:\n" << screen;

    // Readline's edit in the middle of the line shows what bash holds.
    c.tmux.send_text("echo abc");
    c.tmux.send_keys({"Left", "Left", "X", "Enter"});
    ASSERT_TRUE(c.tmux.screen_has("\naXbc", SOON)) << c.tmux.screen();
    EXPECT_NE(c.tmux.screen().find(std::string(PROMPT) + "echo aXbc"), std::string::npos) << c.tmux.screen();

    ASSERT_TRUE(c.command("printf 'caf\\u00e9 \\u2500\\u2500\\n'", "\ncafé ──")) << c.tmux.screen();
    ASSERT_TRUE(c.command("printf '\\033]0;my-title\\007<\\n'", "\n<")) << c.tmux.screen();
    std::vector<std::string> rows = c.rows();
    auto typed = std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return r.find("my-title") != r.npos; });
    ASSERT_NE(typed, rows.end());
    ASSERT_NE(typed + 1, rows.end());
    EXPECT_EQ(typed[1], "<") << "the title is taken, not drawn:\n" << c.tmux.screen();
    ASSERT_TRUE(c.command("echo size $(tput cols)x$(tput lines)", "size 80x24")) << c.tmux.screen();
    c.tmux.resize(132, 43);
    ASSERT_TRUE(c.command("echo now $(tput cols)x$(tput lines)", "now 132x43")) << c.tmux.screen();

    ASSERT_TRUE(c.command("clear", PROMPT_SHOWN));
    ASSERT_TRUE(wait_until([&] { return c.rows().front().starts_with(PROMPT_SHOWN); }, SOON)) << c.tmux.screen();
    EXPECT_EQ(c.tmux.screen().find("aXbc"), std::string::npos) << "clear cleared:\n" << c.tmux.screen();
}

// What a program draws in the emulation is what tmux draws of it: cell text and colours, row
// by row, beside the same program in a window of tmux's own of the same size.
class FullScreenTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FullScreenTest, DrawsAsTmuxDoes) {
    Console c;
    c.start(80, 24);
    {
        std::ofstream text(c.dir + "/lines.txt");
        for (int i = 1; i <= 500; ++i) text << "line " << i << " of the file, \x1b[31mred\x1b[0m text\n";
    }
    std::string program = GetParam();
    ASSERT_TRUE(c.command(program + " lines.txt", "line 20 of the file")) << c.tmux.screen();
    c.tmux.send_keys({"PageDown"});
    ASSERT_TRUE(c.tmux.screen_has("line 40 of the file", SOON)) << c.tmux.screen();

    Tmux direct;
    ASSERT_TRUE(direct.start("cd '" + c.dir + "' && TERM=xterm-256color LANG=C.UTF-8 " + program + " lines.txt", 80, 24));
    ASSERT_TRUE(direct.screen_has("line 20 of the file", SOON)) << direct.screen();
    direct.send_keys({"PageDown"});
    ASSERT_TRUE(direct.screen_has("line 40 of the file", SOON)) << direct.screen();

    // Both settle (the first moment's hint leaves the bottom row) before the rows are told.
    wait_until([&] { return c.tmux.screen(true) == direct.screen(true); }, SOON);
    std::vector<std::string> ours = c.tmux.rows(true);
    std::vector<std::string> theirs = direct.rows(true);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t row = 0; row < ours.size(); ++row) EXPECT_EQ(ours[row], theirs[row]) << "row " << row;
    c.tmux.send_keys({"q"});
}

INSTANTIATE_TEST_SUITE_P(Programs, FullScreenTest, ::testing::Values("less -R", "vim -u NONE -N -n"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param).starts_with("less") ? "Less" : "Vim";
                         });

}  // namespace
