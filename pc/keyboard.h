// The keyboard buffer: PC key codes waiting to be read, an extended key as 0 and then its
// scan code. Keys come from a KeySource (the host terminal) or are typed by a test, now or
// at a time on the machine clock.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

namespace platform {

// PC scan codes of the extended keys the program and its tests use.
namespace scan {
constexpr uint8_t F1 = 0x3B, F2 = 0x3C, F10 = 0x44;
constexpr uint8_t HOME = 0x47, UP = 0x48, PGUP = 0x49, LEFT = 0x4B, RIGHT = 0x4D;
constexpr uint8_t END = 0x4F, DOWN = 0x50, PGDN = 0x51, INSERT = 0x52, DELETE = 0x53;
constexpr uint8_t ALT_C = 0x2E, ALT_D = 0x20, ALT_H = 0x23, ALT_X = 0x2D;
}  // namespace scan

struct Schedule;  // pc/schedule.h

class KeySource {
public:
    virtual ~KeySource() = default;
    // Appends whatever keys the host has for the machine; never blocks.
    virtual void poll(class Keyboard& keyboard) = 0;
    virtual int wait_fd() const { return -1; }
    // When the source will have a key without new input (a lone Esc once its wait is
    // over), so the machine does not sleep past it.
    virtual uint64_t next_event_us() const { return UINT64_MAX; }
    // The machine's schedule, handed over when the source is plugged in: a host reader reads
    // at its rates.
    virtual void follow(const Schedule& /*schedule*/) {}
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
