#include "bench/pacing_relay.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace bench {

namespace {

constexpr long TICK_NS = 1'000'000;
// A line idle for a while has no credit: at most this many characters go in one tick
// beyond the rate (a 16550's FIFO), or one tick's worth where a tick carries more.
constexpr double BURST = 16;

// One direction: the bytes read from one master and not yet written to the other, and the
// characters the line may still carry now.
struct Direction {
    int from, to;
    std::vector<char> pending;
    double credit = 0;

    void tick(double per_tick) {
        credit = std::min(credit + per_tick, std::max(BURST, per_tick));
        if (pending.empty() && credit >= 1) {
            pending.resize(static_cast<size_t>(credit));
            ssize_t n = ::read(from, pending.data(), pending.size());  // EIO while nobody has the slave
            pending.resize(n > 0 ? static_cast<size_t>(n) : 0);
            credit -= static_cast<double>(pending.size());
        }
        if (pending.empty()) return;
        ssize_t n = ::write(to, pending.data(), pending.size());
        if (n > 0) pending.erase(pending.begin(), pending.begin() + n);
    }
};

}  // namespace

PacingRelay::PacingRelay(int bits_per_second)
    : bytes_per_second_(bits_per_second / 10.0), thread_([this] { run(); }) {}

PacingRelay::~PacingRelay() {
    done_ = true;
    thread_.join();
}

void PacingRelay::run() {
    Direction there{a_.master(), b_.master(), {}, 0}, back{b_.master(), a_.master(), {}, 0};
    double per_tick = bytes_per_second_ * static_cast<double>(TICK_NS) / 1e9;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    while (!done_) {
        there.tick(per_tick);
        back.tick(per_tick);
        next.tv_nsec += TICK_NS;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
}

}  // namespace bench
