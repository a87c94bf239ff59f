// The host terminal's bytes into the key decoder. The first byte says whether the terminal
// speaks UTF-8 (bit 0) and whether pastes are passed (bit 1); then come reads, each a length byte (bits 0-4: 1 to 32 bytes
// follow; bits 5-7: how long after the read before it they arrive, from at once to a
// second, around the Esc wait). The decoder must give the same keys whether a read comes
// whole or a byte at a time, every extended key as 0 and a scan code, and never hold a
// sequence past its deadline.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "host/key_decoder.h"

namespace {

using platform::KeyDecoder;

constexpr std::array<uint64_t, 8> GAPS_US = {0, 1'000, 10'000, 39'000, 40'000, 41'000, 100'000, 1'000'000};

// 0 starts an extended key, whose scan code is never 0.
void check_codes(const std::vector<uint8_t>& codes) {
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == 0 && (++i == codes.size() || codes[i] == 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    bool utf8 = data[0] & 1;
    KeyDecoder whole(utf8), bytewise(utf8);
    whole.pass_pastes(data[0] & 2);
    bytewise.pass_pastes(data[0] & 2);
    std::vector<uint8_t> from_whole, from_bytes;
    uint64_t now = 0;
    for (size_t i = 1; i < size;) {
        uint8_t head = data[i++];
        size_t n = (head & 0x1F) + 1u;
        if (n > size - i) n = size - i;
        now += GAPS_US[head >> 5];
        std::span<const uint8_t> read(data + i, n);
        i += n;
        whole.feed(read, now, from_whole);
        bytewise.expire(now, from_bytes);
        for (uint8_t b : read) bytewise.feed(std::span<const uint8_t>(&b, 1), now, from_bytes);
        if (whole.deadline_us() <= now || whole.deadline_us() != bytewise.deadline_us()) std::abort();
        if (from_whole != from_bytes) std::abort();
    }
    // Whatever is held settles once its wait is over, and nothing is held after.
    whole.expire(now + KeyDecoder::ESC_WAIT_US, from_whole);
    bytewise.expire(now + KeyDecoder::ESC_WAIT_US, from_bytes);
    if (from_whole != from_bytes || whole.deadline_us() != UINT64_MAX) std::abort();
    check_codes(from_whole);
    return 0;
}
