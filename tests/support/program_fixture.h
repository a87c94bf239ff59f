// A test fixture that runs the whole program on the emulated PC: start-up, the main loop
// and its commands, with the scripted line on COM2 and keys typed at given times.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/machine_fixture.h"

namespace testing_support {

// The screen a start-up leaves behind, before any command.
inline const std::string STARTUP_SCREEN =
    "Morvex v1.0\n"
    "Serial terminal with XMODEM and YMODEM file transfers\n"
    "\n"
    "Initializing Modem.....\n";

// A byte the program sent, and when.
using Timed = std::pair<uint64_t, uint8_t>;

class ProgramTest : public MachineTest {
protected:
    Outcome run_program();
    // What the program sent on COM2 from at_us on.
    std::vector<Timed> sent_from(uint64_t at_us) const;
};

}  // namespace testing_support
