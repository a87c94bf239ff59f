// The configuration menu on the emulated PC after a normal start-up: its effects on the
// settings, on the UART and on the settings file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/config.h"
#include "pc/keyboard.h"
#include "serial/com.h"
#include "tests/support/machine_fixture.h"

using namespace testing_support;
namespace scan = platform::scan;
using platform::NEVER_US;
using platform::Parity;

namespace {

// A typed string holds an extended key as a zero byte followed by its scan code, so such keys can
// be joined with plain characters. The brace list keeps that zero, where a const char* beginning
// with one would give an empty string.
std::string extended(uint8_t code) { return std::string{'\0', static_cast<char>(code)}; }

// COM4 is wired too, so that the port can move; COM1 and COM3 are not, and the BIOS lists
// neither. The line outlives every machine of the test's process.
TestLine com4;

// Tests use this in two ways. Some call start() once and then menu() repeatedly, so config, the
// port and the clock carry over from one menu to the next; others schedule keys and run
// morvex_main from its beginning, Alt-C included.
class MenuTest : public MachineTest {
protected:
    MenuTest() {
        machine.wire_com(4, com4);
        // The DTR level and the time are left out, so a test compares the order of RTS changes as
        // a short string: "-+" is a drop followed by a rise.
        line.on_control = [this](bool, bool rts_on, uint64_t) { rts_changes += rts_on ? "+" : "-"; };
    }

    // Runs the program until its main loop waits at 4 s, as after start-up.
    void start() {
        // The main loop does not return by itself here, so reaching this time is what ends the
        // run, and HALTED is the expected outcome.
        clock.stop_at(4 * SEC);
        ASSERT_EQ(run(morvex_main).kind, Outcome::HALTED);
        clock.stop_at(NEVER_US);
        // Drops what start-up logged, so that a later comparison sees the test's own changes
        // alone.
        rts_changes.clear();
    }

    // Alt-C as the main loop runs it, on a cleared screen, with keys already typed.
    Outcome menu(const std::string& keys) {
        // count() and last_row() search the whole screen, so text left by an earlier menu would
        // spoil their results.
        machine.console().clear();
        machine.keyboard().type(keys, now());
        clock.stop_at(now() + 60 * SEC);  // a menu still waiting for keys ends the test
        Outcome o = run(config_menu);
        clock.stop_at(NEVER_US);
        return o;
    }

    // An echo that passes the right edge goes on in the next row. Padding the rows back to full
    // width keeps such text in one searchable piece: a 45-character prompt with 80 characters
    // typed after it needs two rows.
    std::string screen_flat() const {
        std::string text;
        for (int y = 1; y <= platform::Console::ROWS; ++y) {
            std::string row = screen_row(y);
            text += row + std::string(platform::Console::COLS - row.size(), ' ');
        }
        return text;
    }
    // The search resumes one character after a match, so overlapping matches would count
    // separately; what must not be empty.
    size_t count(const std::string& what) const {
        std::string text = screen_text();
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // The last row on screen that begins with start.
    std::string last_row(const std::string& start) const {
        // Searching upwards finds the most recently drawn menu first, which is the one that shows
        // the value after a change.
        for (int y = platform::Console::ROWS; y >= 1; --y)
            if (screen_row(y).starts_with(start)) return screen_row(y);
        // An empty result makes a caller's comparison with a full row fail.
        return "";
    }
    std::string file_bytes() const { return read_file(CONFIG_FILE_NAME); }
    // The length is passed along with the pointer because the encoded record contains zero bytes,
    // at which a plain C string would end.
    static std::string encoded(const config_rec& rec) {
        uint8_t bytes[CONFIG_FILE_SIZE];
        config_encode(rec, bytes);
        return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    // A false result says that at least one of the six switches is on, not that they all are.
    static bool switches_off() {
        return com_get_cts_flow() == 0 && com_get_dsr_flow() == 0 && com_get_xon_flow() == 0 &&
               com_get_rts_flow() == 0 && com_get_dtr_flow() == 0 && com_get_xoff_flow() == 0;
    }

    std::string rts_changes;  // "-" for each fall of COM2's RTS, "+" for each rise
};

TEST_F(MenuTest, MenuShowsTheSettingsAndIgnoresOtherKeys) {
    start();
    // Alt-X is among the ignored keys although the main loop acts on it; RETURNED shows that the
    // menu ended through Q and the program did not exit.
    ASSERT_EQ(menu("x9 0" + extended(scan::UP) + extended(scan::F1) + extended(scan::ALT_X) + "Q").kind,
              Outcome::RETURNED);
    // Comparing the whole screen also proves that the ignored keys were not echoed and did not
    // draw the menu a second time.
    EXPECT_EQ(screen_text(),
              "\n<1> Serial Port     : 2\n<2> Baud Rate       : 2400\n<3> Parity          : 8N1\n"
              "<4> Lock Serial Port: No\n<5> Init. String    : ATS0=0V1X4^M\n"
              "<6> Hangup String   : ~~~+++~~~ATH0^M\n<7> Dial Prefix     : ATDT\n<S> Save and Quit\n<Q> Quit\n"
              "\nPlease make a selection: Q\n");
}

TEST_F(MenuTest, PortItem) {
    start();
    // The cases share one running program, so port is the value reached so far. Zero, an empty
    // line and text without a number keep port 2 silently, while a number with no usable port
    // behind it gets the message.
    struct Case {
        const char* typed;
        bool refused;
        int16_t port;      // config.port afterwards
        bool com2_reopened;
    };
    // Cases that reopen come last: they turn the start-up flow switches off.
    for (Case c : {Case{"0", false, 2, false}, Case{"", false, 2, false}, Case{"abc", false, 2, false},
                   Case{"5", true, 2, false}, Case{"-1", true, 2, false}, Case{"3", true, 2, false},
                   Case{"1", true, 2, false}, Case{"2", false, 2, true}, Case{"4", false, 4, false}}) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
        // Read before the menu runs, so that a case which leaves the port alone must also leave
        // the switches as it found them.
        bool switches_were_off = switches_off();
        rts_changes.clear();
        ASSERT_EQ(menu(std::string("1") + c.typed + "\rQ").kind, Outcome::RETURNED);

        EXPECT_EQ(count("That port doesn't exist!\n"), c.refused ? 1u : 0u);
        EXPECT_EQ(count("Please make a selection: "), 2u) << "the menu is shown again";
        EXPECT_EQ(config.port, c.port);
        EXPECT_EQ(last_row("<1> Serial Port"), "<1> Serial Port     : " + std::to_string(c.port));
        // Moving to COM4 opens a port too, though com2_reopened is false for it.
        bool reopened = c.com2_reopened || c.port == 4;
        EXPECT_NE(port_object, nullptr);
        EXPECT_EQ(switches_off(), reopened || switches_were_off);
        // Choosing the current port again closes and opens it, hence "-+". A move to COM4 gives
        // just "-", because the log listens to COM2's line and not to com4.
        EXPECT_EQ(rts_changes, c.com2_reopened ? "-+" : c.port == 4 ? "-" : "");
        EXPECT_EQ(line.params.speed, 2400) << "COM2's speed stays as it was";
    }
    EXPECT_TRUE(com4.dtr && com4.rts) << "COM4 is open";
    EXPECT_EQ(com4.params.speed, 0) << "with the speed its UART had";
    // 0x2F8 is the standard base address of COM2 and offset 1 its interrupt enable register; zero
    // means that no UART interrupt is enabled.
    EXPECT_EQ(machine.io_read(0x2F8 + 1), 0x00) << "COM2 is closed";
}

TEST_F(MenuTest, SpeedItem) {
    start();
    struct Case {
        const char* typed;
        int32_t speed;  // afterwards
    };
    // The order matters: once 19200 is set, the next three entries show that unusable input keeps
    // the current speed and does not bring back the 2400 of start-up. The last shows that a
    // leading space and trailing text are tolerated.
    for (Case c : {Case{"19200", 19200}, Case{"", 19200}, Case{"0", 19200}, Case{"fast", 19200},
                   Case{" 9600 baud", 9600}}) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
        ASSERT_EQ(menu(std::string("2") + c.typed + "\rQ").kind, Outcome::RETURNED);
        EXPECT_EQ(config.speed, c.speed);
        EXPECT_EQ(line.params.speed, c.speed) << "set at once";
        EXPECT_EQ(last_row("<2> Baud Rate"), "<2> Baud Rate       : " + std::to_string(c.speed));
    }
    EXPECT_EQ(line.params.data_bits, 8) << "the format is left alone";
}

TEST_F(MenuTest, FormatAndLockItemsToggle) {
    start();
    struct Case {
        int16_t format_before;
        const char* shown_before;
        int16_t format_after;
        int data_bits;
        Parity parity;
    };
    // Format 1 is 8N1. The value 2 is shown as 7E1 and becomes 1, so anything tried here other
    // than 1 counts as 7E1; inverting the value as a truth value would turn 2 into 0.
    for (Case c : {Case{1, "8N1", 0, 7, Parity::EVEN}, Case{0, "7E1", 1, 8, Parity::NONE},
                   Case{2, "7E1", 1, 8, Parity::NONE}}) {
        SCOPED_TRACE(c.format_before);
        config.format = c.format_before;
        // With the UART first put in the format the toggle should leave, the checks below pass
        // only if the menu programs the port as well as config.
        com_set_format(c.data_bits == 8 ? 7 : 8, c.data_bits == 8 ? 1 : 0, 1);  // the other format
        ASSERT_EQ(menu("3Q").kind, Outcome::RETURNED);
        EXPECT_EQ(config.format, c.format_after);
        EXPECT_EQ(line.params.data_bits, c.data_bits);
        EXPECT_EQ(line.params.parity, c.parity);
        EXPECT_EQ(line.params.stop_bits, 1);
        std::string text = screen_text();
        // The screen holds two menus, the first with the old format and the last with the new one.
        EXPECT_NE(text.find(std::string("<3> Parity          : ") + c.shown_before + "\n"), std::string::npos);
        EXPECT_EQ(last_row("<3> Parity"), std::string("<3> Parity          : ") + (c.format_after == 1 ? "8N1" : "7E1"));
    }

    platform::LineParams params = line.params;
    for (int16_t locked : {int16_t{1}, int16_t{0}}) {
        ASSERT_EQ(menu("4Q").kind, Outcome::RETURNED);
        EXPECT_EQ(config.port_locked, locked);
        EXPECT_EQ(last_row("<4> Lock Serial Port"), std::string("<4> Lock Serial Port: ") + (locked ? "Yes" : "No"));
    }
    EXPECT_EQ(line.params, params) << "the lock changes nothing on the port";
}

TEST_F(MenuTest, StringItemsStoreUpperCaseAndCutToTheirFields) {
    start();
    std::string long_text;
    // The 26-letter cycle makes a cut at a slightly wrong place visible, and 100 characters exceed
    // the limits of all three fields.
    for (int i = 0; i < 100; ++i) long_text.push_back(static_cast<char>('a' + i % 26));
    // std::toupper is undefined for negative values, which a signed char can hold, hence the cast
    // to unsigned char.
    auto upper = [](std::string s) {
        for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return s;
    };
    struct Case {
        char key;
        std::string typed;
        char* field;
        size_t size;
        std::string stored;
    };
    // Later cases build on earlier ones. The empty entry for item 5 expects the string stored by
    // the first case, and "ath" follows a longer hangup string: "ATH" and its terminator fill
    // bytes 0 to 3, so "++%~~~ATH0^M" must survive from byte 4.
    std::vector<Case> cases = {
        {'5', "ats0=1v1^m", config.init_string, sizeof config.init_string, "ATS0=1V1^M"},
        {'6', "~~~+++%~~~ath0^m", config.hangup_string, sizeof config.hangup_string, "~~~+++%~~~ATH0^M"},
        {'7', "atdp", config.dial_prefix, sizeof config.dial_prefix, "ATDP"},
        {'6', "ath", config.hangup_string, sizeof config.hangup_string, "ATH"},
        {'5', "", config.init_string, sizeof config.init_string, "ATS0=1V1^M"},
        {'5', long_text, config.init_string, sizeof config.init_string, upper(long_text.substr(0, 80))},
        {'6', long_text, config.hangup_string, sizeof config.hangup_string, upper(long_text.substr(0, 40))},
        {'7', long_text, config.dial_prefix, sizeof config.dial_prefix, upper(long_text.substr(0, 40))},
    };
    const char* prompts[] = {"Please enter the new initialization string: ", "Please enter the new hangup string: ",
                             "Please enter the new dial prefix: "};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.key) + " \"" + c.typed + "\"");
        // Copies the full field by length, including the bytes behind the terminator, for the
        // comparison after the menu.
        std::string old(c.field, c.size);
        ASSERT_EQ(menu(c.key + c.typed + "\rQ").kind, Outcome::RETURNED);

        ASSERT_EQ(std::string(c.field), c.stored);
        size_t end = c.stored.size() + 1;
        if (!c.typed.empty()) {
            EXPECT_EQ(std::string(c.field + end, c.size - end), old.substr(end)) << "the bytes after keep theirs";
        }
        // The echo is expected in the case it was typed, unlike the stored text. The space
        // searched for after it proves that nothing beyond the cut was echoed.
        std::string kept = c.typed.substr(0, c.size - 1);
        EXPECT_NE(screen_flat().find(prompts[c.key - '5'] + kept + " "), std::string::npos)
            << "the echo shows what was kept";
    }
}

// S and Q from Alt-C in the main loop: Q keeps the changes in use without writing them, S
// writes the whole record.
TEST_F(MenuTest, QuitKeepsChangesInMemoryOnly) {
    machine.keyboard().press_extended(scan::ALT_C, 5 * SEC);
    // Item 3 needs no Enter, so 7 is already the next choice; "atdp" and Enter fill the prefix,
    // and the lower-case q quits.
    machine.keyboard().type("37atdp\rq", 5 * SEC);
    machine.keyboard().press_extended(scan::ALT_D, 6 * SEC);
    machine.keyboard().type("123\r", 6 * SEC);
    // Nothing answers the dial, so Esc ends it; that sends the second carriage return expected
    // below.
    machine.keyboard().press(27, 12 * SEC);
    clock.stop_at(20 * SEC);
    EXPECT_EQ(run(morvex_main).kind, Outcome::HALTED);

    EXPECT_NE(screen_text().find("Please make a selection: Q\n"), std::string::npos);
    EXPECT_EQ(config.format, 0);
    EXPECT_EQ(line.params.data_bits, 7);
    EXPECT_NE(line.sent_text().find("ATDP123\r\r"), std::string::npos) << "the new prefix dials";
    // Rebuilds the start-up settings by undoing the two changes. "ATDT" is as long as "ATDP", so
    // the bytes behind the terminator stay equal and the files can be compared byte for byte.
    config_rec defaults = config;
    defaults.format = 1;
    std::snprintf(defaults.dial_prefix, sizeof defaults.dial_prefix, "ATDT");
    EXPECT_EQ(file_bytes(), encoded(defaults)) << "the file keeps the settings it had";
}

TEST_F(MenuTest, SaveWritesAllSevenFields) {
    machine.keyboard().press_extended(scan::ALT_C, 5 * SEC);
    // Reads as 1 with port 2, 2 with speed 9600, 3 and 4 without Enter, then three strings for 5,
    // 6 and 7, and s to save.
    machine.keyboard().type("12\r29600\r345atz^m\r6~+++~ath\r7atdp\rs", 5 * SEC);
    clock.stop_at(10 * SEC);
    EXPECT_EQ(run(morvex_main).kind, Outcome::HALTED);

    EXPECT_NE(screen_text().find("Please make a selection: S\n"), std::string::npos);
    config_rec saved{};
    std::string bytes = file_bytes();
    // Must hold before the copy below, which reads a fixed CONFIG_FILE_SIZE bytes.
    ASSERT_EQ(bytes.size(), CONFIG_FILE_SIZE);
    uint8_t raw[CONFIG_FILE_SIZE];
    std::memcpy(raw, bytes.data(), sizeof raw);
    config_decode(raw, saved);
    EXPECT_EQ(saved.port, 2);
    EXPECT_EQ(saved.speed, 9600);
    EXPECT_EQ(saved.format, 0);
    EXPECT_EQ(saved.port_locked, 1);
    EXPECT_STREQ(saved.init_string, "ATZ^M");
    EXPECT_STREQ(saved.hangup_string, "~+++~ATH");
    EXPECT_STREQ(saved.dial_prefix, "ATDP");
    EXPECT_EQ(bytes, encoded(config)) << "the bytes after each terminator too";
    EXPECT_EQ(line.params.speed, 9600);
}

TEST_F(MenuTest, SaveWithoutAWritableFileReturnsQuietly) {
    start();
    std::remove(path(CONFIG_FILE_NAME).c_str());
    // A directory under the file's name makes opening it for writing fail even for root, whom
    // permission bits would not stop. The old file has to go first, or mkdir would fail.
    ASSERT_EQ(::mkdir(path(CONFIG_FILE_NAME).c_str(), 0700), 0);
    ASSERT_EQ(menu("4S").kind, Outcome::RETURNED);
    // Nothing may follow the prompt, so the failed save prints no message.
    EXPECT_TRUE(screen_text().ends_with("Please make a selection: S\n")) << screen_text();
    EXPECT_EQ(config.port_locked, 1) << "kept in memory";
}

}  // namespace
