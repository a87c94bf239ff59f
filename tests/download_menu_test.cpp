// The download menu: every key, what it shows, and what reaches the line and the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands.h"
#include "pc/keyboard.h"
#include "serial/com.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/xmodem_peer.h"

using namespace testing_support;
namespace scan = platform::scan;

namespace {

constexpr int EXTENDED = 0x100;  // a key given as EXTENDED + its scan code
constexpr int ESC = 27;
const std::string MENU =
    "\n<X> - Xmodem\n<K> - Xmodem-1K\n<Y> - Ymodem\n<G> - Ymodem-G\n<Q> - Quit\n\nPlease make a selection: ";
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
                machine.keyboard.press_extended(static_cast<uint8_t>(key - EXTENDED), at_us);
            } else {
                machine.keyboard.press(static_cast<uint8_t>(key), at_us);
            }
        }
    }

    // The scratch directory as the menu hands it to the receiver, as the display shows it.
    std::string shown_dir() const {
        std::string shown = "C:" + dir;
        for (char& c : shown) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return shown;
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
    const std::vector<MenuCase> cases = {
        {"x asks for a name and receives with XMODEM: checksums after the third try", {'x'}, "F.BIN", {},
         Outcome::RETURNED, "C C C NAK*8", "X\n\nPlease enter the filename: F.BIN\n", {}},
        {"k is X: the same prompt, the same protocol", {'k'}, "F.BIN", {}, Outcome::RETURNED, "C C C NAK*8",
         "X\n\nPlease enter the filename: F.BIN\n", {}},
        {"K receives into the named file", {'K'}, "f.bin", {{'C', EOT_BYTE}}, Outcome::RETURNED, "C ACK",
         "X\n\nPlease enter the filename: f.bin\nReceiving: F.BIN\nLength : 0\n" + done, {"f.bin"}},
        {"an empty name ends the menu", {'X'}, "", {{'C', EOT_BYTE}}, Outcome::RETURNED, "",
         "X\n\nPlease enter the filename: \n", {}},
        {"y receives a batch into the current directory", {'y'}, nullptr,
         {{'C', header}, {'C', block}, {ACK_C, EOT_BYTE}, {'C', end_of_batch()}}, Outcome::RETURNED,
         "C ACK C ACK ACK C ACK",
         "Y\n\nReceiving: " + shown_dir() + "\\Y.DAT\nLength : 5\n5 bytes received." + done, {"Y.DAT"}},
        {"g asks for a stream", {'g'}, nullptr, {{'G', end_of_batch()}}, Outcome::RETURNED, "G ACK", "G\n", {}},
        {"q quits", {'q'}, nullptr, {}, Outcome::RETURNED, "", "Q\n", {}},
        {"extended keys and other keys are swallowed", {EXTENDED + scan::UP, EXTENDED + scan::F1, 'z', '1', 0x1B, 'Q'},
         nullptr, {}, Outcome::RETURNED, "", "Q\n", {}},
        {"without X, K, Y, G or Q the menu keeps waiting", {EXTENDED + scan::PGDN, 'n', 13}, nullptr, {},
         Outcome::HALTED, "", "", {}},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : files()) std::filesystem::remove(path(name));
        machine.console.clear();
        line.clear_sent();
        script_sender(line, c.steps);
        press(c.keys);
        if (c.typed) machine.keyboard.type(std::string(c.typed) + "\r");
        EXPECT_EQ(run(download_menu).kind, c.outcome);
        EXPECT_EQ(answer_tokens(line.sent_bytes()), c.sent);
        EXPECT_EQ(screen_text(), as_shown(MENU + c.screen));
        EXPECT_EQ(files(), c.files);
        while (machine.keyboard.hit()) machine.keyboard.get();
    }
}

TEST_F(DownloadMenuTest, EscAbortsTheReceptionAndLeavesThePartialFile) {
    // The sender takes half a second for each block; Esc comes while the third is awaited,
    // and the wait is left before it comes.
    line.on_send = [this, number = uint8_t{1}](uint8_t byte, uint64_t at) mutable {
        if (byte == 'C' || byte == ACK) {
            line.deliver(data_block(number, std::string(128, static_cast<char>('a' + number))), at + 500'000);
            ++number;
        }
    };
    press({'x'});
    machine.keyboard.type("PART.BIN\r");
    machine.keyboard.press(ESC, 1'200'000);
    EXPECT_EQ(run(download_menu).kind, Outcome::RETURNED);
    EXPECT_EQ(answer_tokens(line.sent_bytes()), "C ACK ACK CAN*8");
    EXPECT_EQ(read_file("PART.BIN"), std::string(128, 'b') + std::string(128, 'c'));
    EXPECT_EQ(screen_row(13), "256 bytes received.");
    EXPECT_EQ(screen_row(14), "Transfer Aborted By User");
}

TEST_F(DownloadMenuTest, DirectoryTooLongForTheMenuReceivesIntoDot) {
    std::string deep = dir + "/" + std::string(90 - dir.size(), 'd');
    ASSERT_TRUE(std::filesystem::create_directory(deep));
    machine.set_files_root(deep);
    script_sender(line, {{'C', header_block("Y.DAT")},
                         {'C', data_block(1, std::string(128, 'a'))},
                         {ACK_C, EOT_BYTE},
                         {'C', end_of_batch()}});
    press({'Y'});
    EXPECT_EQ(run(download_menu).kind, Outcome::RETURNED);
    EXPECT_EQ(screen_row(10), "Receiving: .\\Y.DAT");
    EXPECT_EQ(std::filesystem::file_size(deep + "/Y.DAT"), 128u);
}

}  // namespace
