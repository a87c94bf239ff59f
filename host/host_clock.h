// The wall clock, for a machine that runs for real: waits sleep in ppoll() on the host
// descriptors the machine names, so an idle program costs no CPU.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "pc/clock.h"

namespace platform {

class HostClock : public Clock {
public:
    HostClock() : start_(std::chrono::steady_clock::now()) {}
    uint64_t now_us() const override;
    void wait_until(uint64_t deadline_us, std::span<WaitFd> fds) override;
    // A descriptor of the host's own (signals) that ends every wait when it is readable,
    // and what to tell when it does.
    void also_wake_on(int fd, std::function<void()> ready) {
        wake_fds_.push_back(pollfd{fd, POLLIN, 0});
        wake_ready_.push_back(std::move(ready));
    }

private:
    std::chrono::steady_clock::time_point start_;
    std::vector<pollfd> wake_fds_;
    std::vector<std::function<void()>> wake_ready_;
    std::vector<pollfd> polled_;  // kept between waits so a wait allocates nothing
};

}  // namespace platform
