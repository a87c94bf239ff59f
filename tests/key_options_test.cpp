// The key options on the decoded keys: Backspace as DEL, the unused extended keys as their
// VT100/ANSI sequences, every other key unchanged, and what follows a possible command left
// to it; with no option nothing changes at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/key_translation.h"
#include "pc/keyboard.h"

using platform::KeyOptions;
namespace scan = platform::scan;

namespace {

using Codes = std::vector<uint8_t>;

Codes translate(const KeyOptions& options, const Codes& codes) {
    Codes out;
    platform::translate_keys(options, codes, out);
    return out;
}

Codes text(const std::string& s) { return Codes(s.begin(), s.end()); }
Codes ext(uint8_t scan_code) { return {0, scan_code}; }

// Every key the decoder gives: printable, controls, each extended key and its neighbours.
Codes every_key() {
    Codes codes;
    for (int code = 1; code < 256; ++code) codes.push_back(static_cast<uint8_t>(code));
    for (int scan_code = 0; scan_code < 256; ++scan_code) {
        codes.push_back(0);
        codes.push_back(static_cast<uint8_t>(scan_code));
    }
    return codes;
}

TEST(KeyOptions, NoOptionChangesNothing) { EXPECT_EQ(translate({}, every_key()), every_key()); }

TEST(KeyOptions, BackspaceAsDel) {
    KeyOptions options{true, false};
    EXPECT_EQ(translate(options, text("ab\bc")), text("ab\x7f" "c"));
    EXPECT_EQ(translate(options, ext(scan::UP)), ext(scan::UP)) << "extended keys stay";
    EXPECT_EQ(translate(options, ext(8)), ext(8)) << "a scan code of 8 is not Backspace";
}

// A key that may run a command leaves the keys typed after it to that command, as they are.
TEST(KeyOptions, KeysAfterAPossibleCommandGoAsTheyAre) {
    KeyOptions both{true, true};
    EXPECT_EQ(translate(both, Codes{8, 0, scan::ALT_C, 0, scan::DELETE, 8, 0, scan::F2 + 2}),
              (Codes{127, 0, scan::ALT_C, 0, scan::DELETE, 8, 0, scan::F2 + 2}));
    EXPECT_EQ(translate(both, Codes{0, scan::UP, 8, 0, scan::F1, 0, scan::UP}),
              (Codes{0x1b, '[', 'A', 127, 0, scan::F1, 0, scan::UP}));
}

TEST(KeyOptions, UnusedExtendedKeysAsVt100) {
    struct Case {
        uint8_t scan;
        const char* sends;
    };
    const Case cases[] = {
        {scan::UP, "\x1b[A"},         {scan::DOWN, "\x1b[B"},     {scan::RIGHT, "\x1b[C"},
        {scan::LEFT, "\x1b[D"},       {scan::HOME, "\x1b[H"},     {scan::END, "\x1b[F"},
        {scan::INSERT, "\x1b[2~"},    {scan::DELETE, "\x1b[3~"},  {scan::F2, "\x1bOQ"},
        {scan::F2 + 1, "\x1bOR"},     {scan::F2 + 2, "\x1bOS"},   {scan::F2 + 3, "\x1b[15~"},
        {scan::F2 + 4, "\x1b[17~"},   {scan::F2 + 5, "\x1b[18~"}, {scan::F2 + 6, "\x1b[19~"},
        {scan::F2 + 7, "\x1b[20~"},   {scan::F10, "\x1b[21~"},
    };
    KeyOptions options{false, true};
    for (const Case& c : cases) EXPECT_EQ(translate(options, ext(c.scan)), text(c.sends)) << int(c.scan);
    // The key table's keys and the rest stay extended keys.
    for (uint8_t used : {scan::F1, scan::PGUP, scan::PGDN, scan::ALT_C, scan::ALT_D, scan::ALT_H, scan::ALT_X,
                         uint8_t{0x85}, uint8_t{0x0F}})
        EXPECT_EQ(translate(options, ext(used)), ext(used)) << int(used);
    EXPECT_EQ(translate(options, text("\b")), text("\b")) << "Backspace is the other option's";
    EXPECT_EQ(translate(options, Codes{'a', 0, scan::UP, 'b', 0, scan::ALT_X}),
              (Codes{'a', 0x1b, '[', 'A', 'b', 0, scan::ALT_X}));
}

}  // namespace
