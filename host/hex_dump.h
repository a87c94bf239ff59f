// The hex view of the line: every byte the UART takes from the line, as a dump of 16 bytes a
// row (offset, the bytes in hex, the same as ASCII with a dot for what does not print), the
// newest rows at the bottom. It keeps only the last rows a screen can show; the offsets count
// every byte since the start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/curses_screen.h"

namespace platform {

class HexDump : public Pane {
public:
    static constexpr size_t ROW_BYTES = 16;
    static constexpr size_t KEPT_ROWS = 32;  // more than a screen has

    void append(const uint8_t* bytes, size_t n);
    uint64_t total() const { return total_; }

    // A title row, then the last rows - 1 rows of the dump.
    void rows(int count, std::vector<std::string>& out) const override;
    uint64_t version() const override { return total_; }

    // One row of the dump, as hexdump -C draws it, for n (1 to 16) bytes at offset.
    static std::string row(uint64_t offset, const uint8_t* bytes, size_t n);

private:
    std::array<uint8_t, ROW_BYTES * KEPT_ROWS> kept_{};  // byte at offset o in kept_[o % size]
    uint64_t total_ = 0;
};

}  // namespace platform
