#include "host/pty_line.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

PtyLine::PtyLine(int master) : FdLine(master) {
    int on = 1;
    packets_ = ::ioctl(fd(), TIOCPKT, &on) == 0;  // without it, a plain line
}

// In packet mode each read brings one frame: a zero and data, or a status byte alone.
ssize_t PtyLine::read_some(uint8_t* buffer, size_t size) {
    if (!packets_) return FdLine::read_some(buffer, size);
    for (;;) {
        ssize_t n = ::read(fd(), buffer, size);
        if (n <= 0) return n;
        if (buffer[0] == TIOCPKT_DATA) {
            std::memmove(buffer, buffer + 1, static_cast<size_t>(n - 1));
            if (n == 1) continue;
            got_data_ = true;
            return n - 1;
        }
        if (buffer[0] & TIOCPKT_FLUSHREAD) {
            flushed_since_write_ = true;
            waits_for_flush_ = true;
            misses_ = 0;
            hold_until_us_ = 0;
        }
    }
}

size_t PtyLine::receive_some(uint8_t* out, size_t room, uint64_t now_us) {
    now_us_ = now_us;
    got_data_ = false;
    size_t n = FdLine::receive_some(out, room, now_us);
    // A read that brought an answer which its flush has not followed yet: hold what goes next.
    if (got_data_ && packets_ && waits_for_flush_ && !flushed_since_write_) hold_until_us_ = now_us + TURNAROUND_US;
    return n;
}

void PtyLine::send(uint8_t byte, uint64_t now_us) {
    now_us_ = now_us;
    FdLine::send(byte, now_us);
}

bool PtyLine::holding(uint64_t now_us) {
    if (hold_until_us_ == 0) return false;
    if (now_us < hold_until_us_) return true;
    hold_until_us_ = 0;
    if (++misses_ >= MISSES_TO_STOP) waits_for_flush_ = false;
    return false;
}

void PtyLine::flush() {
    if (!has_output() || holding(now_us_)) return;
    flushed_since_write_ = false;
    FdLine::flush();
}

uint64_t PtyLine::next_event_us(uint64_t now_us) {
    now_us_ = now_us;
    uint64_t next = FdLine::next_event_us(now_us);
    return has_output() && hold_until_us_ != 0 ? std::min(next, hold_until_us_) : next;
}

// A held reply is no reason to wake: the hold's end is an event of its own.
int PtyLine::wait_fd(short& events) {
    int descriptor = FdLine::wait_fd(events);
    if (descriptor < 0 || hold_until_us_ == 0 || now_us_ >= hold_until_us_) return descriptor;
    events = static_cast<short>(events & ~POLLOUT);
    return events ? descriptor : -1;
}

}  // namespace platform
