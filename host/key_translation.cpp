/*
 * Turns the user's keys into bytes for the far end by two separate routes, both appending to the
 * caller's buffer and keeping no state between calls. One walks PC codes in order and puts in a
 * DEL or an escape sequence where an option asks for it. The other takes a decoder event before it
 * becomes PC codes and has the emulation write its bytes, with named keys first mapped to
 * libvterm's.
 */
#include "host/key_translation.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "host/xterm_emulation.h"
#include "pc/keyboard.h"

namespace platform {

namespace {

constexpr uint8_t BS = 8, DEL = 127;

// KEYS is indexed by the enum's value, so its entries must keep the order of Key from UP to TAB,
// and F1 must follow TAB directly.
VTermKey vterm_key(Key key) {
    constexpr VTermKey KEYS[] = {VTERM_KEY_UP,   VTERM_KEY_DOWN, VTERM_KEY_LEFT, VTERM_KEY_RIGHT,
                                 VTERM_KEY_HOME, VTERM_KEY_END,  VTERM_KEY_INS,  VTERM_KEY_DEL,
                                 VTERM_KEY_PAGEUP, VTERM_KEY_PAGEDOWN, VTERM_KEY_TAB};
    auto index = static_cast<unsigned>(key);
    if (index < std::size(KEYS)) return KEYS[index];
    if (key <= Key::F12) return static_cast<VTermKey>(VTERM_KEY_FUNCTION(index - static_cast<unsigned>(Key::F1) + 1));
    // The keypad as Key orders it: its six signs, then the digits.
    if (key == Key::KP_ENTER) return VTERM_KEY_KP_ENTER;
    constexpr VTermKey PAD[] = {VTERM_KEY_KP_MULT,  VTERM_KEY_KP_PLUS,   VTERM_KEY_KP_COMMA,
                                VTERM_KEY_KP_MINUS, VTERM_KEY_KP_PERIOD, VTERM_KEY_KP_DIVIDE};
    unsigned pad = index - static_cast<unsigned>(Key::KP_MULT);
    // KP_0 lies 6 past KP_MULT, the size of PAD, so it gives VTERM_KEY_KP_0 plus 0; KP_9, at 15,
    // gives plus 9.
    return pad < std::size(PAD) ? PAD[pad] : static_cast<VTermKey>(VTERM_KEY_KP_0 + (pad - std::size(PAD)));
}

}  // namespace

std::string_view vt100_sequence(uint8_t scan) {
    switch (scan) {
    case scan::UP: return "\x1b[A";
    case scan::DOWN: return "\x1b[B";
    case scan::RIGHT: return "\x1b[C";
    case scan::LEFT: return "\x1b[D";
    case scan::HOME: return "\x1b[H";
    case scan::END: return "\x1b[F";
    case scan::INSERT: return "\x1b[2~";
    case scan::DELETE: return "\x1b[3~";
    case scan::F2: return "\x1bOQ";
    case scan::F2 + 1: return "\x1bOR";
    case scan::F2 + 2: return "\x1bOS";
    case scan::F2 + 3: return "\x1b[15~";
    case scan::F2 + 4: return "\x1b[17~";
    case scan::F2 + 5: return "\x1b[18~";
    case scan::F2 + 6: return "\x1b[19~";
    case scan::F2 + 7: return "\x1b[20~";
    case scan::F10: return "\x1b[21~";
    default: return {};
    }
}

void translate_keys(const KeyOptions& options, std::span<const uint8_t> codes, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < codes.size(); ++i) {
        uint8_t code = codes[i];
        // A 0 at the very end has no partner and passes as a plain byte.
        if (code == 0 && i + 1 < codes.size()) {
            // An extended key: 0 and its scan code, always handed over together.
            uint8_t scan_code = codes[++i];
            std::string_view sequence = options.vt100_keys ? vt100_sequence(scan_code) : std::string_view{};
            if (sequence.empty()) {
                // i already stands on the scan code, so i - 1 takes the leading 0 along. With both
                // options on, Backspace, F1, Backspace comes out as DEL, 0, F1's scan code and an
                // untouched 8.
                out.insert(out.end(), codes.begin() + static_cast<std::ptrdiff_t>(i - 1), codes.end());
                return;
            }
            out.insert(out.end(), sequence.begin(), sequence.end());
        } else if (code == BS && options.backspace_del) {
            out.push_back(DEL);
        } else {
            out.push_back(code);
        }
    }
}

void xterm_bytes(XtermEmulation& xterm, const KeyEvent& event, std::string& out) {
    // Marks where this event's bytes begin, so that the erase below spares what out already held.
    size_t start = out.size();
    auto mods = static_cast<VTermModifier>(event.mods & VTERM_ALL_MODS_MASK);
    switch (event.kind) {
    case KeyEvent::Kind::CHAR: xterm.char_bytes(event.code, mods, out); break;
    case KeyEvent::Kind::KEY: xterm.key_bytes(vterm_key(static_cast<Key>(event.code)), mods, out); break;
    case KeyEvent::Kind::BYTE:
    case KeyEvent::Kind::PASTED: out.push_back(static_cast<char>(event.code)); break;
    case KeyEvent::Kind::PASTE_START:
    case KeyEvent::Kind::PASTE_END: xterm.paste_bytes(event.kind == KeyEvent::Kind::PASTE_START, out); break;
    }
    // A 0 in the PC's keyboard buffer leads an extended key: as a byte it would make the next
    // one a scan code, and run a command.
    out.erase(std::remove(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '\0'), out.end());
}

}  // namespace platform
