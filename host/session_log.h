// The session log: a line in front of another that appends every byte received from the far
// end, raw, to a file, as picocom's log does; or, in a text style, the log's text (timestamps,
// the bytes sent, escapes shown as text: host/log_text.h). Bytes are written in batches (when
// the machine waits, and every few KiB); a write that fails stops the log and is kept to be
// told once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/log_text.h"
#include "pc/line.h"

namespace platform {

class SessionLog : public SerialLine {
public:
    // Opens path for appending (created when missing): the descriptor, or -1 with the reason.
    static int open_file(const std::string& path, std::string& error);
    // Logs what inner receives into fd (from open_file), which it takes over; in a text style
    // as style says, the lines' absolute times read from wall_us (the wall clock when empty).
    SessionLog(std::unique_ptr<SerialLine> inner, int fd, std::string path, LogStyle style = {},
               std::function<int64_t()> wall_us = {});
    ~SessionLog() override;
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    int receive(uint64_t now_us) override;
    size_t receive_some(uint8_t* out, size_t room, uint64_t now_us) override;
    bool can_send(uint64_t now_us) override { return inner_->can_send(now_us); }
    void send(uint8_t byte, uint64_t now_us) override;
    size_t send_some(const uint8_t* data, size_t count, uint64_t now_us) override;
    void set_control(bool dtr, bool rts, uint64_t now_us) override { inner_->set_control(dtr, rts, now_us); }
    void set_params(const LineParams& params, uint64_t now_us) override { inner_->set_params(params, now_us); }
    bool set_break(bool on, uint64_t now_us) override { return inner_->set_break(on, now_us); }
    std::optional<LineParams> wired_params() override { return inner_->wired_params(); }
    ModemStatus status(uint64_t now_us) override { return inner_->status(now_us); }
    void tell_terminal(const char* type, int rows, int cols) override { inner_->tell_terminal(type, rows, cols); }
    uint64_t next_event_us(uint64_t now_us) override { return inner_->next_event_us(now_us); }
    void flush() override;
    int wait_fd(short& events) override { return inner_->wait_fd(events); }
    void woke(short revents, uint64_t now_us) override { inner_->woke(revents, now_us); }
    bool status_changes_unseen() const override { return inner_->status_changes_unseen(); }
    void follow(const Schedule& schedule) override { inner_->follow(schedule); }

    // Writes what is left and closes the file; the line goes on unlogged.
    void finish();
    // Why the log stopped, or empty while it runs.
    const std::string& failure() const { return failure_; }

    static constexpr size_t BATCH = 4096;

private:
    // Kept for the next batch: the bytes as they are, or their text.
    void log(LogDirection direction, const uint8_t* bytes, size_t n, uint64_t now_us);
    void write_out();

    std::unique_ptr<SerialLine> inner_;
    int fd_;
    std::string path_;
    std::optional<LogText> text_;  // in a text style
    bool log_sent_;
    std::string pending_;
    std::string failure_;
};

}  // namespace platform
