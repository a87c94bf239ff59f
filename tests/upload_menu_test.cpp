// The upload menu's keys and the progress display that both transfer directions use.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/commands.h"
#include "app/name_prompt.h"
#include "serial/com.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scripted_receiver.h"
#include "tests/support/zmodem_script.h"
#include "xfer/xfer.h"

using namespace testing_support;
namespace scan = platform::scan;

namespace {

constexpr uint8_t ESC = 27;

std::string content_of(size_t size) {
    std::string s;
    for (size_t i = 0; i < size; ++i) s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

class UploadTest : public MachineTest {
protected:
    void open_port() {
        com_open(2, 4096);
        com_set_port(9600, 8, 0, 1);
        line.modem.dcd = true;
    }
    Outcome menu() { return run([] { upload_menu(); }); }
    // Names to complete: three reports and a hidden one in sub, two files and a name no key
    // can type beside sub, one in the home directory.
    void make_tree() {
        std::filesystem::create_directories(path("sub"));
        std::filesystem::create_directories(path("home"));
        for (const char* name : {"sub/report_a.txt", "sub/report_b.txt", "sub/report_c.txt", "sub/.report_x",
                                 "solo.bin", "cab", "c\x1b[2J", "home/home_notes.txt"})
            write_file(name, name);
    }
    void set_home(const std::string& home) { dos.env_put(("HOME=" + home).c_str()); }
    int16_t status(int16_t event, int64_t value, const char* text) {
        int16_t result = -1;
        EXPECT_EQ(run([&] { result = xfer_status(event, value, text); }).kind, Outcome::RETURNED);
        return result;
    }
};

TEST_F(UploadTest, MenuAndQuit) {
    open_port();
    machine.keyboard().type("q");
    ASSERT_EQ(menu().kind, Outcome::RETURNED);
    EXPECT_EQ(screen_text(),
              "\n<X> - Xmodem\n<K> - Xmodem-1K\n<Y> - Ymodem\n<G> - Ymodem-G\n<Z> - Zmodem\n<Q> - Quit\n\n"
              "Please make a selection: Q\n");
    EXPECT_EQ(machine.console().where_y(), 11) << "Q and two new lines";
    EXPECT_TRUE(line.sent.empty());
}

// Each key sends with its protocol: seen in the blocks on the line.
TEST_F(UploadTest, ProtocolKeys) {
    struct Case {
        char key;
        char request;
        bool header;
        uint8_t first_lead;
        bool streamed;
    };
    const Case cases[] = {
        {'x', 'C', false, 0x01, false}, {'X', 'C', false, 0x01, false}, {'k', 'C', false, 0x02, false},
        {'K', 'C', false, 0x02, false}, {'y', 'C', true, 0x02, false},  {'Y', 'C', true, 0x02, false},
        {'g', 'G', true, 0x02, true},   {'G', 'G', true, 0x02, true},
    };
    std::string content = content_of(2500);
    write_file("file.bin", content);
    open_port();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        machine.console().clear();
        ScriptedReceiver rx(line, c.header);
        rx.start(c.request, now());
        machine.keyboard().type(std::string(1, c.key) + "file.bin\r", now());
        ASSERT_EQ(menu().kind, Outcome::RETURNED);
        char upper = static_cast<char>(std::toupper(c.key));
        EXPECT_EQ(screen_row(9), std::string("Please make a selection: ") + upper);
        EXPECT_EQ(screen_row(11), "Please enter the filename: file.bin");
        EXPECT_EQ(screen_row(12), "Sending: FILE.BIN");
        EXPECT_EQ(rx.headers().empty(), !c.header);
        std::vector<Piece> blocks = rx.blocks();
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks[0].lead, c.first_lead);
        EXPECT_EQ(blocks.front().at_us == blocks.back().at_us, c.streamed);
        EXPECT_EQ(rx.data().substr(0, content.size()), content);
    }
}

// Scan codes 0x51, 0x47 and 0x4B are Q, G and K: read as keys they would quit or choose.
TEST_F(UploadTest, OtherKeysAreSwallowed) {
    write_file("FILE.BIN", "hello");
    open_port();
    ScriptedReceiver rx(line, false);
    rx.start('C');
    machine.keyboard().press_extended(scan::PGDN);
    machine.keyboard().press_extended(scan::HOME);
    machine.keyboard().press_extended(scan::LEFT);
    machine.keyboard().press_extended(scan::F1);
    machine.keyboard().type("a1 \r\x1bx", 1 * SEC);
    machine.keyboard().type("FILE.BIN\r", 2 * SEC);
    ASSERT_EQ(menu().kind, Outcome::RETURNED);
    EXPECT_EQ(screen_row(9), "Please make a selection: X");
    EXPECT_EQ(rx.blocks().size(), 1u);
    EXPECT_EQ(rx.blocks()[0].lead, 0x01);
    EXPECT_TRUE(rx.headers().empty());
}

TEST_F(UploadTest, EmptyNameSendsNothing) {
    open_port();
    machine.keyboard().type("y\r");
    ASSERT_EQ(menu().kind, Outcome::RETURNED);
    EXPECT_EQ(screen_row(11), "Please enter the filename:");
    EXPECT_EQ(machine.console().where_y(), 12);
    EXPECT_EQ(machine.console().where_x(), 1);
    EXPECT_TRUE(line.sent.empty());
}

// Nothing goes to the line and nothing waits: the line says why, and the menu is done.
TEST_F(UploadTest, AFileThatCannotBeOpenedIsSaidAndNothingIsSent) {
    struct Case {
        bool home_set;
        std::string typed, said;
    };
    make_tree();
    const Case cases[] = {
        {false, "NOPE.BIN", "Cannot open NOPE.BIN: No such file or directory"},
        {false, "sub", "Cannot open sub: Is a directory"},
        {false, "sub/nope/x", "Cannot open sub/nope/x: No such file or directory"},
        {true, "~", "Cannot open ~: Is a directory"},
        {true, "~/nope", "Cannot open ~/nope: No such file or directory"},
        {false, "~/home_notes.txt", "Cannot open ~/home_notes.txt: No such file or directory"},
        {true, "~home_notes.txt", "Cannot open ~home_notes.txt: No such file or directory"},
    };
    open_port();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        set_home(c.home_set ? path("home") : "");
        machine.console().clear();
        uint64_t start = now();
        machine.keyboard().type("x" + c.typed + "\r", start);
        ASSERT_EQ(menu().kind, Outcome::RETURNED);
        EXPECT_EQ(screen_row(11), "Please enter the filename: " + c.typed);
        EXPECT_EQ(screen_row(12), c.said);
        EXPECT_EQ(machine.console().where_y(), 13);
        EXPECT_EQ(now(), start);
        EXPECT_TRUE(line.sent.empty());
    }
}

// Paths longer than a screen row are typed whole, up to 1023 characters; "~" is the home
// directory, before "/" as before "\".
TEST_F(UploadTest, NamesThatAreSent) {
    const std::string path_150 = std::string(70, 'a') + "/" + std::string(79, 'b');
    std::string path_1023;
    for (int i = 0; i < 4; ++i) path_1023 += std::string(200, static_cast<char>('c' + i)) + "/";
    path_1023 += std::string(1023 - path_1023.size(), 'z');
    struct Case {
        std::string typed, file;
    };
    const Case cases[] = {
        {path_150, path_150},
        {path_1023 + "TOO_LONG", path_1023},
        {"~/f.bin", "home/f.bin"},
        {"~\\f.bin", "home/f.bin"},
    };
    set_home(path("home"));
    open_port();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.size());
        std::filesystem::create_directories(std::filesystem::path(path(c.file)).parent_path());
        std::string content = content_of(100 + c.typed.size());
        write_file(c.file, content);
        machine.console().clear();
        line.clear_sent();
        ScriptedReceiver rx(line, false);
        rx.start('C', now());
        machine.keyboard().type("x" + c.typed + "\r", now());
        ASSERT_EQ(menu().kind, Outcome::RETURNED);
        EXPECT_EQ(rx.data().substr(0, content.size()), content);
    }
}

// The line editor on its own: what each sequence of keys leaves as the name and on the row.
TEST_F(UploadTest, NamePromptEditsAndCompletes) {
    struct Case {
        const char* keys;
        const char* name;
    };
    const Case cases[] = {
        {"so\t", "solo.bin"},
        {"su\t", "sub/"},                  // a directory's "/"
        {"sub/r\t", "sub/report_"},       // what the three share
        {"sub/\t", "sub/report_"},        // the hidden one is not among them
        {"sub/.\t", "sub/.report_x"},     // unless the name begins with "."
        {"sub\\r\t", "sub\\report_"},
        {"C:so\t", "C:solo.bin"},
        {"~/h\t", "~/home_notes.txt"},
        {"c\t", "cab"},                   // a name no key can type is never offered
        {"zz\t", "zz"},
        {"so\t\t", "solo.bin"},           // a complete name: the second Tab adds and lists nothing
        {"sox\b\bo\t", "solo.bin"},
        {"\b\bab\x1b\x01" "c\x7f", "abc"},  // nothing to take back, control keys dropped
    };
    make_tree();
    set_home(path("home"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        machine.console().clear();
        machine.keyboard().type(std::string(c.keys) + "\r", now());
        std::array<char, NAME_SIZE> name;
        ASSERT_EQ(run([&] { name_prompt("P: ", name.data(), name.size()); }).kind, Outcome::RETURNED);
        EXPECT_EQ(std::string(name.data()), c.name);
        EXPECT_EQ(screen_text(), std::string("P: ") + c.name + "\n");
    }
}

// Backspace takes characters back across the row the line wrapped at; the name holds what
// its buffer can, and the screen shows what it holds: the prompt's 3 columns and 77
// characters on the first row, the rest on the second.
TEST_F(UploadTest, NamePromptBackspaceAcrossRowsAndItsBound) {
    struct Case {
        size_t typed, backspaces, size, kept;
    };
    const Case cases[] = {
        {100, 30, NAME_SIZE, 70}, {100, 23, NAME_SIZE, 77}, {100, 1, NAME_SIZE, 99},
        {20, 0, 10, 9},           {20, 0, 1, 0},            {1100, 0, 2 * NAME_SIZE, NAME_SIZE - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.typed) + " less " + std::to_string(c.backspaces));
        machine.console().clear();
        machine.keyboard().type(std::string(c.typed, 'a') + std::string(c.backspaces, '\b') + "\r", now());
        std::array<char, 2 * NAME_SIZE> name;
        ASSERT_EQ(run([&] { name_prompt("P: ", name.data(), c.size); }).kind, Outcome::RETURNED);
        EXPECT_EQ(std::string(name.data()), std::string(c.kept, 'a'));
        if (c.kept > 77 + 80) continue;  // the longest takes more rows than these two
        EXPECT_EQ(screen_row(1), c.kept ? "P: " + std::string(std::min<size_t>(c.kept, 77), 'a') : "P:");
        EXPECT_EQ(screen_row(2), std::string(c.kept > 77 ? c.kept - 77 : 0, 'a'));
    }
}

// The upload menu's prompt completes what three files share; a second Tab lists them and
// shows the prompt and the name again, and the name goes on from there to be completed.
TEST_F(UploadTest, TabCompletesAndTheSecondTabLists) {
    make_tree();
    open_port();
    ScriptedReceiver rx(line, false);
    rx.start('C');
    machine.keyboard().type("xsub/r\t\tb\t\r");
    ASSERT_EQ(menu().kind, Outcome::RETURNED);
    EXPECT_EQ(screen_row(11), "Please enter the filename: sub/report_");
    EXPECT_EQ(screen_row(12), "report_a.txt");
    EXPECT_EQ(screen_row(13), "report_b.txt");
    EXPECT_EQ(screen_row(14), "report_c.txt");
    EXPECT_EQ(screen_row(15), "Please enter the filename: sub/report_b.txt");
    EXPECT_EQ(screen_row(16), "Sending: SUB/REPORT_B.TXT");
    EXPECT_EQ(rx.data().substr(0, 16), "sub/report_b.txt");
}

// With more matches than a listing holds, what they all begin with is unknown: nothing is
// completed, and the list says how many it left out.
TEST_F(UploadTest, TooManyMatchesAreCountedNotCompleted) {
    for (int i = 0; i < 70; ++i) write_file("file_" + std::to_string(100 + i), "x");
    open_port();
    machine.keyboard().type("xf\t\t\r");
    ASSERT_EQ(menu().kind, Outcome::RETURNED);
    EXPECT_TRUE(screen_text().ends_with("file_162\nfile_163\nand 6 more\nPlease enter the filename: f\n"
                                        "Cannot open f: No such file or directory\n"))
        << screen_text();
    EXPECT_TRUE(line.sent.empty());
}

TEST_F(UploadTest, ProgressDisplay) {
    std::string name = "c:\\docs\\report.txt";
    EXPECT_EQ(status(XS_SENDING, 1500, name.c_str()), 1);
    EXPECT_EQ(name, "c:\\docs\\report.txt") << "the caller's text is not changed";
    status(XS_SENT, 128, "ACK");
    status(XS_SENT, 256, "ACK");
    EXPECT_EQ(machine.console().where_x(), 1) << "back at the start of the counting line";
    status(XS_ERROR, 3, "NAK");
    status(XS_SENT, 384, "ACK");
    status(XS_MESSAGE, 5, "Transfer Successfully Completed");
    status(XS_RECEIVING, 0, "C:\\in\\file-{x}.zip");
    status(XS_RECEIVED, 1024, "Block Received");
    status(0, 1, "zero");
    status(7, 1, "seven");
    EXPECT_EQ(screen_text(),
              "Sending: C:\\DOCS\\REPORT.TXT\n"
              "Length : 1500\n"
              "256 bytes sent.\n"
              "Error: NAK in block 3\n"
              "384 bytes sent.\n"
              "Transfer Successfully Completed\n"
              "Receiving: C:\\IN\\FILE-{X}.ZIP\n"
              "Length : 0\n"
              "1024 bytes received.\n");
    EXPECT_EQ(machine.console().where_y(), 9);
    EXPECT_EQ(machine.console().where_x(), 1);
}

TEST_F(UploadTest, KeysDuringATransfer) {
    struct Case {
        std::vector<uint8_t> keys;  // 0 starts an extended key
        int16_t event;
        std::vector<int16_t> results;  // one call each
    };
    const Case cases[] = {
        {{}, XS_SENT, {1}},
        {{'a'}, XS_SENT, {1, 1}},
        {{ESC}, XS_SENT, {0, 1}},
        {{ESC}, 7, {0}},                   // an unknown event still looks at the keyboard
        {{0, ESC}, XS_SENT, {1, 1}},       // an extended key is taken whole
        {{'a', ESC}, XS_MESSAGE, {1, 0, 1}},  // one key a call
    };
    for (const Case& c : cases) {
        for (uint8_t k : c.keys) machine.keyboard().press(k, now());
        std::vector<int16_t> results;
        for (size_t i = 0; i < c.results.size(); ++i) results.push_back(status(c.event, 128, "ACK"));
        EXPECT_EQ(results, c.results) << c.keys.size() << " keys at event " << c.event;
        EXPECT_FALSE(machine.keyboard().hit());
    }
}

// Esc is seen within the wait for the third block's answer, which takes a second: eight
// CANs follow it and nothing else, and the screen says so. Before that, a plain key and an
// extended key whose scan code is 27 change nothing.
TEST_F(UploadTest, EscDuringASendCancels) {
    write_file("FILE.BIN", content_of(1280));
    open_port();
    ScriptedReceiver rx(line, false);
    rx.delay_us = 1 * SEC;
    rx.start('C');
    machine.keyboard().type("xFILE.BIN\r");
    machine.keyboard().press('z', 500 * MS);
    machine.keyboard().press_extended(ESC, 1500 * MS);
    machine.keyboard().press(ESC, 2500 * MS);
    ASSERT_EQ(menu().kind, Outcome::RETURNED);
    EXPECT_EQ(rx.blocks().size(), 3u);
    std::string sent = line.sent_text();
    EXPECT_EQ(sent.size(), 3 * 133 + 8u);
    EXPECT_EQ(sent.substr(3 * 133), std::string(8, '\x18')) << "CANs after block 3";
    EXPECT_EQ(screen_row(14), "256 bytes sent.");
    EXPECT_EQ(screen_row(15), "Transfer Aborted By User");
    EXPECT_EQ(com_get_data_bits(), 8);
}

TEST_F(UploadTest, PgUpOpensTheMenu) {
    machine.keyboard().press_extended(scan::PGUP, 5 * SEC);
    machine.keyboard().type("q", 5 * SEC);
    machine.keyboard().press_extended(scan::ALT_X, 6 * SEC);
    Outcome o = run([] { morvex_main(); });
    ASSERT_EQ(o.kind, Outcome::EXITED) << o.why;
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(screen_text().find("<G> - Ymodem-G\n<Z> - Zmodem\n<Q> - Quit\n\nPlease make a selection: Q\n"), std::string::npos)
        << screen_text();
}

}  // namespace

// Z sends one named file, or the files a pattern in the last part of the name matches, in name
// order: no directory, no hidden name unless asked for, no name a key cannot type. A pattern
// that matches nothing is said, and nothing is sent.
TEST_F(UploadTest, ZmodemSendsANameOrAPatternsBatch) {
    struct Case {
        std::string typed;
        std::vector<std::string> sent;  // the names the offers carry
        std::string said;               // the line after the prompt, when nothing is sent
    };
    const Case cases[] = {
        {"solo.bin", {"solo.bin"}, ""},
        {"sub/report_?.txt", {"report_a.txt", "report_b.txt", "report_c.txt"}, ""},
        {"sub/*", {"report_a.txt", "report_b.txt", "report_c.txt"}, ""},
        {"sub/.*", {".report_x"}, ""},
        {"c*", {"cab"}, ""},
        {"*.bin", {"solo.bin"}, ""},
        {"nothing*", {}, "No file matches nothing*"},
        {"missing/*", {}, "Cannot read the directory of missing/*"},
    };
    make_tree();
    open_port();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        machine.console().clear();
        line.clear_sent();
        ZmodemReceiverScript far(line);
        far.receive_as(CANFDX | CANOVIO | CANFC32);
        machine.keyboard().type("z" + c.typed + "\r");
        ASSERT_EQ(menu().kind, Outcome::RETURNED);
        EXPECT_EQ(screen_row(9), "Please make a selection: Z");
        std::vector<std::string> offered;
        for (size_t i = 0; i + 1 < far.pieces.size(); ++i)
            if (far.pieces[i].kind == ZPiece::HEADER && far.pieces[i].type == ZFILE)
                offered.push_back(far.pieces[i + 1].data.substr(0, far.pieces[i + 1].data.find('\0')));
        EXPECT_EQ(offered, c.sent);
        if (!c.said.empty()) {
            EXPECT_EQ(screen_row(12), c.said);
            EXPECT_TRUE(line.sent.empty());
        }
        line.on_send = nullptr;
    }
}
