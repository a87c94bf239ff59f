#include "host/fd_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "pc/schedule.h"

namespace platform {

FdLine::FdLine(int fd)
    : fd_(fd),
      dry_retry_us_(HOST_SCHEDULE.dry_retry_us),
      write_batch_(HOST_SCHEDULE.write_batch_bytes),
      hung_up_look_us_(HOST_SCHEDULE.hung_up_look_us) {
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    struct stat st {};
    socket_ = ::fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
    // A pty whose slave nobody has opened yet, or a pipe whose writer is gone, starts hung up.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)) hung_up_ = true;
}

FdLine::~FdLine() {
    write_batch();
    if (fd_ >= 0) ::close(fd_);
}

void FdLine::announce_to(NoticeBoard& board, std::string name) {
    board_ = &board;
    name_ = std::move(name);
}

void FdLine::announce(const std::string& text) {
    if (!board_) return;
    notice_ = name_ + ": " + text;
    board_->post(notice_);
}

void FdLine::withdraw_notice() {
    if (board_) board_->withdraw(notice_);
}

void FdLine::drop_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    in_len_ = 0;
    in_pos_ = 0;
    out_len_ = 0;
    write_blocked_ = false;
    hung_up_ = true;
}

void FdLine::take_fd(int fd) {
    drop_fd();
    fd_ = fd;
    hung_up_ = false;
    dry_ = false;
}

bool FdLine::fill() {
    in_pos_ = 0;
    in_len_ = 0;
    ssize_t n;
    do {
        n = read_some(in_.data(), in_.size());
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        in_len_ = std::min(static_cast<size_t>(n), in_.size());
        hung_up_ = false;
        return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) far_end_lost();
    return false;
}

ssize_t FdLine::read_some(uint8_t* buffer, size_t size) { return ::read(fd_, buffer, size); }

void FdLine::far_end_lost() {
    hung_up_ = true;
    out_len_ = 0;
    write_blocked_ = false;
}

bool FdLine::has_input(uint64_t now_us) {
    if (!rts_ || fd_ < 0) return false;
    if (in_pos_ < in_len_) return true;
    if (dry_ && now_us - dry_since_us_ < dry_retry_us_) return false;
    if (!fill()) {
        dry_ = true;
        dry_since_us_ = now_us;
        return false;
    }
    dry_ = false;
    return true;
}

int FdLine::receive(uint64_t now_us) {
    uint8_t byte;
    return receive_some(&byte, 1, now_us) == 1 ? byte : -1;
}

size_t FdLine::receive_some(uint8_t* out, size_t room, uint64_t now_us) {
    size_t n = 0;
    while (n < room && has_input(now_us)) {
        size_t take = std::min(room - n, in_len_ - in_pos_);
        std::memcpy(out + n, in_.data() + in_pos_, take);
        in_pos_ += take;
        n += take;
    }
    return n;
}

bool FdLine::can_send(uint64_t) { return out_len_ < out_.size(); }

// A byte is a run of one, through the line's own send_some, which a line that adds to it
// (a connection's state, the time of the last write) overrides alone.
void FdLine::send(uint8_t byte, uint64_t now_us) { send_some(&byte, 1, now_us); }

// Each run ends where a batch is due, so that a byte at a time and a run fill the same
// batches; nothing goes past the buffer (can_send said no). A blocked descriptor is tried
// again once a batch more has gathered, so that a busy program that never waits still finds
// out when the far end has made room.
size_t FdLine::send_some(const uint8_t* data, size_t count, uint64_t) {
    size_t n = 0;
    while (n < count) {
        if (hung_up_) return count;  // nobody is listening
        if (out_len_ == out_.size()) break;  // can_send says no
        size_t to_batch = out_len_ < write_batch_ ? write_batch_ - out_len_
                          : write_blocked_        ? write_batch_ - out_len_ % write_batch_
                                                  : 1;
        size_t take = std::min({count - n, out_.size() - out_len_, to_batch});
        std::memcpy(out_.data() + out_len_, data + n, take);
        out_len_ += take;
        n += take;
        if (out_len_ >= write_batch_ && (!write_blocked_ || out_len_ % write_batch_ == 0)) write_batch();
    }
    return n;
}

void FdLine::flush() {
    if (!write_blocked_) write_batch();  // a blocked one is waited on for POLLOUT instead
}

void FdLine::write_batch() {
    write_blocked_ = false;
    if (fd_ < 0) return;
    size_t done = 0;
    while (done < out_len_) {
        // A socket whose far end is gone is a hang-up like any other, not a SIGPIPE.
        ssize_t n = socket_ ? ::send(fd_, out_.data() + done, out_len_ - done, MSG_NOSIGNAL)
                            : ::write(fd_, out_.data() + done, out_len_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            write_blocked_ = true;
            break;
        }
        if (n <= 0) {
            far_end_lost();
            return;
        }
        done += static_cast<size_t>(n);
        // A descriptor that took part of it is full for now: asking again would only fail.
        if (done < out_len_) {
            write_blocked_ = true;
            break;
        }
    }
    out_len_ -= done;
    std::memmove(out_.data(), out_.data() + done, out_len_);
}

void FdLine::set_control(bool, bool rts, uint64_t) { rts_ = rts; }

void FdLine::follow(const Schedule& schedule) {
    dry_retry_us_ = schedule.dry_retry_us;
    write_batch_ = schedule.write_batch_bytes;
    hung_up_look_us_ = schedule.hung_up_look_us;
}

ModemStatus FdLine::status(uint64_t) {
    bool up = !hung_up_;
    return ModemStatus{up, up, false, up};
}

int FdLine::wait_fd(short& events) {
    hangup_looks_ = false;
    if (fd_ < 0) return -1;
    if (hung_up_) {
        // A pty master reports POLLHUP until its slave is opened again: look without waiting.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)) {
            hangup_looks_ = true;
            return -1;
        }
        hung_up_ = false;
    }
    events = 0;
    if (rts_ && in_pos_ >= in_len_) events |= POLLIN;
    if (out_len_ > 0) events |= POLLOUT;
    return events ? fd_ : -1;
}

uint64_t FdLine::next_event_us(uint64_t now_us) { return hangup_looks_ ? now_us + hung_up_look_us_ : NEVER_US; }

void FdLine::woke(short revents, uint64_t now_us) {
    if (revents & (POLLOUT | POLLERR | POLLHUP)) {
        write_blocked_ = false;
        flush();  // as the line's own flush has it (a pty's reply may still be held)
    }
    if (revents & (POLLIN | POLLERR | POLLHUP))
        dry_ = false;  // data, or an end that a read tells
    else if (dry_)
        dry_since_us_ = now_us;  // the wait has just found it as dry as a read would
}

}  // namespace platform
