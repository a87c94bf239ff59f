// A terminal emulation of the host's beside the PC's console (an xterm's, for the Linux hosts
// of a board's console): while it is on, what the line sends is written to it instead of the
// console, and what it answers (a status or cursor report) is read back for the line. The
// console comes in front of it while a command of the program draws there, and goes behind
// it again after, which leaves the emulation's screen as it was.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class Emulation {
public:
    virtual ~Emulation() = default;
    // Whether it takes the line's bytes now: the user can turn it off and on while the
    // program runs, and the console is then the screen again.
    virtual bool on() const = 0;
    virtual void write(const uint8_t* bytes, size_t count) = 0;
    // Up to max bytes of what it has to answer the far end, into buffer; how many.
    virtual size_t take_reply(uint8_t* buffer, size_t max) = 0;
    virtual void console_in_front(bool in_front) = 0;
};

}  // namespace platform
