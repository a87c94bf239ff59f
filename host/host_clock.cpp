/*
 * Measures microseconds from the clock's construction and sleeps until a deadline or a ready
 * descriptor.
 */
#include "host/host_clock.h"

namespace platform {

uint64_t HostClock::now_us() const {
    auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

void HostClock::wait_until(uint64_t deadline_us, std::span<WaitFd> fds) {
    for (WaitFd& w : fds) w.revents = 0;
    uint64_t now = now_us();
    if (deadline_us <= now && fds.empty()) return;
    // A deadline already past gives a zero timeout, so the descriptors are still looked at once.
    uint64_t wait = deadline_us > now ? deadline_us - now : 0;
    polled_.assign(wake_fds_.begin(), wake_fds_.end());
    for (const WaitFd& w : fds) polled_.push_back(pollfd{w.fd, w.events, 0});
    // 1,500,000 microseconds become 1 second and 500,000,000 nanoseconds.
    timespec timeout{static_cast<time_t>(wait / 1'000'000), static_cast<long>(wait % 1'000'000 * 1000)};
    // EINTR is a wake-up like any other: the machine looks again at what changed.
    if (::ppoll(polled_.data(), polled_.size(), deadline_us == NEVER_US ? nullptr : &timeout, nullptr) <= 0) return;
    // The host's descriptors fill the first slots of polled_, the caller's the slots after them.
    for (size_t i = 0; i < wake_fds_.size(); ++i)
        if (polled_[i].revents && wake_ready_[i]) wake_ready_[i]();
    for (size_t i = 0; i < fds.size(); ++i) fds[i].revents = polled_[wake_fds_.size() + i].revents;
}

}  // namespace platform
