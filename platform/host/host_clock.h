// The wall clock, for a machine that runs for real: waits sleep in ppoll() on the host
// descriptors the machine names, so an idle program costs no CPU.
#pragma once

#include <chrono>

#include "platform/clock.h"

namespace platform {

class HostClock : public Clock {
public:
    HostClock() : start_(std::chrono::steady_clock::now()) {}
    uint64_t now_us() const override;
    void wait_until(uint64_t deadline_us, std::span<const WaitFd> fds) override;
    bool is_real() const override { return true; }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace platform
