// Morvex as a newcomer meets it: installed into a prefix of its own, its manual page, a
// first run that explains an unwired port, and the demo from the README.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/e2e_tmux.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

// Each test gets its own scratch directory and tmux. A command started in tmux ends by writing its
// exit status to dir/status, which ended() waits for. Members are destroyed in reverse order, so
// tmux goes before the directory its program works in; keep scratch declared first, as dir is also
// initialised from it.
class Newcomer : public ::testing::Test {
protected:
    // Gives back standard output alone and drops the exit status, so a caller picks what it sees
    // by redirecting inside the command.
    std::string sh(const std::string& command) { return e2e::run({"sh", "-c", command}).out; }
    // The shell creates the status file empty before echo fills it, so only a trailing newline
    // proves the number is complete. The newline stays in status: a clean exit reads "0\n". After
    // a timeout status holds the last text read.
    bool ended(std::string& status) const {
        return e2e::wait_until(
            [&] {
                status = e2e::read_text(dir + "/status");
                return !status.empty() && status.back() == '\n';
            },
            START);
    }

    testing_support::ScratchDir scratch{"install"};
    const std::string dir = scratch.path();
    Tmux tmux;
};

TEST_F(Newcomer, InstallsIntoAPrefixAndRunsFromThere) {
    std::string build = std::filesystem::path(MORVEX_BINARY).parent_path();
    std::string prefix = dir + "/prefix";
    ASSERT_EQ(e2e::run({"cmake", "--install", build, "--prefix", prefix}).status, 0);
    std::string installed = prefix + "/bin/morvex", manual = prefix + "/share/man/man1/morvex.1";
    ASSERT_TRUE(std::filesystem::exists(installed));
    ASSERT_TRUE(std::filesystem::exists(manual));

    // The manual page renders, and groff has nothing to warn about.
    std::string warnings = sh("MANWIDTH=80 man --warnings -l '" + manual + "' 2>&1 >/dev/null");
    // Redirections apply left to right: standard error takes over the captured output first, then
    // standard output is discarded, which leaves only the messages here.
    EXPECT_EQ(warnings, "");
    std::string page = sh("MANWIDTH=80 man -l '" + manual + "' 2>/dev/null");
    for (const char* section : {"KEYS", "FILES", "ENVIRONMENT", "EXIT STATUS", "MORVEX_COM1", "MORVEX_PHONEBOOK", "ATDT"})
        EXPECT_NE(page.find(section), std::string::npos) << section;

    std::string link = dir + "/com2";
    ASSERT_TRUE(tmux.start("cd '" + dir + "' && MORVEX_COM2='pty:" + link + "' '" + installed +
                           "'; echo $? > status"));
    ASSERT_TRUE(tmux.screen_has("Initializing Modem.....", START)) << tmux.screen();
    // The pty exists only once the program has made it, so the open has to wait for the link.
    int fd = FarEnd::open_when_there(link, START);
    ASSERT_GE(fd, 0);
    FarEnd far(fd);
    ASSERT_TRUE(far.receives("ATZ\r", START)) << far.received();
    tmux.send_keys({"M-x"});
    ASSERT_TRUE(tmux.screen_has("Hang Up (Y/n)?", START)) << tmux.screen();
    tmux.send_text("n");
    std::string status;
    ASSERT_TRUE(ended(status)) << tmux.screen();
    EXPECT_EQ(status, "0\n");
}

TEST_F(Newcomer, AnUnwiredPortSaysWhichVariableWiresIt) {
    // The cd makes out, err and status land in the scratch directory, where the checks below read
    // them.
    ASSERT_TRUE(tmux.start("cd '" + dir + "' && MORVEX_COM2=none '" MORVEX_BINARY "' >out 2>err; echo $? > status"));
    std::string status;
    ASSERT_TRUE(ended(status));
    EXPECT_EQ(status, "1\n");
    EXPECT_EQ(e2e::read_text(dir + "/out"), "Unable to open port: Invalid port number!\n");
    EXPECT_EQ(e2e::read_text(dir + "/err"),
              "morvex: wire COM2 by MORVEX_COM2=DEVICE, pty:PATH, tcp:HOST:PORT or modem\n");
}

TEST_F(Newcomer, TheDemoDialsTheLocalBbsAndDownloadsAFile) {
    // No cd here, so the status file needs its full path.
    ASSERT_TRUE(tmux.start("MORVEX_DEMO_DIR='" + dir + "' '" MORVEX_SOURCE_DIR "/scripts/demo.sh' '" MORVEX_BINARY
                           "'; echo $? > '" + dir + "/status'"));
    ASSERT_TRUE(tmux.screen_has("ATS0=0V1X4", START)) << tmux.screen();
    ASSERT_TRUE(tmux.screen_has("OK", START));
    tmux.send_keys({"M-d"});
    ASSERT_TRUE(tmux.screen_has("Enter the number you wish to dial:", START));
    tmux.send_text("1");
    tmux.send_keys({"Enter"});
    ASSERT_TRUE(tmux.screen_has("bbs$", START)) << tmux.screen();
    EXPECT_TRUE(tmux.screen_has("Morvex demo BBS", START, true));
    // The sender is started on the far side first; PageDown and y then start the matching YMODEM
    // download, which takes the file's name from the sender.
    tmux.send_text("sb DEMO.TXT");
    tmux.send_keys({"Enter"});
    tmux.send_keys({"PageDown"});
    ASSERT_TRUE(tmux.screen_has("Please make a selection:", START)) << tmux.screen();
    tmux.send_text("y");
    ASSERT_TRUE(tmux.screen_has("Transfer Successfully Completed", 30s)) << tmux.screen();
    ASSERT_TRUE(e2e::wait_until(
        [&] { return e2e::read_text(dir + "/home/DEMO.TXT") == e2e::read_text(dir + "/bbs/DEMO.TXT"); }, START));
    // Two empty strings would also pass the comparison above, so the copy must have content too.
    EXPECT_FALSE(e2e::read_text(dir + "/home/DEMO.TXT").empty());
    tmux.send_keys({"M-x"});
    ASSERT_TRUE(tmux.screen_has("Hang Up (Y/n)?", START)) << tmux.screen();
    tmux.send_text("y");
    std::string status;
    ASSERT_TRUE(ended(status)) << tmux.screen();
    EXPECT_EQ(status, "0\n");
}

}  // namespace
