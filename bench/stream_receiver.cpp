/*
 * Receives one streamed file and compares it with the expected content instead of storing it.
 * receive() comes first, then finish_batch() takes over where the data ended. Both get frames from
 * block(), which draws bytes from next() and its buffer.
 */
#include "bench/stream_receiver.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "xfer/xfer.h"

namespace bench {

namespace {
constexpr int BLOCK_WAIT_MS = 10'000, BYTE_WAIT_MS = 1'000, END_WAIT_MS = 1'000;
}

std::optional<double> StreamReceiver::receive() {
    auto start = std::chrono::steady_clock::now();
    put(ASK_STREAM);
    // Block 0 is the file's header; its contents are not looked at.
    if (!block(BLOCK_WAIT_MS) || number_ != 0) return std::nullopt;
    put(ASK_STREAM);
    size_t got = 0;
    while (got < content_.size()) {
        if (!block(BLOCK_WAIT_MS)) return std::nullopt;
        // Leaves out the last block's padding: of 1500 bytes, a second block of 1024 supplies 476.
        size_t take = std::min(data_.size(), content_.size() - got);
        if (std::memcmp(data_.data(), content_.data() + got, take) != 0) return std::nullopt;
        got += take;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void StreamReceiver::finish_batch() {
    if (next(END_WAIT_MS) != EOT) return;
    put(ACK);
    put(ASK_STREAM);
    if (block(END_WAIT_MS)) put(ACK);
}

void StreamReceiver::put(uint8_t byte) {
    // A full line is tried again for about a second (100 waits of 10 ms), then the byte is
    // dropped.
    for (int tries = 0; tries < 100; ++tries) {
        ssize_t n = ::write(fd_, &byte, 1);
        if (n == 1 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
}

int StreamReceiver::next(int limit_ms) {
    // The limit matters only when the buffer is empty.
    if (pos_ == len_) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        for (;;) {
            ssize_t n = ::read(fd_, in_.data(), in_.size());
            if (n > 0) {
                pos_ = 0;
                len_ = static_cast<size_t>(n);
                break;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) return -1;
            // Rounded down here, so the poll below gets one millisecond more.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return -1;
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        }
    }
    return in_[pos_++];
}

bool StreamReceiver::block(int limit_ms) {
    int lead = next(limit_ms);
    size_t size = lead == SOH ? 128 : lead == STX ? 1024 : 0;
    // Covers an EOT and a timeout as well as a stray byte.
    if (size == 0) return false;
    int number = next(BYTE_WAIT_MS), complement = next(BYTE_WAIT_MS);
    // Block 1 comes with 254. A complement that timed out is -1, and the sum then cannot reach
    // 255.
    if (number < 0 || number + complement != 255) return false;
    number_ = number;
    data_.resize(size);
    for (uint8_t& b : data_) {
        int c = next(BYTE_WAIT_MS);
        if (c < 0) return false;
        b = static_cast<uint8_t>(c);
    }
    int high = next(BYTE_WAIT_MS), low = next(BYTE_WAIT_MS);
    return high >= 0 && low >= 0 && xfer_crc16(data_.data(), size) == ((high << 8) | low);
}

}  // namespace bench
