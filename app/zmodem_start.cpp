// ZMODEM auto-start: the start sequences told apart from text on the line, held back while
// they may still be one, and the transfer they ask for.
#include "app/zmodem_start.h"

#include <array>
#include <cstring>

#include "app/commands.h"
#include "app/config.h"
#include "pc/pc.h"
#include "serial/com.h"

namespace {

constexpr uint8_t ZDLE = 0x18;
// "**" ZDLE "B0" and then the frame type's second digit: 0 for ZRQINIT, 1 for ZRINIT.
constexpr uint8_t START[ZSTART_LENGTH - 1] = {'*', '*', ZDLE, 'B', '0'};
// How long held bytes wait for the next one beyond a few character times: a far end's write
// may reach us in pieces.
constexpr int64_t HOLD_US = 50'000;
constexpr int64_t HOLD_CHARACTERS = 4;

std::array<uint8_t, ZSTART_LENGTH> held;
size_t held_count = 0;

bool fits(size_t at, uint8_t c) { return at < ZSTART_LENGTH - 1 ? c == START[at] : c == '0' || c == '1'; }

bool is_start_prefix(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!fits(i, bytes[i])) return false;
    return true;
}

void release_first(uint8_t* out, size_t& shown) {
    out[shown++] = held[0];
    std::memmove(held.data(), held.data() + 1, --held_count);
}

int16_t step(uint8_t c, uint8_t* out, size_t& shown) {
    while (held_count > 0 && !fits(held_count, c)) {
        // The first held byte is text; the ones after it may still begin a start ("***").
        release_first(out, shown);
        while (held_count > 0 && !is_start_prefix(held.data(), held_count)) release_first(out, shown);
    }
    if (!fits(held_count, c)) {
        out[shown++] = c;
        return ZSTART_NONE;
    }
    held[held_count++] = c;
    if (held_count < ZSTART_LENGTH) return ZSTART_NONE;
    held_count = 0;
    return c == '0' ? ZSTART_DOWNLOAD : ZSTART_UPLOAD;
}

// Whether the held bytes, with what already waits in the ring behind them, may still be a start.
bool held_may_start() {
    std::array<uint8_t, ZSTART_LENGTH> ahead;
    std::memcpy(ahead.data(), held.data(), held_count);
    size_t length = held_count;
    uint16_t waiting = com_rx_count();
    for (uint16_t i = 0; length < ZSTART_LENGTH && i < waiting; ++i) ahead[length++] = static_cast<uint8_t>(com_peek(i));
    return is_start_prefix(ahead.data(), length);
}

// Whether the line's next byte comes soon after the run: false at once when a key waits, as the
// main loop would go on to it.
bool byte_follows() {
    int32_t baud = com_get_baud();
    int64_t character_us = baud > 0 ? 10'000'000 / baud : 0;
    int64_t until = clock_us() + HOLD_US + HOLD_CHARACTERS * character_us;
    while (!com_ready())
        if (kbd_hit() || clock_reached_us(until)) return false;
    return true;
}

}  // namespace

zstart_seen zstart_scan(const uint8_t* bytes, size_t count, uint8_t* out) {
    zstart_seen seen{0, ZSTART_NONE};
    for (size_t i = 0; i < count && seen.start == ZSTART_NONE;) {
        // With nothing held, what comes before the next '*' can begin no start: one run.
        if (held_count == 0) {
            const auto* star = static_cast<const uint8_t*>(std::memchr(bytes + i, START[0], count - i));
            size_t plain = star ? static_cast<size_t>(star - (bytes + i)) : count - i;
            std::memcpy(out + seen.shown, bytes + i, plain);
            seen.shown += plain;
            i += plain;
            if (i == count) break;
        }
        seen.start = step(bytes[i++], out, seen.shown);
    }
    return seen;
}

size_t zstart_release(uint8_t* out) {
    size_t count = held_count;
    std::memcpy(out, held.data(), count);
    held_count = 0;
    return count;
}

zstart_seen zstart_watch(const uint8_t* bytes, size_t count, uint8_t* out) {
    if (host_options.no_zmodem_autostart) {
        std::memcpy(out, bytes, count);
        return {count, ZSTART_NONE};
    }
    zstart_seen seen = zstart_scan(bytes, count, out);
    if (seen.start != ZSTART_NONE || held_count == 0) return seen;
    // What waits already tells most text apart at once, and the run is shown whole.
    if (com_ready())
        while (held_count > 0 && !held_may_start()) release_first(out, seen.shown);
    else if (!byte_follows())
        seen.shown += zstart_release(out + seen.shown);
    return seen;
}

void zstart_run(int16_t start) {
    if (start == ZSTART_NONE) return;
    run_command(start == ZSTART_DOWNLOAD ? zmodem_download : zmodem_upload);
}
