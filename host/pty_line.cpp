#include "host/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

#include "pc/schedule.h"

namespace platform {

namespace {

// The slave of a new pty starts cooked: it would echo the program's bytes back and hold
// lines, before the program on the far end has set it up. A serial line does neither.
bool set_slave_raw(const char* slave) {
    int fd = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    termios t{};
    bool done = ::tcgetattr(fd, &t) == 0;
    if (done) {
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL;
        done = ::tcsetattr(fd, TCSANOW, &t) == 0;
    }
    int saved = errno;
    ::close(fd);
    errno = saved;
    return done;
}

// Where the symbolic link at path leads; none when there is no link there (errno says why:
// ENOENT for nothing at all, EINVAL for something that is not a link).
std::optional<std::string> link_target(const std::string& path) {
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) == sizeof target) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    return std::string(target, static_cast<size_t>(n));
}

// A pty's slave, as ptsname names one: /dev/pts/ and a number.
bool is_pty_slave(std::string_view path) {
    constexpr std::string_view PTS = "/dev/pts/";
    if (!path.starts_with(PTS) || path.size() == PTS.size()) return false;
    return std::all_of(path.begin() + PTS.size(), path.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Makes room for the link: nothing there, or an earlier run's link to a pty's slave that went
// with that run, removed. Anything else there is kept and refused: a file or a link of the
// user's, and a link to a pty still there, which is another program's (another Morvex's, or a
// terminal window's that was given the number since).
bool clear_for_link(const std::string& path, std::string& error) {
    std::optional<std::string> target = link_target(path);
    if (!target && errno == ENOENT) return true;
    if (!target && errno != EINVAL) {
        error = std::strerror(errno);
        return false;
    }
    if (!target || !is_pty_slave(*target)) {
        error = path + " exists and is not a pty link";
        return false;
    }
    if (::access(target->c_str(), F_OK) == 0) {
        error = path + " leads to " + *target + ", a pty in use";
        return false;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<PtyLine> PtyLine::open(const std::string& link_path, std::string& error) {
    if (!clear_for_link(link_path, error)) return nullptr;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    const char* slave = nullptr;
    // symlink makes no link over anything that came to the path since it was cleared.
    bool made = ::grantpt(master) == 0 && ::unlockpt(master) == 0 && (slave = ::ptsname(master)) &&
                set_slave_raw(slave) && ::symlink(slave, link_path.c_str()) == 0;
    if (!made) {
        error = std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    auto line = std::make_unique<PtyLine>(master);
    line->link_ = link_path;
    line->slave_ = slave;
    return line;
}

// A link that leads elsewhere now is someone else's: another run's, or the user's.
PtyLine::~PtyLine() {
    if (link_.empty() || link_target(link_) != slave_) return;
    ::unlink(link_.c_str());  // nothing to do about a failure on the way out
}

PtyLine::PtyLine(int master)
    : FdLine(master),
      turnaround_us_(HOST_SCHEDULE.pty_turnaround_us),
      flush_wait_us_(HOST_SCHEDULE.pty_flush_wait_us) {
    int on = 1;
    packets_ = ::ioctl(fd(), TIOCPKT, &on) == 0;  // without it, a plain line
}

void PtyLine::follow(const Schedule& schedule) {
    FdLine::follow(schedule);
    turnaround_us_ = schedule.pty_turnaround_us;
    flush_wait_us_ = schedule.pty_flush_wait_us;
}

void PtyLine::tell_terminal(const char*, int rows, int cols) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(std::clamp(rows, 0, USHRT_MAX));
    size.ws_col = static_cast<unsigned short>(std::clamp(cols, 0, USHRT_MAX));
    if (::ioctl(fd(), TIOCSWINSZ, &size) != 0)
        announce(std::string("the window size cannot be told: ") + std::strerror(errno));
}

// In packet mode each read brings one frame: a zero and data, or a status byte alone. A
// status frame is read before data that came ahead of it, so an answer and its flush show
// in either order.
ssize_t PtyLine::read_some(uint8_t* buffer, size_t size) {
    if (!packets_) return FdLine::read_some(buffer, size);
    for (;;) {
        ssize_t n = ::read(fd(), buffer, size);
        if (n <= 0) return n;
        if (buffer[0] == TIOCPKT_DATA) {
            std::memmove(buffer, buffer + 1, static_cast<size_t>(n - 1));
            if (n == 1) continue;
            got_data_ = true;
            // Speaking again after its flush, with nothing sent to it between: not the way of
            // a program that flushes after each answer (a shell's prompt after lrzsz exits).
            if (heard_ && heard_flush_) {
                flushes_in_a_row_ = 0;
                heard_flush_ = false;
            }
            heard_ = true;
            return n - 1;
        }
        if (buffer[0] & TIOCPKT_FLUSHREAD) far_end_flushed();
    }
}

void PtyLine::far_end_flushed() {
    heard_flush_ = true;
    flushed_since_write_ = true;
    waits_for_flush_ = true;
    misses_ = 0;
    hold_until_us_ = 0;
}

size_t PtyLine::receive_some(uint8_t* out, size_t room, uint64_t now_us) {
    now_us_ = now_us;
    got_data_ = false;
    size_t n = FdLine::receive_some(out, room, now_us);
    // A read that brought an answer which its flush has not followed yet: hold what goes next.
    if (got_data_ && packets_ && waits_for_flush_ && !flushed_since_write_)
        hold_until_us_ = now_us + (flushes_in_a_row_ >= FLUSHES_TO_TRUST ? flush_wait_us_ : turnaround_us_);
    return n;
}

size_t PtyLine::send_some(const uint8_t* data, size_t count, uint64_t now_us) {
    now_us_ = now_us;
    return FdLine::send_some(data, count, now_us);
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
    // What the far end did since our last write was its answer to it: flushed or not.
    if (heard_) {
        flushes_in_a_row_ = heard_flush_ ? std::min(flushes_in_a_row_ + 1, FLUSHES_TO_TRUST) : 0;
        heard_ = heard_flush_ = false;
    }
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
