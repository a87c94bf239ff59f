// The smallest YMODEM-G receiver, the peer of every streaming sender in the benchmarks: it
// asks with G, takes each block with a good CRC whose data is the expected file's next, and
// ends the batch if the sender lets it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class StreamReceiver {
public:
    // fd: the receiving end of the line, opened without blocking.
    StreamReceiver(int fd, const std::string& content) : fd_(fd), content_(content) {}

    // Seconds from its first G until the whole file was read; nothing on a fault or after
    // ten seconds without a block.
    std::optional<double> receive();
    // Takes the EOT and the empty header that ends the batch, waiting a second for each.
    void finish_batch();

private:
    void put(uint8_t byte);
    int next(int limit_ms);  // the next byte within the limit, or -1
    bool block(int limit_ms);

    int fd_;
    const std::string& content_;
    std::vector<uint8_t> data_;
    int number_ = -1;
    std::array<uint8_t, 65536> in_{};
    size_t pos_ = 0, len_ = 0;
};

}  // namespace bench
