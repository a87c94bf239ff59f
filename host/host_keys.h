// The keys the host acts on itself, before the machine sees them: an extended key of the PC
// (0 and its scan code) that the host takes out of what the terminal typed, such as Alt-V for
// the hex view. Every other key goes on to the keyboard buffer as it came.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "pc/keyboard.h"

namespace platform {

class XtermEmulation;
// Alt-K opens the history (and closes it): the k of a pager's "up", left alone by the
// terminals' own menus and by tmux, unlike Shift-PgUp, which most terminals keep for their
// own scrollback.
constexpr uint8_t HISTORY_KEY = scan::ALT_LETTER['K' - 'A'];

struct HostKey {
    uint8_t scan;
    std::function<void()> action;
    // A view of the host's with keys of its own: while it says it took them, every key goes
    // to it (a character, or 0 and a scan code) and none to the machine.
    std::function<bool(uint8_t code, uint8_t scan)> take_all = nullptr;
};

// Takes the host's keys out of codes, running each one's action where it is met.
void take_host_keys(std::span<const HostKey> keys, std::vector<uint8_t>& codes);

// What the emulation switch says, for the way back.
constexpr const char* XTERM_ON = "xterm emulation (Ctrl-A m: back to ANSI)";
constexpr const char* XTERM_OFF = "ANSI emulation (Alt-M: xterm)";

// Alt-M, a key the design leaves unbound: the host's xterm emulation on, or off again for the
// design's ANSI screen, said through say; switched is called after, for the lines to be told
// the terminal the user now sees and the screen to be drawn again.
HostKey emulation_switch(XtermEmulation& xterm, std::function<void(const std::string&)> say,
                         std::function<void()> switched);

}  // namespace platform
