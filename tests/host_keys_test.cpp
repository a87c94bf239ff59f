// The host terminal's keys as PC codes: every key the program's commands and menus take,
// as xterm, vt220, the Linux console and tmux send it, whole and split at every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/key_decoder.h"

using platform::KeyDecoder;

namespace {

using Codes = std::vector<uint8_t>;

// Runs one input through a fresh decoder, all of it fed at time 0, and returns every code that
// comes out, held bytes included. With utf8 false the decoder takes high bytes as they are.
Codes decode(const std::string& bytes, bool utf8 = true) {
    KeyDecoder decoder(utf8);
    Codes out;
    decoder.feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, 0, out);
    // A lone Esc yields nothing from feed, since more may follow; it comes out as 27 only once the
    // wait has run out. Without this step that row would return an empty list.
    decoder.expire(KeyDecoder::ESC_WAIT_US, out);
    return out;
}

// An extended key is two codes, a zero and then the scan code, so F1 is {0, 0x3B}. The zero keeps
// it apart from a character: Ctrl-@ gives {0, 3} where Ctrl-C gives {3}.
Codes ext(uint8_t scan) { return {0, scan}; }

struct Case {
    const char* name;
    // A string built from a plain literal ends at its first NUL, so a row that sends one must give
    // the length, as the Ctrl-@ row does.
    std::string bytes;
    // The complete output in order; a code too many fails the row just as a missing one does.
    Codes codes;
};

// Both table tests walk these rows, so a new row must hold when its bytes come together and also
// when they are cut anywhere within the wait.
const std::vector<Case>& cases() {
    // A hex escape takes in every hex digit after it, so a literal is broken in two where the next
    // character is one: "\x1b" "c" is Esc and c, while "\x1bc" would be a single escape too large
    // for a char.
    static const std::vector<Case> table = {
        {"printable", "aZ~ 1", {'a', 'Z', '~', ' ', '1'}},
        {"Enter", "\r", {13}},
        {"Ctrl-J stays a line feed", "\n", {10}},
        {"Backspace as DEL", "\x7f", {8}},
        {"Backspace as BS", "\b", {8}},
        {"Tab", "\t", {9}},
        {"Ctrl-C is a key", "\x03", {3}},
        {"Ctrl-S and Ctrl-Q are keys", "\x13\x11", {0x13, 0x11}},
        {"Ctrl-@", std::string(1, '\0'), ext(0x03)},
        {"lone Esc", "\x1b", {27}},
        {"Esc Esc", "\x1b\x1b", {27, 27}},
        {"F1 xterm", "\x1bOP", ext(0x3B)},
        {"F2 xterm", "\x1bOQ", ext(0x3C)},
        {"F3 xterm", "\x1bOR", ext(0x3D)},
        {"F4 xterm", "\x1bOS", ext(0x3E)},
        {"F1 vt220", "\x1b[11~", ext(0x3B)},
        {"F4 vt220", "\x1b[14~", ext(0x3E)},
        {"F5", "\x1b[15~", ext(0x3F)},
        {"F6", "\x1b[17~", ext(0x40)},
        {"F7", "\x1b[18~", ext(0x41)},
        {"F8", "\x1b[19~", ext(0x42)},
        {"F9", "\x1b[20~", ext(0x43)},
        {"F10", "\x1b[21~", ext(0x44)},
        {"F11", "\x1b[23~", ext(0x85)},
        {"F12", "\x1b[24~", ext(0x86)},
        {"F1 linux console", "\x1b[[A", ext(0x3B)},
        {"F5 linux console", "\x1b[[E", ext(0x3F)},
        {"F1 with Shift gives F1", "\x1b[1;2P", ext(0x3B)},
        {"Up", "\x1b[A", ext(0x48)},
        {"Down", "\x1b[B", ext(0x50)},
        {"Right", "\x1b[C", ext(0x4D)},
        {"Left", "\x1b[D", ext(0x4B)},
        {"Up application mode", "\x1bOA", ext(0x48)},
        {"Left application mode", "\x1bOD", ext(0x4B)},
        {"Ctrl-Up gives Up", "\x1b[1;5A", ext(0x48)},
        {"Home xterm", "\x1b[H", ext(0x47)},
        {"End xterm", "\x1b[F", ext(0x4F)},
        {"Home application mode", "\x1bOH", ext(0x47)},
        {"End application mode", "\x1bOF", ext(0x4F)},
        {"Home vt220", "\x1b[1~", ext(0x47)},
        {"End vt220", "\x1b[4~", ext(0x4F)},
        {"Home rxvt", "\x1b[7~", ext(0x47)},
        {"End rxvt", "\x1b[8~", ext(0x4F)},
        {"Insert", "\x1b[2~", ext(0x52)},
        {"Delete", "\x1b[3~", ext(0x53)},
        {"PgUp", "\x1b[5~", ext(0x49)},
        {"PgDn", "\x1b[6~", ext(0x51)},
        {"Shift-Tab", "\x1b[Z", ext(0x0F)},
        {"keypad Enter", "\x1bOM", {13}},
        {"keypad digit", "\x1bOq", {'1'}},
        {"Alt-X", "\x1bx", ext(0x2D)},
        {"Alt-Shift-X", "\x1bX", ext(0x2D)},
        {"Alt-C", "\x1b" "c", ext(0x2E)},
        {"Alt-D", "\x1b" "d", ext(0x20)},
        {"Alt-H", "\x1bh", ext(0x23)},
        {"Alt-Q first of its row", "\x1bq", ext(0x10)},
        {"Alt-P last of its row", "\x1bp", ext(0x19)},
        {"Alt-A first of its row", "\x1b" "a", ext(0x1E)},
        {"Alt-L last of its row", "\x1bl", ext(0x26)},
        {"Alt-Z first of its row", "\x1bz", ext(0x2C)},
        {"Alt-M last of its row", "\x1bm", ext(0x32)},
        {"Alt-1", "\x1b" "1", ext(0x78)},
        {"Alt-9", "\x1b" "9", ext(0x80)},
        {"Alt-0", "\x1b" "0", ext(0x81)},
        {"Alt-O alone", "\x1bO", ext(0x18)},
        {"Alt-O then a key", "\x1bO.", {0, 0x18, '.'}},
        {"Esc and a key with no Alt code", "\x1b.", {27, '.'}},
        {"Esc [ alone", "\x1b[", {27, '['}},
        {"unknown sequence dropped", "\x1b[I" "a", {'a'}},
        {"unknown tilde key dropped", "\x1b[99~" "a", {'a'}},
        {"overlong sequence dropped whole", "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1A" "a", {'a'}},
        {"control inside a sequence stands", "\x1b[1\r", {13}},
        {"keys in a row", "a\x1b[Ab\x1bxc", {'a', 0, 0x48, 'b', 0, 0x2D, 'c'}},
        {"UTF-8 e acute", "\xc3\xa9", {0x82}},
        {"UTF-8 box drawing", "\xe2\x95\x94", {0xC9}},
        {"UTF-8 without a PC character dropped", "\xe2\x82\xac" "a", {'a'}},
        {"broken UTF-8 dropped, next byte stands", "\xc3" "a", {'a'}},
        {"stray continuation byte dropped", "\x80" "a", {'a'}},
        {"overlong UTF-8 dropped", "\xc0\xaf" "a", {'a'}},
    };
    return table;
}

TEST(HostKeys, EachKeyWhole) {
    for (const Case& c : cases()) EXPECT_EQ(decode(c.bytes), c.codes) << c.name;
}

// Terminals and tmux may hand a sequence over in pieces; pieces that come within the
// wait decode as the whole.
TEST(HostKeys, EachKeySplitAtEveryByte) {
    // Both pieces hold at least one byte: the three bytes of Up are cut after 1 and after 2, and a
    // row of one byte is not run here.
    for (const Case& c : cases())
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            // A new decoder for each cut, so that nothing held from the last one leaks into this
            // one.
            KeyDecoder decoder(true);
            Codes out;
            auto bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
            decoder.feed({bytes, cut}, 0, out);
            // One microsecond short of the deadline, this must settle nothing. If it did, Up cut
            // after its first byte would come out as 27, '[', 'A' instead of 0, 0x48.
            decoder.expire(KeyDecoder::ESC_WAIT_US - 1, out);
            decoder.feed({bytes + cut, c.bytes.size() - cut}, KeyDecoder::ESC_WAIT_US - 1, out);
            // The second piece may itself end in an Esc, whose wait starts at ESC_WAIT_US - 1;
            // twice the wait lies past its end.
            decoder.expire(2 * KeyDecoder::ESC_WAIT_US, out);
            EXPECT_EQ(out, c.codes) << c.name << " cut at " << cut;
        }
}

TEST(HostKeys, EscWaitsForWhatFollows) {
    KeyDecoder decoder(true);
    Codes out;
    const uint8_t esc[] = {0x1B};
    // A start other than 0 shows that the deadline counts from the time of the feed.
    decoder.feed(esc, 1000, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(decoder.deadline_us(), 1000 + KeyDecoder::ESC_WAIT_US);
    decoder.expire(1000 + KeyDecoder::ESC_WAIT_US - 1, out);
    EXPECT_TRUE(out.empty());
    // The deadline itself already counts as expired.
    decoder.expire(1000 + KeyDecoder::ESC_WAIT_US, out);
    EXPECT_EQ(out, Codes{27});
    // With nothing held there is no deadline, which reads as the largest time.
    EXPECT_EQ(decoder.deadline_us(), UINT64_MAX);
}

// A key pressed after a lone Esc has settled is a key of its own, not Alt and the key,
// even when nobody called expire in between.
TEST(HostKeys, KeyAfterTheWaitIsNotAlt) {
    KeyDecoder decoder(true);
    Codes out;
    const uint8_t esc[] = {0x1B}, x[] = {'x'};
    decoder.feed(esc, 0, out);
    // This feed has to settle the held Esc before it looks at the x; otherwise the pair would read
    // as Alt-X, {0, 0x2D}.
    decoder.feed(x, KeyDecoder::ESC_WAIT_US, out);
    EXPECT_EQ(out, (Codes{27, 'x'}));
}

// In UTF-8 mode a stray continuation byte such as 0x82 is dropped; here it must pass through
// unchanged.
TEST(HostKeys, HighBytesAreThePcsOwnCodesWithoutUtf8) {
    EXPECT_EQ(decode("\x82\xc9", false), (Codes{0x82, 0xC9}));
}

// The screen's glyphs and the keyboard's characters are one table read both ways.
TEST(HostKeys, Cp437GlyphsAndBack) {
    struct Glyph {
        uint8_t code;
        char32_t glyph;
        char ascii;
    };
    const Glyph glyphs[] = {
        {0x00, U' ', ' '},    {0x01, U'☺', 'o'},    {0x10, U'►', '>'},    {0x1B, U'←', '<'},
        {'A', U'A', 'A'},     {0x7F, U'⌂', '^'},    {0x80, U'Ç', 'C'},    {0xB0, U'░', '#'},
        {0xB3, U'│', '|'},    {0xC4, U'─', '-'},    {0xC9, U'╔', '+'},    {0xCD, U'═', '='},
        {0xDB, U'█', '#'},    {0xE1, U'ß', 'B'},    {0xFE, U'■', '#'},    {0xFF, U'\u00A0', ' '},
    };
    for (const Glyph& g : glyphs) {
        // The cast makes a failure print the code as a number, not as a character.
        EXPECT_EQ(platform::cp437_glyph(g.code), g.glyph) << int(g.code);
        EXPECT_EQ(platform::cp437_ascii(g.code), g.ascii) << int(g.code);
    }
    // Only the upper half is checked for the way back: code 0x00 shows a space, and a space cannot
    // lead back to both 0x00 and 0x20. The counter is an int because a uint8_t would wrap at 0xFF
    // and never end the loop.
    for (int code = 0x80; code <= 0xFF; ++code)
        EXPECT_EQ(platform::cp437_from_unicode(platform::cp437_glyph(static_cast<uint8_t>(code))), code);
    for (int code = 0; code <= 0xFF; ++code) {
        char a = platform::cp437_ascii(static_cast<uint8_t>(code));
        EXPECT_TRUE(a >= 0x20 && a < 0x7F) << code;
    }
    EXPECT_EQ(platform::cp437_from_unicode(U'€'), std::nullopt);
}

}  // namespace
