/*
 * Writes a stream of bytes in two directions as lines of printable text, one byte at a time. A
 * line is opened only when a byte needs one, which is when its stamp and direction mark are
 * written, and a line end or a change of direction closes it. The open line and a CR just seen are
 * remembered between calls, so a line or a CR LF may be split over several.
 */
#include "host/log_text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace platform {

namespace {

constexpr uint8_t CR = 13, LF = 10;

void append_stamp(LogStamps stamps, int64_t wall_us, uint64_t delta_us, std::string& out) {
    char text[48];
    int n = 0;
    if (stamps == LogStamps::ABSOLUTE) {
        auto seconds = static_cast<time_t>(wall_us / 1000000);
        auto ms = static_cast<int>(wall_us % 1000000 / 1000);
        std::tm local{};
        if (!localtime_r(&seconds, &local)) local = std::tm{};
        n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
    } else {
        n = std::snprintf(text, sizeof text, "+%llu.%03u ", static_cast<unsigned long long>(delta_us / 1000000),
                          static_cast<unsigned>(delta_us % 1000000 / 1000));
    }
    // snprintf returns the length it wanted, which can exceed what fitted, so the count is capped
    // at the 47 characters text can hold.
    if (n > 0) out.append(text, std::min(static_cast<size_t>(n), sizeof text - 1));
}

void append_visible(uint8_t byte, std::string& out) {
    if (byte == '\\') {
        // Doubled, so that a backslash the far end sent can't be mistaken for the start of an
        // escape written below.
        out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
        out.push_back(static_cast<char>(byte));
    } else {
        static constexpr char HEX[] = "0123456789abcdef";
        out += "\\x";
        out.push_back(HEX[byte >> 4]);
        out.push_back(HEX[byte & 15]);
    }
}

}  // namespace

LogText::LogText(LogStyle style, std::function<int64_t()> wall_us) : style_(style), wall_us_(std::move(wall_us)) {}

void LogText::start_line(LogDirection direction, uint64_t now_us, std::string& out) {
    if (style_.stamps != LogStamps::NONE) {
        // The first stamped line, or a clock that has not moved on, gives 0 rather than a wrapped
        // difference; lines begun at 1000000 and 1250000 give "+0.250 ".
        uint64_t delta_us = stamped_before_ && now_us > last_line_us_ ? now_us - last_line_us_ : 0;
        append_stamp(style_.stamps, style_.stamps == LogStamps::ABSOLUTE ? wall_us_() : 0, delta_us, out);
        stamped_before_ = true;
        last_line_us_ = now_us;
    }
    if (style_.sent) out += direction == LogDirection::RECEIVED ? "RX " : "TX ";
    open_ = true;
    direction_ = direction;
}

void LogText::end_line(std::string& out) {
    out.push_back('\n');
    open_ = false;
}

void LogText::add(LogDirection direction, const uint8_t* bytes, size_t n, uint64_t now_us, std::string& out) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t byte = bytes[i];
        if (direction != direction_) {
            if (open_) end_line(out);
            // An LF from the other side is a line end of its own, not the rest of this side's CR
            // LF.
            after_cr_ = false;
        }
        if (byte == LF && after_cr_) {
            after_cr_ = false;  // the LF of a CR LF whose CR ended the line
            continue;
        }
        after_cr_ = byte == CR;
        // Comes before the test for a line end, so an empty line gets its stamp and mark too.
        if (!open_) start_line(direction, now_us, out);
        if (byte == CR || byte == LF)
            end_line(out);
        else
            append_visible(byte, out);
    }
}

void LogText::end(std::string& out) {
    if (open_) end_line(out);
}

}  // namespace platform
