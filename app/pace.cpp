// The pace of the keys the main loop sends.
#include "app/pace.h"

#include "app/config.h"
#include "pc/pc.h"

namespace {

constexpr int CR = 13;

int64_t key_next_us = 0;

}  // namespace

int64_t pace_next_us(int byte, int64_t at_us, int32_t char_ms, int32_t line_ms) {
    // Widened before the multiplication: in 32 bits a delay above 2147483 ms would overflow.
    return at_us + int64_t{byte == CR ? line_ms : char_ms} * 1000;
}

int16_t pace_key_ready() {
    if (!host_options.pace.set) return 1;
    return static_cast<int16_t>(clock_reached_us(key_next_us));
}

void pace_key_sent(int key) {
    if (!host_options.pace.set) return;
    // The clock is read after this returns, so time spent flushing does not shorten the gap before
    // the next key.
    line_flush();
    key_next_us = pace_next_us(key, clock_us(), host_options.pace.char_ms, host_options.pace.line_ms);
}
