/*
 * Keeps the newest bytes of a stream in a ring and draws them as hex rows. append places a byte by
 * its offset in the whole stream, modulo the ring's size, and rows works back from the same
 * running total to find it again. row formats a single line and uses no state of the object.
 */
#include "host/hex_dump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

// Only the last kept_.size() bytes can show: they are copied in at most two runs.
void HexDump::append(const uint8_t* bytes, size_t n) {
    size_t skip = n > kept_.size() ? n - kept_.size() : 0;
    for (size_t done = skip; done < n;) {
        // With 512 bytes kept and total_ at 510, five new bytes go as two at 510 and three at 0.
        size_t at = static_cast<size_t>((total_ + done) % kept_.size());
        size_t run = std::min(n - done, kept_.size() - at);
        std::memcpy(kept_.data() + at, bytes + done, run);
        done += run;
    }
    total_ += n;
}

std::string HexDump::row(uint64_t offset, const uint8_t* bytes, size_t n) {
    char text[96];
    int at = std::snprintf(text, sizeof text, "%08llx ", static_cast<unsigned long long>(offset));
    // Places past n are padded, so that a short last row's text column lines up.
    for (size_t i = 0; i < ROW_BYTES; ++i) {
        const char* gap = i == ROW_BYTES / 2 ? "  " : " ";
        if (i < n)
            at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%s%02x", gap, bytes[i]);
        else
            at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%s  ", gap);
    }
    std::string line(text, static_cast<size_t>(at));
    line += "  |";
    for (size_t i = 0; i < n; ++i) line += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
    return line + "|";
}

void HexDump::rows(int count, std::vector<std::string>& out) const {
    out.clear();
    if (count <= 0) return;
    out.push_back("Hex view: " + std::to_string(total_) + " bytes from the line (Alt-V: back to the terminal)");
    uint64_t last_rows = (total_ + ROW_BYTES - 1) / ROW_BYTES;
    // The title takes one of count. With total_ 520 and count 25, rows 9 to 32 are drawn, the last
    // of 8 bytes.
    uint64_t shown = std::min<uint64_t>({last_rows, static_cast<uint64_t>(count - 1), KEPT_ROWS - 1});
    for (uint64_t r = last_rows - shown; r < last_rows; ++r) {
        uint64_t start = r * ROW_BYTES;
        std::array<uint8_t, ROW_BYTES> bytes{};
        size_t n = static_cast<size_t>(std::min<uint64_t>(ROW_BYTES, total_ - start));
        for (size_t i = 0; i < n; ++i) bytes[i] = kept_[(start + i) % kept_.size()];
        out.push_back(row(start, bytes.data(), n));
    }
}

}  // namespace platform
