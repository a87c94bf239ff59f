// The Linux host's hint on the design's screen: what a Linux host sends brings it to the
// bottom row once a run, what a DOS board sends (its ANSI, its CP437 art) never; and nothing
// on the screen differs for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/console.h"
#include "term/ansi.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/screen_case.h"

using namespace testing_support;

namespace {

const std::string HINT = "Linux host? Alt-M: xterm emulation (--emulation xterm)";

class HintTest : public MachineTest {
protected:
    HintTest() {
        ansi_hint = ansi_hint_state{};  // as a run starts, when the tests share a process
        machine.set_notice_sink([this](const std::string& text) { notices.push_back(text); });
    }
    // The far end's bytes, one ansi_putc each, as the main loop hands them over.
    void from_remote(const std::string& bytes) {
        for (char ch : bytes) ansi_putc(static_cast<unsigned char>(ch));
    }
    std::vector<std::string> notices;
};

std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(HintTest, WhatOnlyALinuxHostSendsBringsTheHint) {
    struct Case {
        const char* what;
        std::string input;
        bool hint;
    };
    const Case cases[] = {
        {"bracketed paste on, at a prompt", "user@host:~$ \x1b[?2004h", true},
        {"bracketed paste off", "\x1b[?2004l\r\n", true},
        {"several modes", "\x1b[?1049;22h", true},
        {"line wrap among others", "\x1b[?7;25h", true},
        {"cursor hidden", "\x1b[?25l", true},
        {"UTF-8 text", "Grüße aus Köln, 20 °C", true},
        {"UTF-8 box drawing", "┌──┐", true},
        {"UTF-8 quotes", "‘a’ or ‘b’", true},
        {"four-byte sequences", "😀😀😀😀", true},
        {"UTF-8 among colours and line ends", "\x1b[1mé\x1b[0m ü\r\nö\tä", true},
        {"ANSI.SYS's line wrap", "\x1b[?7h\x1b[?7l", false},
        {"a private sequence with another final", "\x1b[?2004x", false},
        {"no mode", "\x1b[?h", false},
        {"a control inside", "\x1b[?20\r04h", false},
        {"without the ?", "\x1b[2004h\x1b[25l", false},
        {"? without the [", "\x1b?2004h", false},
        {"three UTF-8 sequences", "ü ö ä", false},
        {"a lone 0xC3", "\xC3", false},
        {"0xC3 cut by text", times("\xC3" "A", 8), false},
        {"three-byte sequences cut short", times("\xE2\x94 ", 8), false},
        {"overlong two-byte forms", times("\xC0\x80\xC1\xBF", 8), false},
        {"overlong three-byte forms", times("\xE0\x80\x80", 8), false},
        {"overlong four-byte forms", times("\xF0\x80\x80\x80", 8), false},
        {"surrogates", times("\xED\xA0\x80", 8), false},
        {"past U+10FFFF", times("\xF4\x90\x80\x80", 8), false},
        {"no lead at all", times("\xF5\x80\x80\x80", 8), false},
        {"CP437 shading", times("\xB0\xB1\xB2\xDB\xDB\xB2\xB1\xB0\r\n", 10), false},
        {"CP437 dither of blocks and shades", times("\xDB\xB2\xDB\xB1 \xDC\xB0\xDD\xB1\xDE\xB2\xDF\xB0", 8), false},
        {"CP437 double box", "\xC9\xCD\xCD\xCD\xBB\r\n\xBA ANSI \xBA\r\n\xC8\xCD\xCD\xCD\xBC\r\n", false},
        {"CP437 single boxes side by side", times("\xDA\xC4\xBF ", 8) + "\r\n" + times("\xC0\xC4\xD9 ", 8), false},
        {"CP437 accented text", "Caf\x82, na\x8bve, \x81" "ber, Espa\xa4" "a, \xA0\xA1\xA2\xA3", false},
        {"CP437 logo in colours",
         times("\x1b[1;44m\xDB\xDB\xDB\x1b[0;34m\xB2\xB2\xB1\xB0 \x1b[1;37m\xC4\xC4\xC4\xC2\xC4\xC4\xC4\xB4\r\n", 8),
         false},
    };
    const platform::Console start = patterned_console(5, 5, 0x1E);
    for (const Case& c : cases) {
        ansi_hint = ansi_hint_state{};
        notices.clear();
        machine.console() = start;
        from_remote(c.input);
        EXPECT_EQ(notices, c.hint ? std::vector<std::string>{HINT} : std::vector<std::string>{}) << c.what;
        // The screen is what it would have been without the hint.
        const platform::Console with_look = machine.console();
        int16_t state = ansi_state;
        ansi_state = 0;
        machine.console() = start;
        ansi_hint = ansi_hint_state{};
        ansi_hint.from = INT16_MAX;  // said: nothing is looked at, as before there was a hint
        from_remote(c.input);
        EXPECT_EQ(screen_diff(machine.console(), with_look), "") << c.what;
        EXPECT_EQ(ansi_state, state) << c.what;
        ansi_state = 0;
    }
}

TEST_F(HintTest, TheHintIsSaidOnceARun) {
    from_remote("\x1b[?2004h$ ls\r\n\x1b[?2004l");
    from_remote("Grüße aus Köln, 20 °C \x1b[?1049h");
    from_remote("\x1b[?2004h$ ");
    EXPECT_EQ(notices, std::vector<std::string>{HINT});
    EXPECT_EQ(screen_row(1), "2004h$ ls");
}

}  // namespace
