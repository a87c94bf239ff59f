// The keys the host acts on itself, before the machine sees them: an extended key of the PC
// (0 and its scan code) that the host takes out of what the terminal typed, such as Alt-V for
// the hex view. Every other key goes on to the keyboard buffer as it came.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace platform {

class XtermEmulation;

struct HostKey {
    uint8_t scan;
    std::function<void()> action;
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
