// The pace of the keys the main loop sends.
#include "app/pace.h"

#include "app/config.h"
#include "pc/pc.h"

namespace {

constexpr int CR = 13;

int64_t key_next_ms = 0;

}  // namespace

int64_t pace_next_ms(int byte, int64_t at_ms, int32_t char_ms, int32_t line_ms) {
    return at_ms + (byte == CR ? line_ms : char_ms);
}

int16_t pace_key_ready() {
    if (!host_options.pace.set) return 1;
    return static_cast<int16_t>(clock_reached_ms(key_next_ms));
}

void pace_key_sent(int key) {
    if (!host_options.pace.set) return;
    key_next_ms = pace_next_ms(key, clock_ms(), host_options.pace.char_ms, host_options.pace.line_ms);
}
