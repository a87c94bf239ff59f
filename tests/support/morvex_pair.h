// One file transfer between two copies of Morvex's transfer code, each in a process of its
// own on a virtual clock, joined by a lockstep link (tests/support/lockstep_link.h), with
// a noisy line on the receiver's side if the caller wants one. Each side opens COM2 as the
// program's start-up leaves it (8N1, the CTS, XON, RTS and XOFF switches on), transfers,
// and reports how it ended.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pc/clock.h"
#include "tests/support/noisy_line.h"

namespace testing_support {

struct PairTransfer {
    int16_t protocol;
    std::string bytes;          // the file the sender sends, SEND.DAT
    Noise noise;                // on the line at the receiver's side, both ways
    uint64_t seed = 1;
    uint64_t limit_us = 4 * 3600 * 1'000'000ull;  // a side still at it then is stopped
};

// A reason line as a report carries it through a pipe: at most 60 characters, printable
// ASCII, any other byte a '?'.
using ReasonLine = std::array<char, 61>;
ReasonLine reason_line(const char* text);

struct SideOutcome {
    int16_t result = -1;        // what the transfer returned; -1 when it never did
    bool stopped = false;       // still running at the limit
    uint64_t quiet_us = 0;      // from its last event to its end, or to the limit
    bool port_restored = false; // 8N1 and XON/XOFF on again afterwards
    uint64_t took_us = 0;       // on its own clock
    uint32_t errors = 0;        // XS_ERROR events
    uint32_t completed = 0;     // files reported "Transfer Successfully Completed"
    char last_error[40] = {};
    // Why it failed, in its own words: a receiver's xfer_failure, or else the text of its last
    // event when that was an error or a note; empty when it said nothing.
    ReasonLine reason = {};
};

struct PairOutcome {
    SideOutcome sender, receiver;
    std::string received;       // the file the receiver made ("" when none)
    NoiseCount to_receiver, from_receiver;
};

PairOutcome run_pair(const PairTransfer& transfer);

constexpr const char* SENT_NAME = "SEND.DAT";    // what a side sends, in its directory
constexpr const char* XMODEM_NAME = "RECV.DAT";  // what an XMODEM receiver makes of it

// One side's transfer on COM2 of the current machine, whose clock is given: the port opened
// as start-up leaves it, SENT_NAME sent, or a file received (XMODEM_NAME, or the name a
// batch gives) into the machine's directory; the port closed after.
SideOutcome run_transfer(bool sending, int16_t protocol, const platform::Clock& clock);
// The file a receiver made in dir, or "".
std::string received_file(const std::string& dir, int16_t protocol);

// The progress callback both sides use: it counts errors and completed files into side,
// keeps the last error's text and the last event's reason, and never aborts.
void count_events_into(SideOutcome& side);
int16_t count_events(int16_t event, int64_t value, const char* text);

// Whether got is sent as a protocol delivers it: the same bytes, and for XMODEM the
// padding up to its last block (SUB bytes, less than a block's worth).
bool delivered_whole(const std::string& sent, const std::string& got, int16_t protocol);

// The longest a transfer goes without an event while it is still within its time-outs: a
// receiver's ten silent tries for a first block, each with a rest dropped for up to ten
// seconds. A side stopped at the limit after a longer quiet has hung.
constexpr uint64_t LONGEST_QUIET_US = 10 * 21'000'000ull;
inline bool hung(const SideOutcome& side) { return side.stopped && side.quiet_us > LONGEST_QUIET_US; }

}  // namespace testing_support
