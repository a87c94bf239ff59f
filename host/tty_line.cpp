#include "host/tty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/tty_termios.h"

namespace platform {

std::unique_ptr<TtyLine> TtyLine::open(const std::string& path, std::string& error) {
    // Non-blocking, so that a port whose carrier is down does not hold the open.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (!::isatty(fd)) {
        error = "not a serial device";
        ::close(fd);
        return nullptr;
    }
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
        error = std::string("cannot have it alone: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (tty_make_raw(fd) != 0) {
        error = std::string("cannot set it raw: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<TtyLine>(new TtyLine(fd));
}

std::optional<LineParams> TtyLine::wired_params() {
    LineParams params;
    if (tty_get_params(fd(), params) != 0) return std::nullopt;
    return params;
}

void TtyLine::set_params(const LineParams& params, uint64_t) {
    flush();  // bytes already sent go out at the speed they were sent at
    tty_set_params(fd(), params);  // a rate the device refuses leaves the one it has
}

void TtyLine::set_control(bool dtr, bool rts, uint64_t now_us) {
    FdLine::set_control(dtr, rts, now_us);
    if (!has_modem_lines_) return;
    int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    flush();  // what was sent before the lines changed goes first
    if ((on && ::ioctl(fd(), TIOCMBIS, &on) != 0) || (off && ::ioctl(fd(), TIOCMBIC, &off) != 0))
        has_modem_lines_ = false;
}

ModemStatus TtyLine::status(uint64_t now_us) {
    if (now_us < next_status_us_) return status_;
    next_status_us_ = now_us + STATUS_EVERY_US;
    int bits = 0;
    if (hung_up()) {
        status_ = ModemStatus{};  // the device went away (an adapter unplugged)
    } else if (has_modem_lines_ && ::ioctl(fd(), TIOCMGET, &bits) == 0) {
        status_ = ModemStatus{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RI) != 0,
                              (bits & TIOCM_CD) != 0};
    } else {
        // No modem lines to read: a three-wire line, whose far end is always ready.
        has_modem_lines_ = false;
        status_ = ModemStatus{true, true, false, true};
    }
    return status_;
}

}  // namespace platform
