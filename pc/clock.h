// The machine clock: one time source for ticks, clock counts, delays, character times
// and every time-out. The host reads the wall clock; tests run a virtual one that jumps
// to the next thing that will happen.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

namespace platform {

// A host descriptor the machine waits on, with poll() events, and what the wait found.
struct WaitFd {
    int fd;
    short events;
    short revents = 0;
};
constexpr short WAIT_READABLE = 0x001;  // poll()'s POLLIN, without the host's header

constexpr uint64_t NEVER_US = UINT64_MAX;

// The PC's timer counts 18.2 times a second.
constexpr uint64_t ticks_at(uint64_t now_us) { return now_us * 182 / 10'000'000; }
// The first moment at which the tick count is tick.
constexpr uint64_t tick_start_us(uint64_t tick) { return (tick * 10'000'000 + 181) / 182; }
// The first moment at which the tick count exceeds ticks_at(now_us).
constexpr uint64_t next_tick_us(uint64_t now_us) { return tick_start_us(ticks_at(now_us) + 1); }

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t now_us() const = 0;
    // Waits until deadline_us, or less when one of fds is ready; sets each one's revents.
    virtual void wait_until(uint64_t deadline_us, std::span<WaitFd> fds) = 0;
};

// Thrown through the program when its clock cannot go on: a test's stop, or a virtual
// clock with nothing left to wait for.
struct MachineHalt {
    std::string why;
};

// Time that moves only when the machine waits: a wait jumps straight to its deadline. A
// wait for nothing halts, since nothing more will ever happen; so does a wait that reaches
// a test's stop, once the clock is at its time.
class VirtualClock : public Clock {
public:
    uint64_t now_us() const override { return now_us_; }
    // It cannot look at a descriptor: each one counts as ready for what it was waited on.
    void wait_until(uint64_t deadline_us, std::span<WaitFd> fds) final;
    void advance_us(uint64_t us) { now_us_ += us; }
    // Tests: stop the program once the clock reaches a time or a condition holds.
    void stop_at(uint64_t time_us) { stop_at_us_ = time_us; }
    void stop_when(std::function<bool()> condition) { stop_when_ = std::move(condition); }

protected:
    // How time passes up to a deadline; a plain virtual clock jumps there.
    virtual void pass_until(uint64_t deadline_us, std::span<WaitFd> /*fds*/) {
        if (deadline_us > now_us_) now_us_ = deadline_us;
    }
    uint64_t now_us_ = 0;

private:
    uint64_t stop_at_us_ = NEVER_US;
    std::function<bool()> stop_when_;
};

}  // namespace platform
