// Reading one block from the line into xfer_buffer and judging it. Nothing is sent and
// nothing is discarded here: on a failure the rest of a broken block stays in the ring for
// the next read, and the receiver decides what to answer.
#include "xfer/xfer.h"

namespace {
constexpr int16_t BYTE_WAIT_S = 1;
}  // namespace

int16_t xfer_get_block(int expected, int use_crc, int repeat) {
    size_t length = 0;
    switch (xfer_timed_getc(XFER_FIRST_BYTE_SECONDS)) {
    case SOH: length = 128; break;
    case STX: length = XFER_BLOCK_SIZE; break;
    case EOT: return BLK_EOT;
    case CAN: return xfer_timed_getc(BYTE_WAIT_S) == CAN ? BLK_CANCEL : BLK_SHORT;
    default: return BLK_SHORT;  // nothing in time, or a byte that starts no block
    }

    int16_t number = xfer_timed_getc(BYTE_WAIT_S);
    if (number < 0) return BLK_SHORT;
    bool repeated = number != expected && number == repeat;  // number is never negative here
    if (number != expected && !repeated) return BLK_BAD_NUMBER;
    int16_t complement = xfer_timed_getc(BYTE_WAIT_S);
    if (complement < 0) return BLK_SHORT;
    if (complement != ((255 - number) & 0xFF)) return BLK_BAD_NUMBER;

    if (!xfer_timed_read(xfer_buffer.data(), length, BYTE_WAIT_S)) return BLK_SHORT;

    if (use_crc) {
        int16_t high = xfer_timed_getc(BYTE_WAIT_S);
        if (high < 0) return BLK_SHORT;
        int16_t low = xfer_timed_getc(BYTE_WAIT_S);
        if (low < 0) return BLK_SHORT;
        if (((high << 8) | low) != xfer_crc16(xfer_buffer.data(), length)) return BLK_BAD_CHECK;
    } else {
        int16_t sum = xfer_timed_getc(BYTE_WAIT_S);
        if (sum < 0) return BLK_SHORT;
        if (sum != xfer_checksum(xfer_buffer.data(), length)) return BLK_BAD_CHECK;
    }
    if (repeated) return BLK_REPEAT;
    return length == 128 ? BLK_128 : BLK_1K;
}
