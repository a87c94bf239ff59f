// The host terminal's keys as PC key codes, or as the keys themselves for the host's xterm
// emulation. Terminals send a key as a byte, a UTF-8 character or an escape sequence (xterm,
// vt220, the Linux console, tmux); the PC's BIOS gives a code, or 0 and a scan code for an
// extended key. A lone Esc and the start of a sequence look alike, so an ESC waits a little
// for what follows, as ncurses does.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// The keys a terminal names by a sequence; F1 to F12 and the keypad's run on.
enum class Key : uint8_t {
    UP, DOWN, LEFT, RIGHT, HOME, END, INSERT, DELETE, PGUP, PGDN,
    TAB,  // only ever with Shift: plain Tab is a character
    F1, F12 = F1 + 11,
    // The application keypad: * + , - . / 0 to 9 and Enter.
    KP_MULT, KP_PLUS, KP_COMMA, KP_MINUS, KP_PERIOD, KP_DIVIDE, KP_0, KP_9 = KP_0 + 9, KP_ENTER,
};

// Shift, Alt and Ctrl, as xterm's modifier parameter less one gives them.
namespace key_mod {
constexpr uint8_t SHIFT = 1, ALT = 2, CTRL = 4;
}

// One thing the user's terminal said, before it is the PC's codes or an xterm's bytes.
struct KeyEvent {
    enum class Kind : uint8_t {
        CHAR,         // code: a character, a control byte among them (Enter, Tab, 0x7F); mods ALT at most
        BYTE,         // code: a byte from 0x80 up of a terminal that does not speak UTF-8
        KEY,          // code: a Key, with mods
        PASTE_START,  // the terminal's bracketed paste, when the decoder passes pastes
        PASTED,       // code: a byte of the paste, as it came
        PASTE_END,
    };
    Kind kind;
    uint32_t code = 0;
    uint8_t mods = 0;
    bool operator==(const KeyEvent&) const = default;
};

class KeyDecoder {
public:
    // How long an ESC waits for the rest of its sequence.
    static constexpr uint64_t ESC_WAIT_US = 40'000;

    // With utf8, bytes from 0x80 up are UTF-8 characters; otherwise each stands for itself
    // (the PC's own code).
    explicit KeyDecoder(bool utf8) : utf8_(utf8) {}

    // Whether a bracketed paste's bytes are passed as they came between PASTE_START and
    // PASTE_END (for the emulation), or its markers are dropped and its text decoded as typed.
    // A paste under way goes on to its end.
    void pass_pastes(bool pass) { pass_pastes_ = pass; }

    // Decodes bytes that arrived at now_us, appending what they say to out.
    void feed(std::span<const uint8_t> bytes, uint64_t now_us, std::vector<KeyEvent>& out);
    // Settles a sequence that has waited its time: ESC alone is the Esc key, ESC O is Alt-O.
    void expire(uint64_t now_us, std::vector<KeyEvent>& out);
    // The same, as PC codes.
    void feed(std::span<const uint8_t> bytes, uint64_t now_us, std::vector<uint8_t>& out);
    void expire(uint64_t now_us, std::vector<uint8_t>& out);
    // When the incomplete sequence held now is settled, or UINT64_MAX.
    uint64_t deadline_us() const;

private:
    enum class State { GROUND, ESC, CSI, CSI_BRACKET, SS3, UTF8, PASTE };

    void ground(uint8_t byte, uint64_t now_us, std::vector<KeyEvent>& out);
    void after_esc(uint8_t byte, uint64_t now_us, std::vector<KeyEvent>& out);
    void in_csi(uint8_t byte, uint64_t now_us, std::vector<KeyEvent>& out);
    void in_ss3(uint8_t byte, uint64_t now_us, std::vector<KeyEvent>& out);
    void in_utf8(uint8_t byte, uint64_t now_us, std::vector<KeyEvent>& out);
    void in_paste(uint8_t byte, std::vector<KeyEvent>& out);
    void finish_csi(uint8_t final_byte, std::vector<KeyEvent>& out);
    void settle(std::vector<KeyEvent>& out);

    bool utf8_;
    bool pass_pastes_ = false;
    State state_ = State::GROUND;
    uint64_t since_us_ = 0;  // when the incomplete sequence began
    std::array<uint8_t, 16> params_{};
    size_t param_count_ = 0;
    bool params_overflowed_ = false;
    char32_t utf8_value_ = 0;
    int utf8_missing_ = 0;
    size_t paste_end_matched_ = 0;  // bytes of the paste's end marker seen so far
    std::vector<KeyEvent> events_;  // the PC codes' events, on their way
};

// The PC codes of events: an extended key as 0 and its scan code; a character the PC has no
// code for, or a key it has no scan code for, is dropped.
void pc_codes(std::span<const KeyEvent> events, std::vector<uint8_t>& out);

}  // namespace platform
