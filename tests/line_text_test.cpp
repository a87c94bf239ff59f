// The line's text conventions on the emulated PC: the far end's line ends as the screen shows
// them (--newline), Enter's bytes (--enter) and the local echo (--echo, Alt-E), each as the
// program's main loop meets them on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config.h"
#include "app/line_text.h"
#include "pc/keyboard.h"
#include "tests/support/program_fixture.h"

using namespace testing_support;

namespace {

// With a new settings file and no carrier the main loop starts here, on row 6.
constexpr uint64_t T = 2750 * MS;
constexpr uint8_t ALT_E = platform::scan::ALT_LETTER['E' - 'A'];

// A board's lines, ended by LF alone, CR alone or CR LF: each row starts at column 1 (no
// staircase) where the line ends are the ones the run was told of.
struct NewlineCase {
    const char* name;
    uint8_t cr_feeds_line;  // --newline cr
    std::string received;
    std::vector<std::string> rows;  // from row 6 on
};

void PrintTo(const NewlineCase& c, std::ostream* os) { *os << c.name; }

class NewlineTest : public ProgramTest, public ::testing::WithParamInterface<NewlineCase> {
public:
    std::vector<std::string> rows(size_t count) const {
        std::vector<std::string> out;
        for (size_t i = 0; i < count; ++i) out.push_back(screen_row(6 + static_cast<int>(i)));
        return out;
    }
};

TEST_P(NewlineTest, TheFarEndsLinesOnTheScreen) {
    const NewlineCase& c = GetParam();
    host_options.cr_feeds_line = c.cr_feeds_line;
    line.deliver(c.received, T + SEC);
    run_program();
    EXPECT_EQ(rows(c.rows.size()), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, NewlineTest,
    ::testing::Values(
        NewlineCase{"LfAlone", 0, "one\ntwo\nthree\n", {"one", "two", "three", ""}},
        NewlineCase{"CrLf", 0, "one\r\ntwo\r\nthree\r\n", {"one", "two", "three", ""}},
        NewlineCase{"CrAloneOverwrites", 0, "one\rtwo\rsix", {"six", ""}},
        NewlineCase{"CrAloneWithNewlineCr", 1, "one\rtwo\rthree\r", {"one", "two", "three", ""}},
        NewlineCase{"LfAloneWithNewlineCr", 1, "one\ntwo\n", {"one", "two", ""}},
        NewlineCase{"CrLfWithNewlineCrFeedsTwice", 1, "one\r\ntwo\r\n", {"one", "", "two", "", ""}},
        // ESC [ CR drops the sequence and the CR with it: no line is fed.
        NewlineCase{"CrInASequenceIsNotALineEnd", 1, "one\x1b[\rtwo\r", {"onetwo", ""}}),
    [](const ::testing::TestParamInfo<NewlineCase>& p) { return std::string(p.param.name); });

// What the line gets for typed keys and what the screen shows, the echo turned on and off by
// Alt-E; Enter and Ctrl-M are the same 13 from the keyboard, and both are Enter.
struct KeysCase {
    const char* name;
    uint8_t enter;
    uint8_t echo;      // --echo
    int alt_e_presses;  // after "ab" and Enter, before "cd" and Enter
    std::string sent;
    std::vector<std::string> rows;  // from row 6 on
    const char* notice;
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class EnterAndEchoTest : public ProgramTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(EnterAndEchoTest, KeysOnTheLineAndTheScreen) {
    const KeysCase& c = GetParam();
    host_options.enter = c.enter;
    host_options.local_echo = c.echo;
    machine.keyboard().type("ab\r", T + 100 * MS);
    for (int i = 0; i < c.alt_e_presses; ++i) machine.keyboard().press_extended(ALT_E, T + 200 * MS);
    machine.keyboard().type("c\x08" "d\r", T + 300 * MS);
    run_program();
    EXPECT_EQ(line.sent_text().substr(line.sent_text().size() - c.sent.size()), c.sent);
    EXPECT_EQ(sent_from(T).size(), c.sent.size()) << "Alt-E sends nothing";
    std::vector<std::string> rows;
    for (size_t i = 0; i < c.rows.size(); ++i) rows.push_back(screen_row(6 + static_cast<int>(i)));
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(machine.last_notice(), c.notice);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EnterAndEchoTest,
    ::testing::Values(KeysCase{"EnterCr", ENTER_CR, 0, 0, "ab\rc\bd\r", {""}, ""},
                      KeysCase{"EnterLf", ENTER_LF, 0, 0, "ab\nc\bd\n", {""}, ""},
                      KeysCase{"EnterCrLf", ENTER_CRLF, 0, 0, "ab\r\nc\bd\r\n", {""}, ""},
                      KeysCase{"EchoShowsEachKeyEnterAsANewLine", ENTER_CR, 1, 0, "ab\rc\bd\r", {"ab", "d", ""}, ""},
                      KeysCase{"EchoWithCrLf", ENTER_CRLF, 1, 0, "ab\r\nc\bd\r\n", {"ab", "d", ""}, ""},
                      KeysCase{"AltETurnsTheEchoOn", ENTER_CR, 0, 1, "ab\rc\bd\r", {"d", ""}, "Local echo on"},
                      KeysCase{"AltETurnsTheEchoOff", ENTER_CR, 1, 1, "ab\rc\bd\r", {"ab", ""}, "Local echo off"},
                      KeysCase{"AltETwiceLeavesItOn", ENTER_LF, 1, 2, "ab\nc\bd\n", {"ab", "d", ""}, "Local echo on"}),
    [](const ::testing::TestParamInfo<KeysCase>& p) { return std::string(p.param.name); });

}  // namespace
