// Paced sending: Alt-S's text file with its delays, its waits for an echo or a prompt and their
// time-out, Esc and a file that cannot be opened; and the typed keys at the pace of --pace.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/config.h"
#include "app/line_text.h"
#include "pc/keyboard.h"
#include "serial/com.h"
#include "tests/support/program_fixture.h"

using namespace testing_support;
namespace scan = platform::scan;

namespace {

constexpr uint8_t ESC = 27;

host_options_rec::pace_rec pace(int32_t char_ms, int32_t line_ms) {
    host_options_rec::pace_rec p{};
    p.set = 1;
    p.char_ms = char_ms;
    p.line_ms = line_ms;
    return p;
}

class PacedSendTest : public MachineTest {
protected:
    // The name typed at the prompt at the start; the send begins once it is taken.
    Outcome send(const std::string& name) {
        return run([&] {
            if (!port_open) com_open(2, 4096);
            port_open = true;
            com_set_port(115200, 8, 0, 1);
            machine.keyboard().type(name + "\r");
            paced_send();
        });
    }
    bool port_open = false;
    // The bytes sent, each with its time from the first.
    std::vector<Timed> sent() const {
        std::vector<Timed> out;
        for (const TestLine::Sent& s : line.sent) out.push_back({(s.at_us - line.sent[0].at_us) / MS, s.byte});
        return out;
    }
    // A far end that echoes each byte 1 ms later, a carriage return as CR LF.
    void echo_peer() {
        line.on_send = [this](uint8_t byte, uint64_t at_us) {
            line.deliver(byte == '\r' ? std::string("\r\n") : std::string(1, static_cast<char>(byte)), at_us + MS);
        };
    }
};

TEST_F(PacedSendTest, DelaysAfterEachCharacterAndLongerAfterEachLine) {
    struct Case {
        const char* file;
        int32_t char_ms, line_ms;
        std::vector<Timed> sent;  // ms from the first byte
        const char* notice;
    };
    const Case cases[] = {
        {"ab\ncd\n", 5, 50, {{0, 'a'}, {5, 'b'}, {10, '\r'}, {60, 'c'}, {65, 'd'}, {70, '\r'}},
         "Sent 2 lines (6 bytes) of f.txt"},
        // CR LF and a lone CR are one line end each; a last line without one goes as it is.
        {"a\r\n\rb", 2, 7, {{0, 'a'}, {2, '\r'}, {9, '\r'}, {16, 'b'}}, "Sent 2 lines (4 bytes) of f.txt"},
        {"x\n", 0, 0, {{0, 'x'}, {0, '\r'}}, "Sent 1 line (2 bytes) of f.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        line.clear_sent();
        write_file("f.txt", c.file);
        host_options.pace = pace(c.char_ms, c.line_ms);
        ASSERT_EQ(send("f.txt").kind, Outcome::RETURNED);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(machine.last_notice(), c.notice);
    }
}

TEST_F(PacedSendTest, WithoutPaceAltSKeepsItsOwn) {
    write_file("f.txt", "ab\nc");
    ASSERT_EQ(send("f.txt").kind, Outcome::RETURNED);
    EXPECT_EQ(sent(), (std::vector<Timed>{{0, 'a'}, {1, 'b'}, {2, '\r'}, {12, 'c'}}));
}

// A line's end goes as Enter sends it.
TEST_F(PacedSendTest, LineEndsGoAsEnterSendsThem) {
    write_file("f.txt", "a\nb\r\n");
    host_options.pace = pace(0, 0);
    host_options.enter = ENTER_CRLF;
    ASSERT_EQ(send("f.txt").kind, Outcome::RETURNED);
    EXPECT_EQ(line.sent_text(), "a\r\nb\r\n");
    host_options.enter = ENTER_CR;
}

TEST_F(PacedSendTest, WaitsForEachLinesEchoAndShowsWhatComesBack) {
    write_file("f.txt", "ls\n\necho hi\n");
    host_options.pace = pace(0, 0);
    host_options.pace.wait_echo = 1;
    echo_peer();
    ASSERT_EQ(send("f.txt").kind, Outcome::RETURNED);
    // Each line's first byte goes when the echo of the last one's end is back: 1 ms later.
    std::vector<Timed> s = sent();
    ASSERT_EQ(line.sent_text(), "ls\r\recho hi\r");
    EXPECT_EQ(s[2].first, 0u);
    EXPECT_EQ(s[3].first, 1u) << "after the echo of the first line's end";
    EXPECT_EQ(s[4].first, 2u) << "after the echo of the empty line's end";
    EXPECT_EQ(machine.last_notice(), "Sent 3 lines (12 bytes) of f.txt");
    EXPECT_EQ(screen_row(3), "ls");
    EXPECT_EQ(screen_row(5), "echo hi") << "the echo on the terminal, as it came";
}

// A line longer than the watch is told by its last characters: each line's next comes once
// the echo of its end is back, 1 ms later.
TEST_F(PacedSendTest, ALongLinesEchoIsToldByItsLastCharacters) {
    std::string longer;
    for (int i = 0; i < 700; ++i) longer.push_back(static_cast<char>('a' + i % 26));
    write_file("f.txt", longer + "\n" + longer + "\n");
    host_options.pace = pace(0, 0);
    host_options.pace.wait_echo = 1;
    host_options.pace.timeout_ms = 300;
    echo_peer();
    ASSERT_EQ(send("f.txt").kind, Outcome::RETURNED);
    EXPECT_EQ(machine.last_notice(), "Sent 2 lines (1402 bytes) of f.txt");
    std::vector<Timed> s = sent();
    ASSERT_EQ(s.size(), 1402u);
    EXPECT_EQ(s[701].first, 1u) << "after the echo of the first line's end";
}

// What comes back is shown as the main loop shows it: with --newline cr a CR alone ends a line.
TEST_F(PacedSendTest, WhatComesBackKeepsTheScreensLineEnds) {
    write_file("f.txt", "ls\necho hi\n");
    host_options.pace = pace(0, 0);
    host_options.pace.wait_echo = 1;
    host_options.cr_feeds_line = 1;
    // A far end that echoes each byte 1 ms later as it is, ending its lines with CR alone.
    line.on_send = [this](uint8_t byte, uint64_t at_us) {
        line.deliver(std::string(1, static_cast<char>(byte)), at_us + MS);
    };
    ASSERT_EQ(send("f.txt").kind, Outcome::RETURNED);
    host_options.cr_feeds_line = 0;
    EXPECT_EQ(machine.last_notice(), "Sent 2 lines (11 bytes) of f.txt");
    EXPECT_EQ(screen_row(3), "ls");
    EXPECT_EQ(screen_row(4), "echo hi") << "on a line of its own, not over the last";
}

TEST_F(PacedSendTest, WaitsForThePromptAfterEachLine) {
    write_file("f.txt", "printenv\nboot\n");
    host_options.pace = pace(0, 0);
    std::strcpy(host_options.pace.wait_text, "=> ");
    // The prompt itself in the echo does not count: only what comes after the line's end.
    line.on_send = [this](uint8_t byte, uint64_t at_us) {
        if (byte == '\r') line.deliver("\r\nbootcmd=run => \r\n=> ", at_us + 40 * MS);
    };
    ASSERT_EQ(send("f.txt").kind, Outcome::RETURNED);
    std::vector<Timed> s = sent();
    ASSERT_EQ(s.size(), 14u);
    EXPECT_EQ(s[8].first, 0u);
    EXPECT_EQ(s[9].first, 40u) << "the next line once the prompt has come";
    EXPECT_EQ(machine.last_notice(), "Sent 2 lines (14 bytes) of f.txt");
    EXPECT_EQ(screen_row(5), "=>");
}

TEST_F(PacedSendTest, AWaitThatTimesOutStopsTheSend) {
    struct Case {
        bool echo;
        const char* notice;
    };
    for (const Case& c : {Case{true, "Stopped: no echo of line 1 in 300 ms"},
                          Case{false, "Stopped: no \"# \" after line 1 in 300 ms"}}) {
        SCOPED_TRACE(c.notice);
        line.clear_sent();
        write_file("f.txt", "one\ntwo\n");
        host_options.pace = pace(0, 0);
        host_options.pace.wait_echo = c.echo;
        std::strcpy(host_options.pace.wait_text, c.echo ? "" : "# ");
        host_options.pace.timeout_ms = 300;
        // Echoes the characters but not the line's end, and never prompts.
        line.on_send = [this](uint8_t byte, uint64_t at_us) {
            if (byte != '\r') line.deliver(std::string(1, static_cast<char>(byte)), at_us + MS);
        };
        uint64_t start = now();
        ASSERT_EQ(send("f.txt").kind, Outcome::RETURNED);
        EXPECT_EQ(line.sent_text(), "one\r");
        EXPECT_EQ(machine.last_notice(), c.notice);
        EXPECT_EQ(now() - line.sent.back().at_us, 300 * MS) << "the end comes with the time-out";
        EXPECT_GE(line.sent.back().at_us, start);
    }
}

TEST_F(PacedSendTest, EscStopsItAndOtherKeysAreDropped) {
    write_file("f.txt", "one\ntwo\nthree\n");
    host_options.pace = pace(10, 1000);
    uint64_t start = now();
    machine.keyboard().type("q", start + 500 * MS);
    machine.keyboard().press_extended(scan::F2, start + 600 * MS);
    machine.keyboard().press(ESC, start + 1500 * MS);
    ASSERT_EQ(send("f.txt").kind, Outcome::RETURNED);
    EXPECT_EQ(line.sent_text(), "one\rtwo\r");
    EXPECT_EQ(machine.last_notice(), "Stopped by Esc after 2 lines of f.txt");
    EXPECT_FALSE(machine.keyboard().hit());
}

TEST_F(PacedSendTest, AFileThatCannotBeOpenedIsSaidAndNothingSent) {
    ASSERT_EQ(send("nope.txt").kind, Outcome::RETURNED);
    EXPECT_EQ(screen_text(), "\nPlease enter the filename: nope.txt\nCannot open nope.txt: No such file or directory\n");
    EXPECT_TRUE(line.sent.empty());
    EXPECT_EQ(machine.last_notice(), "");
}

TEST_F(PacedSendTest, AnEmptyNameSendsNothing) {
    ASSERT_EQ(send("").kind, Outcome::RETURNED);
    EXPECT_EQ(screen_text(), "\nPlease enter the filename:\n");
    EXPECT_TRUE(line.sent.empty());
}

class PacedKeysTest : public ProgramTest {};

// With a new settings file and no carrier the main loop starts here.
constexpr uint64_t T = 2750 * MS;

TEST_F(PacedKeysTest, TypedKeysGoAtThePaceAndReceivedBytesStillShow) {
    host_options.pace = pace(3, 20);
    machine.keyboard().type("ab\rc", T + 100 * MS);
    line.deliver("hello", T + 101 * MS);
    run_program();
    const uint64_t t = T + 100 * MS;
    EXPECT_EQ(sent_from(T), (std::vector<Timed>{{t, 'a'}, {t + 3 * MS, 'b'}, {t + 6 * MS, '\r'}, {t + 26 * MS, 'c'}}));
    EXPECT_EQ(screen_row(6), "hello");
}

TEST_F(PacedKeysTest, AltSRunsFromTheKeyTable) {
    write_file("f.txt", "hi\n");
    machine.keyboard().press_extended(scan::ALT_LETTER['S' - 'A'], T + 100 * MS);
    machine.keyboard().type("f.txt\r", T + 100 * MS);
    run_program();
    EXPECT_EQ(sent_from(T).size(), 3u);
    EXPECT_EQ(line.sent_text().substr(line.sent.size() - 3), "hi\r");
    EXPECT_EQ(machine.last_notice(), "Sent 1 line (3 bytes) of f.txt");
}

}  // namespace
