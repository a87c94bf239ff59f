#include "host/tty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/device_lock.h"
#include "host/tty_termios.h"
#include "pc/schedule.h"

namespace platform {

int TtyLine::open_device(const std::string& path, std::string& error) {
    // Non-blocking, so that a port whose carrier is down does not hold the open.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    auto fail = [&](std::string why) {
        error = std::move(why);
        ::close(fd);
        return -1;
    };
    if (!::isatty(fd)) return fail("not a serial device");
    // Locked before anything is sent, so that a device in use elsewhere hears nothing.
    if (!lock_device(fd, error)) return fail(error);
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL)
        return fail(std::string("cannot have it alone: ") + std::strerror(errno));
    if (tty_make_raw(fd) != 0) return fail(std::string("cannot set it raw: ") + std::strerror(errno));
    return fd;
}

std::unique_ptr<TtyLine> TtyLine::open(const std::string& path, std::string& error) {
    int fd = open_device(path, error);
    if (fd < 0) return nullptr;
    LineParams params;
    tty_get_params(fd, params);
    return std::unique_ptr<TtyLine>(new TtyLine(fd, path, params));
}

TtyLine::TtyLine(int fd, std::string path, const LineParams& params)
    : FdLine(fd),
      path_(std::move(path)),
      params_(params),
      status_every_us_(HOST_SCHEDULE.device_status_us),
      look_again_us_(HOST_SCHEDULE.gone_device_look_us) {}

void TtyLine::follow(const Schedule& schedule) {
    FdLine::follow(schedule);
    status_every_us_ = schedule.device_status_us;
    look_again_us_ = schedule.gone_device_look_us;
}

void TtyLine::far_end_lost() {
    FdLine::far_end_lost();
    if (gone_) return;
    gone_ = true;
    next_look_us_ = 0;
    notice_ends_us_ = 0;
    drop_fd();
    announce(path_ + " is gone; waiting for it to come back");
}

// Looks for a gone device at its path; ends the notice that it is back once it has been seen.
void TtyLine::look_for_device(uint64_t now_us) {
    if (notice_ends_us_ && now_us >= notice_ends_us_) {
        notice_ends_us_ = 0;
        withdraw_notice();
    }
    if (!gone_) return;
    if (next_look_us_ == 0) next_look_us_ = now_us + look_again_us_;
    if (now_us < next_look_us_) return;
    next_look_us_ = now_us + look_again_us_;
    std::string error;
    int fd = open_device(path_, error);
    if (fd < 0) return;
    take_fd(fd);
    gone_ = false;
    has_modem_lines_ = true;
    next_status_us_ = 0;
    tty_set_params(fd, params_);
    apply_control();
    notice_ends_us_ = now_us + BACK_NOTICE_US;
    announce(path_ + " is back");
}

size_t TtyLine::receive_some(uint8_t* out, size_t room, uint64_t now_us) {
    look_for_device(now_us);
    return gone_ ? 0 : FdLine::receive_some(out, room, now_us);
}

uint64_t TtyLine::next_event_us(uint64_t now_us) {
    look_for_device(now_us);
    uint64_t next = gone_ ? next_look_us_ : FdLine::next_event_us(now_us);
    return notice_ends_us_ ? std::min(next, notice_ends_us_) : next;
}

std::optional<LineParams> TtyLine::wired_params() {
    LineParams params;
    if (gone_ || tty_get_params(fd(), params) != 0) return std::nullopt;
    return params;
}

void TtyLine::set_params(const LineParams& params, uint64_t) {
    params_ = params;
    if (gone_) return;
    flush();  // bytes already sent go out at the speed they were sent at
    tty_set_params(fd(), params);  // a rate the device refuses leaves the one it has
}

void TtyLine::set_control(bool dtr, bool rts, uint64_t now_us) {
    FdLine::set_control(dtr, rts, now_us);
    dtr_ = dtr;
    if (gone_ || !has_modem_lines_) return;
    flush();  // what was sent before the lines changed goes first
    apply_control();
}

void TtyLine::apply_control() {
    int on = (dtr_ ? TIOCM_DTR : 0) | (rts() ? TIOCM_RTS : 0);
    int off = (dtr_ ? 0 : TIOCM_DTR) | (rts() ? 0 : TIOCM_RTS);
    if ((on && ::ioctl(fd(), TIOCMBIS, &on) != 0) || (off && ::ioctl(fd(), TIOCMBIC, &off) != 0))
        has_modem_lines_ = false;
}

ModemStatus TtyLine::status(uint64_t now_us) {
    look_for_device(now_us);
    // Gone: no carrier, and nothing to wait for before a byte is dropped.
    if (gone_) return ModemStatus{true, true, false, false};
    if (now_us < next_status_us_) return status_;
    next_status_us_ = now_us + status_every_us_;
    int bits = 0;
    if (has_modem_lines_ && ::ioctl(fd(), TIOCMGET, &bits) == 0) {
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
