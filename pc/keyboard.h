// The keyboard buffer: PC key codes waiting to be read, an extended key as 0 and then its
// scan code. Keys come from a KeySource (the host terminal) or are typed by a test, now or
// at a time on the machine clock.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

namespace platform {

// PC scan codes: the BIOS's second byte of an extended key. F1 to F10 run on from F1.
namespace scan {
constexpr uint8_t F1 = 0x3B, F2 = 0x3C, F10 = 0x44, F11 = 0x85, F12 = 0x86, SHIFT_TAB = 0x0F;
constexpr uint8_t HOME = 0x47, UP = 0x48, PGUP = 0x49, LEFT = 0x4B, RIGHT = 0x4D;
constexpr uint8_t END = 0x4F, DOWN = 0x50, PGDN = 0x51, INSERT = 0x52, DELETE = 0x53;
constexpr uint8_t ALT_1 = 0x78, ALT_MINUS = 0x82, ALT_EQUALS = 0x83, CTRL_2 = 0x03;  // Alt-1 to Alt-0 run on
// Alt with a letter: the scan code of the letter's key, row by row of the PC keyboard.
constexpr uint8_t ALT_LETTER[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // A-M
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // N-Z
};
constexpr uint8_t ALT_C = ALT_LETTER['C' - 'A'], ALT_D = ALT_LETTER['D' - 'A'], ALT_H = ALT_LETTER['H' - 'A'];
constexpr uint8_t ALT_O = ALT_LETTER['O' - 'A'], ALT_X = ALT_LETTER['X' - 'A'];
}  // namespace scan

class KeySource {
public:
    virtual ~KeySource() = default;
    // Appends whatever keys the host has for the machine at now_us; never blocks. The
    // machine asks when the schedule's key_look_us has passed, at next_event_us(), and after
    // a wait that woke() says was for the keys.
    virtual void poll(class Keyboard& keyboard, uint64_t now_us) = 0;
    // The descriptor to wait on, or -1, as the keyboard stands just before the wait.
    virtual int wait_fd(const class Keyboard& /*keyboard*/) const { return -1; }
    // After every wait: whether the wait found that descriptor readable; true when the
    // source wants to be looked at at once.
    virtual bool woke(bool readable) { return readable; }
    // When the source will have a key without new input (a lone Esc once its wait is
    // over), so the machine does not sleep past it.
    virtual uint64_t next_event_us() const { return UINT64_MAX; }
};

class Keyboard {
public:
    void press(uint8_t code, uint64_t at_us = 0);
    void press_extended(uint8_t scan, uint64_t at_us = 0);
    void type(std::string_view text, uint64_t at_us = 0);

    // Moves keys whose time has come into the buffer. Asked at every platform call, so the
    // usual answer, nothing due, is found without a call.
    void advance(uint64_t now_us) {
        if (!pending_.empty() && pending_.front().at_us <= now_us) move_due(now_us);
    }
    bool hit() const { return !ready_.empty(); }
    int get();  // -1 when empty
    // Takes out the first waiting key that is code, an extended key's scan code passed over.
    bool take(uint8_t code);
    uint64_t next_event_us() const;

private:
    void move_due(uint64_t now_us);

    struct Timed {
        uint64_t at_us;
        uint8_t code;
    };
    std::deque<Timed> pending_;  // in time order
    std::deque<uint8_t> ready_;
};

}  // namespace platform
