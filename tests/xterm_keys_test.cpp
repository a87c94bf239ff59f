// The xterm emulation's command prefix: the key after Ctrl-A and the command it names, every
// entry of the table and its neighbours that are none.
#include <gtest/gtest.h>

#include <string>

#include "host/command_prefix.h"
#include "host/key_decoder.h"
#include "pc/keyboard.h"

using platform::KeyEvent;
using platform::PrefixCommand;
using Kind = PrefixCommand::Kind;
namespace scan = platform::scan;

namespace {

// A typed character arrives as its code point, control keys included: Ctrl-A is 0x01 and Esc is
// 0x1B, with no modifier set.
KeyEvent character(uint32_t code, uint8_t mods = 0) { return {KeyEvent::Kind::CHAR, code, mods}; }
KeyEvent named(platform::Key key, uint8_t mods = 0) { return {KeyEvent::Kind::KEY, static_cast<uint32_t>(key), mods}; }
PrefixCommand extended(uint8_t scan_code) { return {Kind::EXTENDED, scan_code}; }
// The letter indexes the table by its distance from 'a', so 'c' reads entry 2. There is no range
// check: pass lower-case letters only, as the "C too" case does by expecting alt('c').
PrefixCommand alt(char letter) { return extended(scan::ALT_LETTER[letter - 'a']); }

TEST(CommandPrefix, TheKeyAfterCtrlA) {
    struct Case {
        const char* name;
        KeyEvent key;
        PrefixCommand command;
    };
    // Several keys may share a command: "u" and PgUp both give the PGUP scan code, and "?" and F1
    // both give F1. A modifier makes a known key unknown, as Alt with "c" and Shift-PgUp show,
    // while a capital letter counts as its small one. A second Ctrl-A gives LITERAL. F2 is built
    // as F1 plus one, the nearest neighbour of a named key that has a command. Members left out of
    // the braces are value-initialised.
    const Case cases[] = {
        {"c configure", character('c'), alt('c')},    {"C too", character('C'), alt('c')},
        {"d dial", character('d'), alt('d')},          {"h hang up", character('h'), alt('h')},
        {"x exit", character('x'), alt('x')},          {"b break", character('b'), alt('b')},
        {"e echo", character('e'), alt('e')},          {"t DTR", character('t'), alt('t')},
        {"r RTS", character('r'), alt('r')},           {"p DTR pulse", character('p'), alt('p')},
        {"o RTS pulse", character('o'), alt('o')},     {"s paced send", character('s'), alt('s')},
        {"v hex view", character('v'), alt('v')},      {"m emulation", character('m'), alt('m')},
        {"k history", character('k'), alt('k')},
        {"? help", character('?'), extended(scan::F1)},
        {"F1 help", named(platform::Key::F1), extended(scan::F1)},
        {"u upload", character('u'), extended(scan::PGUP)},
        {"PgUp upload", named(platform::Key::PGUP), extended(scan::PGUP)},
        {"g download", character('g'), extended(scan::PGDN)},
        {"PgDn download", named(platform::Key::PGDN), extended(scan::PGDN)},
        {"w window size", character('w'), {Kind::STTY}},
        {"Ctrl-A itself", character(0x01), {Kind::LITERAL}},
        {"a letter with no command", character('a'), {Kind::UNKNOWN}},
        {"another", character('z'), {Kind::UNKNOWN}},
        {"Alt and a letter", character('c', platform::key_mod::ALT), {Kind::UNKNOWN}},
        {"Ctrl-C", character(0x03), {Kind::UNKNOWN}},
        {"Esc", character(0x1B), {Kind::UNKNOWN}},
        {"a character beyond ASCII", character(U'é'), {Kind::UNKNOWN}},
        {"Shift-PgUp", named(platform::Key::PGUP, platform::key_mod::SHIFT), {Kind::UNKNOWN}},
        {"Up", named(platform::Key::UP), {Kind::UNKNOWN}},
        {"F2", named(static_cast<platform::Key>(static_cast<uint8_t>(platform::Key::F1) + 1)), {Kind::UNKNOWN}},
        {"a paste", {KeyEvent::Kind::PASTE_START}, {Kind::UNKNOWN}},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::prefix_command(c.key), c.command) << c.name;
}

// The line ends in a carriage return, the byte Enter sends, so a shell at the far end runs it at
// once. Rows come before columns, and the 1000 by 1000 case checks that four digits come through
// whole.
TEST(CommandPrefix, TheWindowSizeLine) {
    EXPECT_EQ(platform::stty_line(24, 80), "stty rows 24 cols 80\r");
    EXPECT_EQ(platform::stty_line(1000, 1000), "stty rows 1000 cols 1000\r");
}

}  // namespace
