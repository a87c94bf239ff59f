// The wall clock for real-peer tests and benchmarks, with a stop: the machine halts
// (MachineHalt) at its first wait once the stop time has come, and no wait sleeps past it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "host/host_clock.h"

namespace testing_support {

class StoppingHostClock : public platform::HostClock {
public:
    void stop_at(uint64_t time_us) { stop_at_us_ = time_us; }
    void wait_until(uint64_t deadline_us, std::span<platform::WaitFd> fds) override {
        if (stop_at_us_ != platform::NEVER_US) {
            if (now_us() >= stop_at_us_) throw platform::MachineHalt{"stop time reached"};
            deadline_us = std::min(deadline_us, stop_at_us_);
        }
        HostClock::wait_until(deadline_us, fds);
    }

private:
    uint64_t stop_at_us_ = platform::NEVER_US;
};

}  // namespace testing_support
