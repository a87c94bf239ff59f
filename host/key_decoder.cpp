#include "host/key_decoder.h"

#include <optional>

#include "host/cp437.h"
#include "pc/keyboard.h"

namespace platform {

namespace {

constexpr uint8_t ESC = 0x1B;
// What a terminal sends around a paste once asked with ESC [ ? 2004 h.
constexpr unsigned PASTE_START_PARAM = 200;
constexpr char PASTE_END_MARKER[] = "\x1b[201~";
constexpr size_t PASTE_END_LENGTH = sizeof PASTE_END_MARKER - 1;

KeyEvent character(uint32_t code, uint8_t mods = 0) { return {KeyEvent::Kind::CHAR, code, mods}; }
KeyEvent named(Key key, uint8_t mods = 0) { return {KeyEvent::Kind::KEY, static_cast<uint32_t>(key), mods}; }
Key function_key(unsigned n) { return static_cast<Key>(static_cast<unsigned>(Key::F1) + n - 1); }

// A final letter shared by CSI and SS3 sequences (xterm's cursor and F1-F4 keys).
std::optional<Key> letter_key(uint8_t final_byte) {
    switch (final_byte) {
    case 'A': return Key::UP;
    case 'B': return Key::DOWN;
    case 'C': return Key::RIGHT;
    case 'D': return Key::LEFT;
    case 'H': return Key::HOME;
    case 'F': return Key::END;
    case 'P': case 'Q': case 'R': case 'S': return function_key(final_byte - 'P' + 1u);
    default: return std::nullopt;
    }
}

// CSI n ~ (vt220 and rxvt numbering).
std::optional<Key> tilde_key(unsigned n) {
    switch (n) {
    case 1: case 7: return Key::HOME;
    case 2: return Key::INSERT;
    case 3: return Key::DELETE;
    case 4: case 8: return Key::END;
    case 5: return Key::PGUP;
    case 6: return Key::PGDN;
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11);
    case 23: case 24: return function_key(n - 12);
    default: return std::nullopt;
    }
}

// The application keypad: ESC O and a letter from j to y (* + , - . / 0 to 9), M for Enter.
std::optional<Key> keypad_key(uint8_t final_byte) {
    if (final_byte == 'M') return Key::KP_ENTER;
    if (final_byte < 'j' || final_byte > 'y') return std::nullopt;
    return static_cast<Key>(static_cast<unsigned>(Key::KP_MULT) + (final_byte - 'j'));
}

void extended(std::vector<uint8_t>& out, uint8_t scan) {
    out.push_back(0);
    out.push_back(scan);
}

// Alt and a key, when the PC has a code for it.
bool alt_key(uint32_t code, std::vector<uint8_t>& out) {
    uint32_t upper = (code >= 'a' && code <= 'z') ? code - 32 : code;
    if (upper >= 'A' && upper <= 'Z') {
        extended(out, scan::ALT_LETTER[upper - 'A']);
    } else if (code >= '1' && code <= '9') {
        extended(out, static_cast<uint8_t>(scan::ALT_1 + (code - '1')));
    } else if (code == '0') {
        extended(out, scan::ALT_1 + 9);
    } else if (code == '-') {
        extended(out, scan::ALT_MINUS);
    } else if (code == '=') {
        extended(out, scan::ALT_EQUALS);
    } else {
        return false;
    }
    return true;
}

void pc_character(uint32_t code, std::vector<uint8_t>& out) {
    if (code == 0) {
        extended(out, scan::CTRL_2);  // Ctrl-@ is Ctrl-2 on the PC: 0 and its scan code
    } else if (code == 0x7F || code == 0x08) {
        out.push_back(8);  // terminals send either for Backspace
    } else if (code < 0x80) {
        out.push_back(static_cast<uint8_t>(code));
    } else if (std::optional<uint8_t> pc = cp437_from_unicode(static_cast<char32_t>(code))) {
        out.push_back(*pc);
    }
}

void pc_key(Key key, std::vector<uint8_t>& out) {
    constexpr uint8_t SCANS[] = {scan::UP,   scan::DOWN, scan::LEFT, scan::RIGHT, scan::HOME,
                                 scan::END,  scan::INSERT, scan::DELETE, scan::PGUP, scan::PGDN,
                                 scan::SHIFT_TAB};
    constexpr char KEYPAD_CODES[] = "*+,-./0123456789\r";
    auto index = static_cast<unsigned>(key);
    if (index < sizeof SCANS) {
        extended(out, SCANS[index]);
    } else if (key <= Key::F12) {
        unsigned n = index - static_cast<unsigned>(Key::F1);
        extended(out, n < 10 ? static_cast<uint8_t>(scan::F1 + n) : n == 10 ? scan::F11 : scan::F12);
    } else {
        out.push_back(static_cast<uint8_t>(KEYPAD_CODES[index - static_cast<unsigned>(Key::KP_MULT)]));
    }
}

}  // namespace

void pc_codes(std::span<const KeyEvent> events, std::vector<uint8_t>& out) {
    for (const KeyEvent& event : events) {
        switch (event.kind) {
        case KeyEvent::Kind::CHAR:
            if (event.mods & key_mod::ALT) {
                if (alt_key(event.code, out)) break;
                out.push_back(ESC);  // Alt and a key with no PC code: Esc and the key
            }
            pc_character(event.code, out);
            break;
        case KeyEvent::Kind::BYTE: out.push_back(static_cast<uint8_t>(event.code)); break;
        case KeyEvent::Kind::KEY: pc_key(static_cast<Key>(event.code), out); break;
        case KeyEvent::Kind::PASTED:
            // A paste begun for the emulation whose rest a command reads: its text.
            if (event.code < 0x80) pc_character(event.code, out);
            break;
        case KeyEvent::Kind::PASTE_START:
        case KeyEvent::Kind::PASTE_END: break;
        }
    }
}

void KeyDecoder::feed(std::span<const uint8_t> bytes, uint64_t now_us, std::vector<uint8_t>& out) {
    events_.clear();
    feed(bytes, now_us, events_);
    pc_codes(events_, out);
}

void KeyDecoder::expire(uint64_t now_us, std::vector<uint8_t>& out) {
    events_.clear();
    expire(now_us, events_);
    pc_codes(events_, out);
}

void KeyDecoder::feed(std::span<const uint8_t> bytes, uint64_t now_us, std::vector<KeyEvent>& out) {
    expire(now_us, out);  // what came before has waited long enough to stand alone
    for (uint8_t byte : bytes) {
        switch (state_) {
        case State::GROUND: ground(byte, now_us, out); break;
        case State::ESC: after_esc(byte, now_us, out); break;
        case State::CSI: in_csi(byte, now_us, out); break;
        case State::CSI_BRACKET:
            // The Linux console's F1 to F5: ESC [ [ A to E.
            state_ = State::GROUND;
            if (byte >= 'A' && byte <= 'E') out.push_back(named(function_key(byte - 'A' + 1u)));
            break;
        case State::SS3: in_ss3(byte, now_us, out); break;
        case State::UTF8: in_utf8(byte, now_us, out); break;
        case State::PASTE: in_paste(byte, out); break;
        }
    }
}

void KeyDecoder::ground(uint8_t byte, uint64_t now_us, std::vector<KeyEvent>& out) {
    if (byte == ESC) {
        state_ = State::ESC;
        since_us_ = now_us;
    } else if (byte < 0x80) {
        out.push_back(character(byte));
    } else if (!utf8_) {
        out.push_back({KeyEvent::Kind::BYTE, byte});
    } else if (byte >= 0xC2 && byte <= 0xF4) {
        state_ = State::UTF8;
        since_us_ = now_us;
        utf8_missing_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
        utf8_value_ = byte & (byte >= 0xF0 ? 0x07u : byte >= 0xE0 ? 0x0Fu : 0x1Fu);
    }
    // Other bytes from 0x80 up cannot start a UTF-8 character: dropped.
}

void KeyDecoder::after_esc(uint8_t byte, uint64_t now_us, std::vector<KeyEvent>& out) {
    state_ = State::GROUND;
    if (byte == '[') {
        state_ = State::CSI;
        param_count_ = 0;
        params_overflowed_ = false;
    } else if (byte == 'O') {
        state_ = State::SS3;
    } else if (byte == ESC) {
        out.push_back(character(ESC));  // the first was a lone Esc; the second may begin a sequence
        state_ = State::ESC;
        since_us_ = now_us;
    } else if (byte >= 0x20 && byte < 0x7F) {
        out.push_back(character(byte, key_mod::ALT));
    } else {
        // Alt with a control or a character beyond ASCII: Esc, then the key as it stands.
        out.push_back(character(ESC));
        ground(byte, now_us, out);
    }
}

void KeyDecoder::in_csi(uint8_t byte, uint64_t now_us, std::vector<KeyEvent>& out) {
    if (byte == '[' && param_count_ == 0 && !params_overflowed_) {
        state_ = State::CSI_BRACKET;
    } else if (byte >= 0x20 && byte <= 0x3F) {
        // Parameters and intermediates; a sequence longer than any key's is skipped whole.
        if (param_count_ < params_.size())
            params_[param_count_++] = byte;
        else
            params_overflowed_ = true;
    } else if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::GROUND;
        if (!params_overflowed_) finish_csi(byte, out);
    } else {
        // A control or a high byte cannot be part of the sequence: it is dropped, the byte stands.
        state_ = State::GROUND;
        ground(byte, now_us, out);
    }
}

// A complete CSI sequence: the key and its modifiers (CSI 1;5A is Ctrl-Up). Sequences that
// are not keys (focus reports and the like) give nothing, and so do paste markers not passed.
void KeyDecoder::finish_csi(uint8_t final_byte, std::vector<KeyEvent>& out) {
    unsigned numbers[2] = {0, 0};
    size_t which = 0;
    for (size_t i = 0; i < param_count_ && which < 2; ++i) {
        uint8_t c = params_[i];
        if (c == ';')
            ++which;
        else if (c >= '0' && c <= '9')
            numbers[which] = numbers[which] * 10 + (c - '0');
        else
            break;
    }
    auto mods = static_cast<uint8_t>(numbers[1] >= 2 ? (numbers[1] - 1) & 7 : 0);
    std::optional<Key> key;
    if (final_byte == '~' && numbers[0] == PASTE_START_PARAM && pass_pastes_) {
        state_ = State::PASTE;
        paste_end_matched_ = 0;
        out.push_back({KeyEvent::Kind::PASTE_START});
        return;
    }
    if (final_byte == '~')
        key = tilde_key(numbers[0]);
    else if (final_byte == 'Z')
        key = Key::TAB;  // Shift-Tab: the modifier is the sequence's own
    else if (numbers[0] <= 1)
        key = letter_key(final_byte);
    if (final_byte == 'Z') mods |= key_mod::SHIFT;
    if (key) out.push_back(named(*key, mods));
}

void KeyDecoder::in_ss3(uint8_t byte, uint64_t now_us, std::vector<KeyEvent>& out) {
    state_ = State::GROUND;
    if (std::optional<Key> key = letter_key(byte)) {
        out.push_back(named(*key));
    } else if (std::optional<Key> pad = keypad_key(byte)) {
        out.push_back(named(*pad));
    } else {
        // Not a key sequence after all: Alt-O, then this byte on its own.
        out.push_back(character('O', key_mod::ALT));
        ground(byte, now_us, out);
    }
}

void KeyDecoder::in_utf8(uint8_t byte, uint64_t now_us, std::vector<KeyEvent>& out) {
    if ((byte & 0xC0) != 0x80) {
        state_ = State::GROUND;  // a broken character is dropped; this byte starts afresh
        ground(byte, now_us, out);
        return;
    }
    utf8_value_ = (utf8_value_ << 6) | (byte & 0x3Fu);
    if (--utf8_missing_ > 0) return;
    state_ = State::GROUND;
    // Overlong forms of ASCII, UTF-16's surrogates and what lies beyond Unicode are no characters.
    if (utf8_value_ < 0x80 || (utf8_value_ >= 0xD800 && utf8_value_ < 0xE000) || utf8_value_ > 0x10FFFF) return;
    out.push_back(character(utf8_value_));
}

// A paste's bytes go as they came until its end marker; the start of one held until it is
// whole or proves to be pasted text.
void KeyDecoder::in_paste(uint8_t byte, std::vector<KeyEvent>& out) {
    if (static_cast<char>(byte) == PASTE_END_MARKER[paste_end_matched_]) {
        if (++paste_end_matched_ < PASTE_END_LENGTH) return;
        state_ = State::GROUND;
        out.push_back({KeyEvent::Kind::PASTE_END});
        return;
    }
    for (size_t i = 0; i < paste_end_matched_; ++i)
        out.push_back({KeyEvent::Kind::PASTED, static_cast<uint8_t>(PASTE_END_MARKER[i])});
    paste_end_matched_ = byte == ESC ? 1 : 0;  // only the marker's first byte is an ESC
    if (byte != ESC) out.push_back({KeyEvent::Kind::PASTED, byte});
}

void KeyDecoder::expire(uint64_t now_us, std::vector<KeyEvent>& out) {
    uint64_t deadline = deadline_us();
    if (deadline != UINT64_MAX && now_us >= deadline) settle(out);
}

void KeyDecoder::settle(std::vector<KeyEvent>& out) {
    switch (state_) {
    case State::ESC: out.push_back(character(ESC)); break;
    case State::SS3: out.push_back(character('O', key_mod::ALT)); break;
    case State::CSI:
        if (param_count_ == 0 && !params_overflowed_) out.push_back(character('[', key_mod::ALT));
        break;
    default: break;  // a part of a sequence or a character means nothing alone
    }
    state_ = State::GROUND;
}

uint64_t KeyDecoder::deadline_us() const {
    // A paste is not typed: its bytes come together, and its end is awaited as long as it takes.
    return state_ == State::GROUND || state_ == State::PASTE ? UINT64_MAX : since_us_ + ESC_WAIT_US;
}

}  // namespace platform
