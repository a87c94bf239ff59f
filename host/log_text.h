// The session log as text, for --log-timestamps and --log-sent: each line of the log starts
// with the time its first byte came (or went) and, with the sent bytes logged, the direction
// ("RX " received, "TX " sent); a change of direction starts a new line. The far end's line
// ends (CR LF, LF or CR alone) end the log's lines with LF; every other byte outside printable
// ASCII, and the backslash, is written as "\xNN" (a backslash as "\\"), so that showing the
// log acts on nothing: an escape sequence reads "\x1b[31m". No I/O: the caller writes the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class LogStamps {
    NONE,
    ABSOLUTE,  // the local wall-clock time, "2026-12-25 17:35:01.123 "
    DELTA,     // seconds since the previous line began, "+0.250 " (the first line "+0.000 ")
};

struct LogStyle {
    LogStamps stamps = LogStamps::NONE;
    bool sent = false;  // the bytes sent are logged too, each line marked with its direction
    // Whether the log is text rather than the received bytes as they came.
    bool text() const { return stamps != LogStamps::NONE || sent; }
};

enum class LogDirection { RECEIVED, SENT };

class LogText {
public:
    // wall_us: microseconds since the epoch, asked at the start of a line for its absolute time.
    LogText(LogStyle style, std::function<int64_t()> wall_us);

    // Appends the text of bytes that went in direction at now_us (the machine's clock) to out.
    void add(LogDirection direction, const uint8_t* bytes, size_t n, uint64_t now_us, std::string& out);
    // Ends a line left open, so that the log ends with a whole line.
    void end(std::string& out);

private:
    void start_line(LogDirection direction, uint64_t now_us, std::string& out);
    void end_line(std::string& out);

    LogStyle style_;
    std::function<int64_t()> wall_us_;
    bool open_ = false;             // a line has begun and not ended
    LogDirection direction_ = LogDirection::RECEIVED;  // the open line's, or the last one's
    bool after_cr_ = false;         // the last byte of direction_ was a CR that ended its line
    bool stamped_before_ = false;   // a line has been stamped (the delta's start)
    uint64_t last_line_us_ = 0;
};

}  // namespace platform
