#include "main/program_machine.h"

#include "app/commands.h"
#include "serial/com.h"

namespace platform {

namespace {

// A ring of RX_RING_SIZE bytes drains in fewer polls than this; a program that leaves bytes
// in it (a menu waiting for a key) still gets to sleep.
constexpr int BUSY_IDLE_POLLS = 10'000;
static_assert(RX_RING_SIZE < BUSY_IDLE_POLLS);
// While the ring holds bytes the program takes one a poll, and the UART refills the ring a
// FIFO at a time whatever the rate of polls.
constexpr int BUSY_SERVICE_EVERY = uart::FIFO_SIZE;

bool ring_holds_bytes() { return com_ready() != 0; }

}  // namespace

Schedule program_schedule(const Schedule& platform_schedule) {
    Schedule schedule = platform_schedule;
    schedule.busy = Schedule::BusyRule{ring_holds_bytes, BUSY_SERVICE_EVERY, BUSY_IDLE_POLLS};
    return schedule;
}

ProgramMachine::ProgramMachine(Clock& clock, const Schedule& platform_schedule)
    : machine_(clock, program_schedule(platform_schedule)) {}

}  // namespace platform
