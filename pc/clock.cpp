/*
 * A virtual wait marks every descriptor ready, tests the stops, and only then lets time pass.
 */
#include "pc/clock.h"

namespace platform {

void VirtualClock::wait_until(uint64_t deadline_us, std::span<WaitFd> fds) {
    for (WaitFd& w : fds) w.revents = w.events;
    if (stop_when_ && stop_when_()) throw MachineHalt{"stop condition met"};
    // NEVER_US is the largest value, so an endless wait also ends at a set stop time, not as idle.
    if (stop_at_us_ != NEVER_US && deadline_us >= stop_at_us_) {
        pass_until(stop_at_us_, {});
        throw MachineHalt{"stop time reached"};
    }
    if (deadline_us == NEVER_US) throw MachineHalt{"idle: nothing more will ever happen"};
    pass_until(deadline_us, fds);
}

}  // namespace platform
