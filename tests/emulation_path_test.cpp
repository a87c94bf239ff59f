// The host's terminal emulation on the emulated PC: the line's runs go to it instead of the
// console while it is on, its answers go back to the line, and the console comes in front of
// it only while a command draws there. A stand-in emulation records what it is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config.h"
#include "pc/emulation.h"
#include "pc/keyboard.h"
#include "tests/support/program_fixture.h"

using namespace testing_support;

namespace {

// With a new settings file and no carrier the main loop starts here, on row 6.
constexpr uint64_t T = 2750 * MS;
constexpr uint8_t ALT_M = platform::scan::ALT_LETTER['M' - 'A'];

// Answers a device attributes request, as an xterm does.
class RecordingEmulation : public platform::Emulation {
public:
    bool on() const override { return on_; }
    void write(const uint8_t* bytes, size_t count) override {
        written.append(reinterpret_cast<const char*>(bytes), count);
        if (written.ends_with("\x1b[c")) replies += "\x1b[?1;2c";
    }
    size_t take_reply(uint8_t* buffer, size_t max) override {
        size_t n = std::min(max, replies.size());
        replies.copy(reinterpret_cast<char*>(buffer), n);
        replies.erase(0, n);
        return n;
    }
    void console_in_front(bool in_front) override { fronts.push_back(in_front); }

    bool on_ = true;
    std::string written, replies;
    std::vector<bool> fronts;
};

class EmulationPathTest : public ProgramTest {
protected:
    EmulationPathTest() { machine.set_emulation(&emulation); }
    ~EmulationPathTest() override { machine.set_emulation(nullptr); }
    std::string sent_text_from(uint64_t at_us) const {
        std::string text;
        for (const Timed& t : sent_from(at_us)) text += static_cast<char>(t.second);
        return text;
    }
    RecordingEmulation emulation;
};

TEST_F(EmulationPathTest, TheLinesBytesGoToTheEmulationAndItsAnswersToTheLine) {
    line.deliver("\x1b[?2004hboard# \x1b[c", T + SEC);
    run_program();
    EXPECT_EQ(emulation.written, "\x1b[?2004hboard# \x1b[c");
    EXPECT_EQ(screen_row(6), "") << "the console shows none of it";
    EXPECT_EQ(sent_text_from(T), "\x1b[?1;2c");
    EXPECT_EQ(emulation.fronts, std::vector<bool>{false}) << "behind the console from the main loop on";
}

TEST_F(EmulationPathTest, ACrAloneFeedsALineAndTheEchoShowsThere) {
    host_options.cr_feeds_line = 1;
    host_options.local_echo = 1;
    line.deliver("one\rtwo\r", T + SEC);
    machine.keyboard().type("ls\r", T + 2 * SEC);
    run_program();
    EXPECT_EQ(emulation.written, "one\r\ntwo\r\nls\r\n");
    EXPECT_EQ(sent_text_from(T), "ls\r");
}

TEST_F(EmulationPathTest, ACommandDrawsOnTheConsoleInFrontAndGivesItBack) {
    machine.keyboard().press_extended(platform::scan::F1, T + 100 * MS);
    machine.keyboard().press('x', T + 200 * MS);  // the help's key
    line.deliver("after", T + SEC);
    run_program();
    EXPECT_EQ(emulation.fronts, (std::vector<bool>{false, true, false}));
    EXPECT_NE(screen_text().find("Alt-C - Configure Program"), std::string::npos) << "the help as designed";
    EXPECT_EQ(machine.last_notice().rfind("Ctrl-A then c for Alt-C", 0), 0u) << "and how to reach it here";
    EXPECT_EQ(emulation.written, "after");
    EXPECT_EQ(sent_text_from(T), "") << "the help's key was the help's";
}

TEST_F(EmulationPathTest, TurnedOffTheConsoleShowsTheLineAsDesigned) {
    emulation.on_ = false;
    line.deliver("plain", T + SEC);
    machine.keyboard().press_extended(ALT_M, T + 2 * SEC);  // unbound for the program: nothing
    run_program();
    EXPECT_EQ(emulation.written, "");
    EXPECT_EQ(screen_row(6), "plain");
}

}  // namespace
