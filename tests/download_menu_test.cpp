// The download menu: every key, what it shows, and what reaches the line and the disk.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands.h"
#include "pc/keyboard.h"
#include "serial/com.h"
#include "term/ansi.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/xmodem_peer.h"

using namespace testing_support;
namespace scan = platform::scan;

namespace {

constexpr int EXTENDED = 0x100;  // a key given as EXTENDED + its scan code
constexpr int ESC = 27;
const std::string MENU =
    "\n<X> - Xmodem\n<K> - Xmodem-1K\n<Y> - Ymodem\n<G> - Ymodem-G\n<Z> - Zmodem\n<Q> - Quit\n\nPlease make a selection: ";
const std::string EOT_BYTE = "\x04";
constexpr char ACK_C = static_cast<char>(ACK);

// Text as the screen rows hold it: no spaces at the end of a row, no empty rows at the end.
std::string as_shown(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == '\n')
            while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        shown.push_back(c);
    }
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
    return shown + "\n";
}

struct MenuCase {
    const char* what;
    std::vector<int> keys;
    const char* typed;  // the line typed at the name prompt, or null
    std::vector<Step> steps;
    Outcome::Kind outcome;
    std::string sent;
    std::string screen;  // after the menu texts
    std::vector<std::string> files;
};

class DownloadMenuTest : public MachineTest {
protected:
    DownloadMenuTest() {
        line.modem.dcd = true;
        com_open(2, 4096);
        com_set_port(115200, 8, 0, 1);
    }

    void press(const std::vector<int>& keys, uint64_t at_us = 0) {
        for (int key : keys) {
            if (key >= EXTENDED) {
                machine.keyboard().press_extended(static_cast<uint8_t>(key - EXTENDED), at_us);
            } else {
                machine.keyboard().press(static_cast<uint8_t>(key), at_us);
            }
        }
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(DownloadMenuTest, EveryKey) {
    const std::string header = header_block("Y.DAT", "5");
    const std::string block = data_block(1, std::string(128, 'a'));
    const std::string done = "\nTransfer Successfully Completed\n";
    const std::string no_answer = "\nNo Answer from Sender\n";
    const std::vector<MenuCase> cases = {
        {"x asks for a name and receives with XMODEM: checksums after the third try", {'x'}, "F.BIN", {},
         Outcome::RETURNED, "C C C NAK*8", "X\n\nPlease enter the filename: F.BIN\n" + no_answer, {}},
        {"k is X: the same prompt, the same protocol", {'k'}, "F.BIN", {}, Outcome::RETURNED, "C C C NAK*8",
         "X\n\nPlease enter the filename: F.BIN\n" + no_answer, {}},
        {"K receives into the named file", {'K'}, "f.bin", {{'C', EOT_BYTE}}, Outcome::RETURNED, "C ACK",
         "X\n\nPlease enter the filename: f.bin\nReceiving: F.BIN\nLength : 0\n" + done, {"f.bin"}},
        {"an empty name ends the menu", {'X'}, "", {{'C', EOT_BYTE}}, Outcome::RETURNED, "",
         "X\n\nPlease enter the filename: \n", {}},
        {"y receives a batch into the current directory", {'y'}, nullptr,
         {{'C', header}, {'C', block}, {ACK_C, EOT_BYTE}, {'C', end_of_batch()}}, Outcome::RETURNED,
         "C ACK C ACK ACK C ACK",
         "Y\n\nReceiving: C:\\Y.DAT\nLength : 5\n5 bytes received." + done, {"Y.DAT"}},
        {"g asks for a stream", {'g'}, nullptr, {{'G', end_of_batch()}}, Outcome::RETURNED, "G ACK", "G\n", {}},
        {"q quits", {'q'}, nullptr, {}, Outcome::RETURNED, "", "Q\n", {}},
        {"extended keys and other keys are swallowed", {EXTENDED + scan::UP, EXTENDED + scan::F1, 'w', '1', 0x1B, 'Q'},
         nullptr, {}, Outcome::RETURNED, "", "Q\n", {}},
        {"without X, K, Y, G, Z or Q the menu keeps waiting", {EXTENDED + scan::PGDN, 'n', 13}, nullptr, {},
         Outcome::HALTED, "", "", {}},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : files()) std::filesystem::remove(path(name));
        machine.console().clear();
        line.clear_sent();
        script_sender(line, c.steps);
        press(c.keys);
        if (c.typed) machine.keyboard().type(std::string(c.typed) + "\r");
        EXPECT_EQ(run(download_menu).kind, c.outcome);
        EXPECT_EQ(answer_tokens(line.sent_bytes()), c.sent);
        EXPECT_EQ(screen_text(), as_shown(MENU + c.screen));
        EXPECT_EQ(files(), c.files);
        while (machine.keyboard().hit()) machine.keyboard().get();
    }
}

// What the remote sends after a transfer, as the main loop shows it.
void remote_says(const char* text) {
    for (const char* p = text; *p; ++p) ansi_putc(static_cast<unsigned char>(*p));
}

TEST_F(DownloadMenuTest, EscAbortsTheReceptionAndRemovesThePartialFile) {
    // The sender takes half a second for each block; Esc comes while the third is awaited,
    // and the wait is left before it comes.
    line.on_send = [this, number = uint8_t{1}](uint8_t byte, uint64_t at) mutable {
        if (byte == 'C' || byte == ACK) {
            line.deliver(data_block(number, std::string(128, static_cast<char>('a' + number))), at + 500'000);
            ++number;
        }
    };
    press({'x'});
    machine.keyboard().type("PART.BIN\r");
    machine.keyboard().press(ESC, 1'200'000);
    EXPECT_EQ(run([] {
                  download_menu();
                  remote_says("$ ");
              }).kind,
              Outcome::RETURNED);
    EXPECT_EQ(answer_tokens(line.sent_bytes()), "C ACK ACK CAN*8");
    EXPECT_EQ(files(), std::vector<std::string>{});
    EXPECT_EQ(screen_row(14), "256 bytes received.");
    EXPECT_EQ(screen_row(15), "Transfer Aborted By User");
    EXPECT_EQ(screen_row(16), "$");
}

// Every failure ends with a line that says why, and the remote's next output starts on a
// fresh line, wherever the failure left the cursor: after the count, after an error line,
// before anything was shown.
TEST_F(DownloadMenuTest, EveryFailureSaysWhyOnALineOfItsOwn) {
    struct Case {
        const char* what;
        int key;
        std::vector<Step> steps;
        std::string shown;  // the end of the screen
    };
    const std::string header = header_block("Y.DAT");
    const std::string a1 = data_block(1, std::string(128, 'a'));
    const std::string cancel = std::string(2, static_cast<char>(CAN));
    const std::vector<Case> cases = {
        {"a silent sender", 'Y', {}, "selection: Y\n\n\nNo Answer from Sender\n$"},
        {"a cancel before the first block", 'G', {{'G', cancel}}, "selection: G\n\n\nCancelled by Sender\n$"},
        {"ten errors after a block", 'Y', {{'C', header}, {'C', a1}, {ACK_C, std::string(10, 'x')}},
         "\nError: Short Block in block 2\n\nToo Many Errors\n$"},
        {"a cancel after a block: the event says it", 'Y', {{'C', header}, {'C', a1}, {ACK_C, cancel}},
         "selection: Y\n\nReceiving: C:\\Y.DAT\nLength : 0\n128 bytes received.\nError: Cancelled by Sender in "
         "block 2\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.console().clear();
        line.clear_sent();
        script_sender(line, c.steps);
        press({c.key});
        EXPECT_EQ(run([] {
                      download_menu();
                      remote_says("$ ");
                  }).kind,
                  Outcome::RETURNED);
        EXPECT_TRUE(screen_text().ends_with(as_shown(c.shown))) << screen_text();
        EXPECT_EQ(files(), std::vector<std::string>{});
    }
}

// A name's escape sequences are shown as plain stand-ins: they neither clear the screen nor
// draw anything of their own.
TEST_F(DownloadMenuTest, AReceivedNameCannotDrawOnTheScreen) {
    script_sender(line, {{'C', header_block("\x1b[2J\x1b[1;1HTransfer Successfully Completed\x1b[K")},
                         {'C', data_block(1, std::string(128, 'a'))},
                         {ACK_C, EOT_BYTE},
                         {'C', end_of_batch()}});
    press({'Y'});
    EXPECT_EQ(run(download_menu).kind, Outcome::RETURNED);
    EXPECT_EQ(screen_text(), as_shown(MENU + "Y\n\nReceiving: C:\\__2J__1_1HTRANSFER_SUCCESSFULLY_COMPLETED__K\n"
                                             "Length : 0\n128 bytes received.\nTransfer Successfully Completed\n"));
    EXPECT_EQ(files(), std::vector<std::string>{"__2J__1_1HTransfer_Successfully_Completed__K"});
}

// The start directory is C:'s root, whatever the length of the host's path to it: a name is
// whole at every length, from the host's root to near its limit.
TEST_F(DownloadMenuTest, TheStartDirectorysLengthNeverCutsAName) {
    const std::string long_name = std::string(72, 'L') + ".BIN";  // 76: all the room C:\ leaves
    auto receive_into = [this, &long_name](const std::string& root) {
        dos.set_files_root(root);
        machine.console().clear();
        line.clear_sent();
        script_sender(line, {{'C', header_block(long_name)},
                             {'C', data_block(1, std::string(128, 'a'))},
                             {ACK_C, EOT_BYTE},
                             {'C', header_block("F.BIN")},
                             {'C', data_block(1, std::string(128, 'b'))},
                             {ACK_C, EOT_BYTE},
                             {'C', end_of_batch()}});
        press({'Y'});
        bool returned = run(download_menu).kind == Outcome::RETURNED;
        std::string rows;  // the screen's rows end to end: the long name wraps
        for (int y = 1; y <= platform::Console::ROWS; ++y) rows += screen_row(y);
        std::error_code missing;
        return returned && rows.find("Receiving: C:\\" + long_name + "Length : 0") != std::string::npos &&
               rows.find("Receiving: C:\\F.BINLength : 0") != std::string::npos &&
               std::filesystem::file_size(root + "/" + long_name, missing) == 128 &&
               std::filesystem::file_size(root + "/F.BIN", missing) == 128;
    };
    std::vector<size_t> lengths = {60, 79, 90, 200, 4000};
    for (size_t n = 70; n <= 78; ++n) lengths.push_back(n);
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        // Directories of up to 200 characters each, to the whole length.
        std::string root = dir;
        ASSERT_LT(root.size() + 1, length);
        while (root.size() < length) {
            size_t part = std::min<size_t>(200, length - root.size() - 1);
            if (length - root.size() - 1 - part == 1) --part;  // never a last part of nothing
            root += "/" + std::string(part, 'd');
            std::filesystem::create_directory(root);
        }
        ASSERT_EQ(root.size(), length);
        EXPECT_TRUE(receive_into(root)) << screen_text();
    }
    // The host's own root, one character long, as a chroot makes it.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = ::chroot(dir.c_str()) == 0 && ::chdir("/") == 0 && receive_into("/");
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "at the host's root";
    EXPECT_EQ(std::filesystem::file_size(path(long_name)), 128u);
}

}  // namespace

// Z receives with ZMODEM into the current directory at once: its ZRINIT goes out.
TEST_F(DownloadMenuTest, ZReceivesWithZmodem) {
    press({'z'});
    run(download_menu);
    EXPECT_EQ(screen_text().substr(0, MENU.size() + 2), MENU + "Z\n");
    EXPECT_EQ(line.sent_text().substr(0, 6), "**\x18" "B01");
}
