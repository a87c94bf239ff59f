// The Linux host's hint. ANSI.SYS, whose sequences a DOS board sends, knows no DEC private
// mode but the line wrap (mode 7), and a board's CP437 art is full of high bytes that UTF-8
// forbids where they stand; a Linux host turns on bracketed paste at every shell prompt and
// writes UTF-8.
#include "pc/pc.h"
#include "term/ansi.h"

ansi_hint_state ansi_hint;

namespace {

constexpr int16_t LOOK_HIGH = 0x80, LOOK_ALL = 0, SAID = INT16_MAX;
constexpr uint8_t NONE = 0, PRIVATE = 1, UTF8 = 2;
constexpr int16_t UTF8_RUN = 4;  // sequences in a row that tell UTF-8 from art
constexpr uint16_t MODE_MAX = 9999;
constexpr uint16_t ANSI_SYS_WRAP = 7;
constexpr char HINT[] = "Linux host? Alt-M: xterm emulation (--emulation xterm)";

void say() {
    sys_notice(HINT);
    ansi_hint = ansi_hint_state{};
    ansi_hint.from = SAID;
}

void settle() {
    ansi_hint.watch = NONE;
    ansi_hint.from = LOOK_HIGH;
}

// A lead byte as RFC 3629 has it: how many continuation bytes follow and the range of the
// first, which rules out overlong forms, surrogates and what lies past U+10FFFF.
bool utf8_starts(int ch) {
    int left = ch >= 0xC2 && ch <= 0xDF ? 1 : ch >= 0xE0 && ch <= 0xEF ? 2 : ch >= 0xF0 && ch <= 0xF4 ? 3 : 0;
    if (left == 0) return false;
    ansi_hint.utf8_left = static_cast<uint8_t>(left);
    ansi_hint.utf8_low = ch == 0xE0 ? 0xA0 : ch == 0xF0 ? 0x90 : 0x80;
    ansi_hint.utf8_high = ch == 0xED ? 0x9F : ch == 0xF4 ? 0x8F : 0xBF;
    return true;
}

// A sequence led by 0xDB to 0xDF is, in CP437, a block (full, half or quarter) and the shade
// or box piece beside it, as a dither of blocks and shades has it: it neither counts nor breaks
// a run.
void utf8_complete(int lead) {
    settle();
    if (lead >= 0xDB && lead <= 0xDF) return;
    if (++ansi_hint.utf8_run >= UTF8_RUN) say();
}

void utf8_byte(int ch) {
    if (ansi_hint.watch == UTF8) {
        if (ch >= ansi_hint.utf8_low && ch <= ansi_hint.utf8_high) {
            ansi_hint.utf8_low = 0x80;
            ansi_hint.utf8_high = 0xBF;
            if (--ansi_hint.utf8_left == 0) utf8_complete(ansi_hint.utf8_lead);
            return;
        }
        ansi_hint.utf8_run = 0;  // cut short, by any byte at all
        settle();
    }
    if (ch < 0x80) return;  // text between sequences
    if (!utf8_starts(ch)) {
        ansi_hint.utf8_run = 0;
        return;
    }
    ansi_hint.utf8_lead = static_cast<uint8_t>(ch);
    ansi_hint.watch = UTF8;
    ansi_hint.from = LOOK_ALL;
}

void private_byte(int ch) {
    if (ch >= '0' && ch <= '9') {
        ansi_hint.digits = 1;
        if (ansi_hint.several) return;
        unsigned mode = ansi_hint.mode * 10u + static_cast<unsigned>(ch - '0');
        ansi_hint.mode = static_cast<uint16_t>(mode < MODE_MAX ? mode : MODE_MAX);
        return;
    }
    if (ch == ';') {
        ansi_hint.several = 1;
        return;
    }
    bool wrap_alone = ansi_hint.mode == ANSI_SYS_WRAP && !ansi_hint.several;
    bool counts = (ch == 'h' || ch == 'l') && ansi_hint.digits && !wrap_alone;
    settle();
    if (counts)
        say();
    else
        utf8_byte(ch);
}

}  // namespace

void ansi_hint_look(int ch) {
    if (ansi_hint.watch == PRIVATE)
        private_byte(ch);
    else
        utf8_byte(ch);
}

void ansi_hint_private() {
    if (ansi_hint.from == SAID) return;
    ansi_hint.watch = PRIVATE;
    ansi_hint.mode = 0;
    ansi_hint.digits = 0;
    ansi_hint.several = 0;
    ansi_hint.from = LOOK_ALL;
}
