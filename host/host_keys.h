// The keys the host acts on itself, before the machine sees them: an extended key of the PC
// (0 and its scan code) that the host takes out of what the terminal typed, such as Alt-V for
// the hex view. Every other key goes on to the keyboard buffer as it came.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace platform {

struct HostKey {
    uint8_t scan;
    std::function<void()> action;
};

// Takes the host's keys out of codes, running each one's action where it is met.
void take_host_keys(std::span<const HostKey> keys, std::vector<uint8_t>& codes);

}  // namespace platform
