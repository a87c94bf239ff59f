// A test fixture: the program's machine on a virtual clock, a scripted line on COM2 (the
// default port of a new settings file), and a scratch directory as the DOS current directory.
// Each test runs in a process of its own (ctest), so the design's module state starts
// fresh every time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "main/program_machine.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/schedule.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_line.h"

namespace testing_support {

constexpr uint64_t MS = 1000;
constexpr uint64_t SEC = 1'000'000;

// How a piece of the program ended on the machine.
struct Outcome {
    enum Kind { RETURNED, EXITED, HALTED } kind;
    int status = 0;       // with EXITED
    std::string why;      // with HALTED
};

class MachineTest : public ::testing::Test {
protected:
    // The virtual clock's rules unless a test runs others (the host's, say).
    explicit MachineTest(const platform::Schedule& platform_schedule = platform::VIRTUAL_SCHEDULE);

    // Runs body on the machine until it returns, the program exits, or the machine halts
    // (a stop time, a stop condition, or nothing left that could ever happen).
    Outcome run(const std::function<void()>& body);
    uint64_t now() const { return clock.now_us(); }
    // Lets the program's machine run (through a platform call that only looks) until COM2's
    // line has handed over everything queued and the UART holds no received byte.
    void settle();
    std::string screen_row(int y) const { return machine.console().row_text(y); }
    std::string screen_text() const;  // all rows, each ended by "\n", trailing empty rows cut
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string read_file(const std::string& name) const;
    void write_file(const std::string& name, const std::string& bytes) const;

    ScratchDir scratch{"test"};
    const std::string dir = scratch.path();
    platform::VirtualClock clock;
    platform::ProgramMachine program_machine;
    platform::Machine& machine = program_machine.machine();
    platform::Dos& dos = program_machine.dos();
    TestLine line;
};

}  // namespace testing_support
