// One file transfer between two copies of Morvex's transfer code, each in a process of its
// own on a virtual clock, joined by a lockstep link (tests/support/lockstep_link.h), with
// a noisy line on the receiver's side if the caller wants one. Each side opens COM2 as the
// program leaves it (8N1, XON/XOFF on), transfers, and reports how it ended.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/noisy_line.h"

namespace testing_support {

struct PairTransfer {
    int16_t protocol;
    std::string bytes;          // the file the sender sends, SEND.DAT
    Noise noise;                // on the line at the receiver's side, both ways
    uint64_t seed = 1;
    uint64_t limit_us = 4 * 3600 * 1'000'000ull;  // a side still at it by then has hung
};

struct SideOutcome {
    int16_t result = -1;        // what the transfer returned; -1 when it never did
    bool hung = false;          // still running at the limit
    bool port_restored = false; // 8N1 and XON/XOFF on again afterwards
    uint64_t took_us = 0;       // on its own clock
    uint32_t errors = 0;        // XS_ERROR events
    char last_error[40] = {};
};

struct PairOutcome {
    SideOutcome sender, receiver;
    std::string received;       // the file the receiver made ("" when none)
    NoiseCount to_receiver, from_receiver;
};

PairOutcome run_pair(const PairTransfer& transfer);

// Whether got is sent as a protocol delivers it: the same bytes, and for XMODEM the
// padding up to its last block (SUB bytes, less than a block's worth).
bool delivered_whole(const std::string& sent, const std::string& got, int16_t protocol);

}  // namespace testing_support
