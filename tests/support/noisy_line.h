// A noisy serial line for tests and benchmarks: a Line in front of another (the far end)
// that, driven by a seed, flips bits, drops bytes, duplicates bytes, inserts bursts of
// noise and drops the carrier, at rates per byte the caller sets, in both directions. It
// knows no clock of its own: times are those the UART passes, virtual or real.
#pragma once

#include <cstdint>
#include <deque>
#include <random>

#include "pc/line.h"

namespace testing_support {

struct Noise {
    // Chances per byte, in each direction, of each kind of hit; at most one hit a byte.
    double flip = 0, drop = 0, duplicate = 0, burst = 0;
    double carrier_drop = 0;  // chance per byte that the carrier goes
    int burst_max = 8;        // a burst is 1 to this many random bytes, before the byte
    uint64_t carrier_off_us = 2'000'000;

    // One rate of hits per byte, spread as a line spreads them: half of them flipped bits,
    // a fifth dropped bytes, the rest duplicates and bursts; the carrier goes a thousand
    // times more rarely.
    static Noise per_byte(double rate);
};

// What the noise did in one direction.
struct NoiseCount {
    uint64_t bytes = 0, flips = 0, drops = 0, duplicates = 0, bursts = 0, carrier_drops = 0, lost = 0;
    // Hits that add bytes to a frame: those an 8-bit sum passes once in 256.
    uint64_t insertions() const { return duplicates + bursts; }
};

class NoisyLine : public platform::SerialLine {
public:
    NoisyLine(platform::SerialLine& far_end, const Noise& noise, uint64_t seed);

    int receive(uint64_t now_us) override;
    bool can_send(uint64_t now_us) override { return far_.can_send(now_us); }
    void send(uint8_t byte, uint64_t now_us) override;
    void set_control(bool dtr, bool rts, uint64_t now_us) override { far_.set_control(dtr, rts, now_us); }
    void set_params(const platform::LineParams& p, uint64_t now_us) override { far_.set_params(p, now_us); }
    platform::ModemStatus status(uint64_t now_us) override;
    uint64_t next_event_us(uint64_t now_us) override;
    void flush() override { far_.flush(); }
    int wait_fd(short& events) override { return far_.wait_fd(events); }
    bool status_changes_unseen() const override { return far_.status_changes_unseen(); }
    void woke(short revents, uint64_t now_us) override { far_.woke(revents, now_us); }
    void follow(const platform::Schedule& schedule) override { far_.follow(schedule); }

    const NoiseCount& to_uart() const { return to_uart_; }      // the far end's bytes
    const NoiseCount& from_uart() const { return from_uart_; }  // the program's bytes

private:
    enum class Hit { NONE, FLIP, DROP, DUPLICATE, BURST };
    // The fate of one byte: false when it is lost (dropped, or the carrier is gone), else
    // the byte as it goes on, with a burst of noise before it or its duplicate after it.
    bool strike(uint8_t& byte, uint64_t now_us, NoiseCount& count, std::deque<uint8_t>& before,
                std::deque<uint8_t>& after);
    void add_burst(std::deque<uint8_t>& to);

    platform::SerialLine& far_;
    Noise noise_;
    std::mt19937_64 random_;
    std::uniform_real_distribution<double> chance_{0.0, 1.0};
    std::deque<uint8_t> to_uart_extra_;  // a struck byte with its noise, waiting for the UART
    uint64_t carrier_back_us_ = 0;
    NoiseCount to_uart_, from_uart_;
};

}  // namespace testing_support
