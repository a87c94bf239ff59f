/*
 * Passes bytes between a UART and another line, damaging them on the way at seeded random. Both
 * receive and send put each byte through strike, which decides its fate and counts it for that
 * direction. The directions share one random sequence and one carrier, so a carrier drop caused by
 * either silences both until carrier_back_us_.
 */
#include "tests/support/noisy_line.h"

#include <algorithm>

#include "pc/clock.h"

namespace testing_support {

// The four shares add up to the rate: 0.01 gives 0.005 flips, 0.002 drops, and 0.0015 each of
// duplicates and bursts.
Noise Noise::per_byte(double rate) {
    Noise n;
    n.flip = rate * 0.5;
    n.drop = rate * 0.2;
    n.duplicate = rate * 0.15;
    n.burst = rate * 0.15;
    n.carrier_drop = rate / 1000;
    return n;
}

NoisyLine::NoisyLine(platform::SerialLine& far_end, const Noise& noise, uint64_t seed)
    : far_(far_end), noise_(noise), random_(seed) {}

void NoisyLine::add_burst(std::deque<uint8_t>& to) {
    // The max keeps the modulus at 1 or more, so a burst_max of 0 still gives one byte.
    int length = 1 + static_cast<int>(random_() % static_cast<uint64_t>(std::max(1, noise_.burst_max)));
    for (int i = 0; i < length; ++i) to.push_back(static_cast<uint8_t>(random_()));
}

bool NoisyLine::strike(uint8_t& byte, uint64_t now_us, NoiseCount& count, std::deque<uint8_t>& before,
                       std::deque<uint8_t>& after) {
    ++count.bytes;
    if (now_us < carrier_back_us_) {
        ++count.lost;
        return false;
    }
    if (chance_(random_) < noise_.carrier_drop) {
        ++count.carrier_drops;
        ++count.lost;
        carrier_back_us_ = now_us + noise_.carrier_off_us;
        return false;
    }
    // One draw picks at most one hit by walking the rates as adjoining slices. With the rates of
    // per_byte(0.01), u = 0.006 passes the flips, leaves 0.001, and falls within the 0.002 of the
    // drops.
    double u = chance_(random_);
    Hit hit = Hit::NONE;
    for (auto [kind, rate] : {std::pair{Hit::FLIP, noise_.flip}, std::pair{Hit::DROP, noise_.drop},
                              std::pair{Hit::DUPLICATE, noise_.duplicate}, std::pair{Hit::BURST, noise_.burst}}) {
        if (u < rate) {
            hit = kind;
            break;
        }
        u -= rate;
    }
    switch (hit) {
    case Hit::NONE: break;
    case Hit::FLIP:
        ++count.flips;
        byte = static_cast<uint8_t>(byte ^ (1u << (random_() % 8)));
        break;
    case Hit::DROP: ++count.drops; return false;
    case Hit::DUPLICATE:
        ++count.duplicates;
        after.push_back(byte);
        break;
    case Hit::BURST:
        ++count.bursts;
        add_burst(before);
        break;
    }
    return true;
}

int NoisyLine::receive(uint64_t now_us) {
    // A lost byte sends the loop straight on to the far end's next one. A struck byte's extras are
    // all handed out, one a call, before the far end is asked again, which keeps the order.
    while (to_uart_extra_.empty()) {
        int got = far_.receive(now_us);
        if (got < 0) return -1;
        auto byte = static_cast<uint8_t>(got);
        std::deque<uint8_t> before, after;
        if (!strike(byte, now_us, to_uart_, before, after)) continue;
        to_uart_extra_ = std::move(before);
        to_uart_extra_.push_back(byte);
        to_uart_extra_.insert(to_uart_extra_.end(), after.begin(), after.end());
    }
    uint8_t b = to_uart_extra_.front();
    to_uart_extra_.pop_front();
    return b;
}

void NoisyLine::send(uint8_t byte, uint64_t now_us) {
    std::deque<uint8_t> before, after;
    if (!strike(byte, now_us, from_uart_, before, after)) return;
    for (uint8_t b : before) far_.send(b, now_us);
    far_.send(byte, now_us);
    for (uint8_t b : after) far_.send(b, now_us);
}

platform::ModemStatus NoisyLine::status(uint64_t now_us) {
    platform::ModemStatus s = far_.status(now_us);
    if (now_us < carrier_back_us_) s.dcd = false;
    return s;
}

uint64_t NoisyLine::next_event_us(uint64_t now_us) {
    uint64_t next = far_.next_event_us(now_us);
    // The carrier's return changes status, so it counts as an event even when the far end has
    // nothing due sooner.
    if (carrier_back_us_ > now_us) next = std::min(next, carrier_back_us_);
    return next;
}

}  // namespace testing_support
