// Two emulated PCs in two processes, each on a virtual clock of its own, joined by a serial
// line that keeps the two clocks together. The design's modules hold their state for the
// whole process, so two copies of the program need two processes; this is the clock and
// the line of one of them, over its end of a socketpair.
//
// Time goes in quanta. Each side runs its machine to the end of the quantum, then both
// exchange, at a barrier, the bytes they sent in it and when they next have something to
// do. A byte sent at t arrives at t + one quantum: the line's delay, which is what lets
// each side run a quantum without waiting for the other. When no byte is on its way and
// neither side holds one, both jump to the quantum of the earlier of their next events,
// so silences and time-outs cost no more than a few barriers. What a side sends goes out
// one character time after the other, at the speed its UART is set to, as from a transmit
// buffer: the program hands bytes over at once (up to a few seconds' worth ahead), so a
// sender that streams is not held in the driver's wait for each byte.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "pc/clock.h"
#include "pc/line.h"

namespace testing_support {

class LockstepLink : public platform::VirtualClock, public platform::SerialLine {
public:
    static constexpr uint64_t QUANTUM_US = 1000;
    static constexpr uint64_t BACKLOG_US = 5'000'000;  // bytes handed over ahead of the line

    explicit LockstepLink(int fd);  // takes one end of a connected socketpair
    ~LockstepLink() override;       // leaves, if not done yet
    LockstepLink(const LockstepLink&) = delete;
    LockstepLink& operator=(const LockstepLink&) = delete;

    // This side is done: what it sent last goes, and the other side runs on alone.
    void leave();

    // The line.
    int receive(uint64_t now_us) override;
    bool can_send(uint64_t now_us) override { return next_send_us_ < now_us + BACKLOG_US; }
    void send(uint8_t byte, uint64_t now_us) override;
    void set_params(const platform::LineParams& params, uint64_t now_us) override;
    platform::ModemStatus status(uint64_t) override { return {true, true, false, true}; }
    uint64_t next_event_us(uint64_t now_us) override;

    uint64_t barriers() const { return barriers_; }

private:
    struct Timed {
        uint64_t at_us;
        uint8_t byte;
    };
    // The clock: time passes a barrier at a time, until bytes come or the deadline is reached.
    void pass_until(uint64_t deadline_us, std::span<platform::WaitFd> fds) override;
    // One barrier: this side's bytes and next event out, the other's in; true when bytes came.
    bool exchange(uint64_t next_us);

    int fd_;
    bool alone_ = false;  // the other side has left
    uint64_t barrier_us_ = QUANTUM_US;
    uint64_t char_time_us_ = 87;  // 115200 bits a second, ten bits a character
    uint64_t next_send_us_ = 0;   // when the line is free for the next byte
    std::vector<Timed> outbox_;  // sent since the last barrier
    std::deque<Timed> inbox_;    // on its way here, or arrived and not yet taken
    uint64_t barriers_ = 0;
};

}  // namespace testing_support
