#include "host/key_decoder.h"

#include <cstring>

#include "host/cp437.h"
#include "pc/keyboard.h"

namespace platform {

namespace {

constexpr uint8_t ESC = 0x1B;

void extended(std::vector<uint8_t>& out, uint8_t scan) {
    out.push_back(0);
    out.push_back(scan);
}

// Alt and a key, when the PC has a code for it.
bool alt_key(uint8_t byte, std::vector<uint8_t>& out) {
    uint8_t upper = (byte >= 'a' && byte <= 'z') ? static_cast<uint8_t>(byte - 32) : byte;
    if (upper >= 'A' && upper <= 'Z') {
        extended(out, scan::ALT_LETTER[upper - 'A']);
    } else if (byte >= '1' && byte <= '9') {
        extended(out, static_cast<uint8_t>(scan::ALT_1 + (byte - '1')));
    } else if (byte == '0') {
        extended(out, scan::ALT_1 + 9);
    } else if (byte == '-') {
        extended(out, scan::ALT_MINUS);
    } else if (byte == '=') {
        extended(out, scan::ALT_EQUALS);
    } else {
        return false;
    }
    return true;
}

// A final letter shared by CSI and SS3 sequences (xterm's cursor and F1-F4 keys).
uint8_t letter_key(uint8_t final_byte) {
    switch (final_byte) {
    case 'A': return scan::UP;
    case 'B': return scan::DOWN;
    case 'C': return scan::RIGHT;
    case 'D': return scan::LEFT;
    case 'H': return scan::HOME;
    case 'F': return scan::END;
    case 'P': return scan::F1;
    case 'Q': return scan::F1 + 1;
    case 'R': return scan::F1 + 2;
    case 'S': return scan::F1 + 3;
    default: return 0;
    }
}

// CSI n ~ (vt220 and rxvt numbering).
uint8_t tilde_key(unsigned n) {
    switch (n) {
    case 1: case 7: return scan::HOME;
    case 2: return scan::INSERT;
    case 3: return scan::DELETE;
    case 4: case 8: return scan::END;
    case 5: return scan::PGUP;
    case 6: return scan::PGDN;
    case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(scan::F1 + (n - 11));
    case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(scan::F1 + 5 + (n - 17));
    case 23: return scan::F11;
    case 24: return scan::F12;
    default: return 0;
    }
}

// The application keypad (ESC O and a letter from j to y, and M for Enter).
constexpr char KEYPAD_FINALS[] = "jklmnopqrstuvwxyM";
constexpr char KEYPAD_CODES[] = "*+,-./0123456789\r";

}  // namespace

void KeyDecoder::feed(std::span<const uint8_t> bytes, uint64_t now_us, std::vector<uint8_t>& out) {
    expire(now_us, out);  // what came before has waited long enough to stand alone
    for (uint8_t byte : bytes) {
        switch (state_) {
        case State::GROUND: ground(byte, now_us, out); break;
        case State::ESC: after_esc(byte, now_us, out); break;
        case State::CSI: in_csi(byte, now_us, out); break;
        case State::CSI_BRACKET:
            // The Linux console's F1 to F5: ESC [ [ A to E.
            state_ = State::GROUND;
            if (byte >= 'A' && byte <= 'E') extended(out, static_cast<uint8_t>(scan::F1 + (byte - 'A')));
            break;
        case State::SS3: {
            state_ = State::GROUND;
            const char* pad = byte ? std::strchr(KEYPAD_FINALS, byte) : nullptr;
            if (uint8_t code = letter_key(byte)) {
                extended(out, code);
            } else if (pad) {
                out.push_back(static_cast<uint8_t>(KEYPAD_CODES[pad - KEYPAD_FINALS]));
            } else {
                // Not a key sequence after all: Alt-O, then this byte on its own.
                extended(out, scan::ALT_O);
                ground(byte, now_us, out);
            }
            break;
        }
        case State::UTF8: in_utf8(byte, now_us, out); break;
        }
    }
}

void KeyDecoder::ground(uint8_t byte, uint64_t now_us, std::vector<uint8_t>& out) {
    if (byte == ESC) {
        state_ = State::ESC;
        since_us_ = now_us;
    } else if (byte == 0) {
        extended(out, scan::CTRL_2);  // Ctrl-@ is Ctrl-2 on the PC: 0 and its scan code
    } else if (byte == 0x7F || byte == 0x08) {
        out.push_back(8);  // terminals send either for Backspace
    } else if (byte < 0x80) {
        out.push_back(byte);
    } else if (!utf8_) {
        out.push_back(byte);
    } else if (byte >= 0xC2 && byte <= 0xF4) {
        state_ = State::UTF8;
        since_us_ = now_us;
        utf8_missing_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
        utf8_value_ = byte & (byte >= 0xF0 ? 0x07u : byte >= 0xE0 ? 0x0Fu : 0x1Fu);
    }
    // Other bytes from 0x80 up cannot start a UTF-8 character: dropped.
}

void KeyDecoder::after_esc(uint8_t byte, uint64_t now_us, std::vector<uint8_t>& out) {
    state_ = State::GROUND;
    if (byte == '[') {
        state_ = State::CSI;
        param_count_ = 0;
        params_overflowed_ = false;
    } else if (byte == 'O') {
        state_ = State::SS3;
    } else if (byte == ESC) {
        out.push_back(ESC);  // the first was a lone Esc; the second may begin a sequence
        state_ = State::ESC;
        since_us_ = now_us;
    } else if (!alt_key(byte, out)) {
        out.push_back(ESC);
        ground(byte, now_us, out);
    }
}

void KeyDecoder::in_csi(uint8_t byte, uint64_t now_us, std::vector<uint8_t>& out) {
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

// A complete CSI sequence. Modifier parameters (CSI 1;5A) give the plain key; sequences
// that are not keys (focus reports and the like) give nothing.
void KeyDecoder::finish_csi(uint8_t final_byte, std::vector<uint8_t>& out) const {
    unsigned first = 0;
    for (size_t i = 0; i < param_count_ && params_[i] >= '0' && params_[i] <= '9'; ++i)
        first = first * 10 + (params_[i] - '0');
    uint8_t code = 0;
    if (final_byte == '~')
        code = tilde_key(first);
    else if (final_byte == 'Z')
        code = scan::SHIFT_TAB;
    else if (first <= 1)
        code = letter_key(final_byte);
    if (code) extended(out, code);
}

void KeyDecoder::in_utf8(uint8_t byte, uint64_t now_us, std::vector<uint8_t>& out) {
    if ((byte & 0xC0) != 0x80) {
        state_ = State::GROUND;  // a broken character is dropped; this byte starts afresh
        ground(byte, now_us, out);
        return;
    }
    utf8_value_ = (utf8_value_ << 6) | (byte & 0x3Fu);
    if (--utf8_missing_ > 0) return;
    state_ = State::GROUND;
    if (utf8_value_ < 0x80) return;  // an overlong form of ASCII
    if (std::optional<uint8_t> code = cp437_from_unicode(utf8_value_)) out.push_back(*code);
}

void KeyDecoder::expire(uint64_t now_us, std::vector<uint8_t>& out) {
    if (state_ != State::GROUND && now_us >= deadline_us()) settle(out);
}

void KeyDecoder::settle(std::vector<uint8_t>& out) {
    switch (state_) {
    case State::ESC: out.push_back(ESC); break;
    case State::SS3: extended(out, scan::ALT_O); break;
    case State::CSI:
        if (param_count_ == 0 && !params_overflowed_) {
            out.push_back(ESC);  // Alt-[ has no PC code: Esc and [
            out.push_back('[');
        }
        break;
    default: break;  // a part of a sequence or a character means nothing alone
    }
    state_ = State::GROUND;
}

uint64_t KeyDecoder::deadline_us() const {
    return state_ == State::GROUND ? UINT64_MAX : since_us_ + ESC_WAIT_US;
}

}  // namespace platform
