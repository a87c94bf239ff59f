#include "host/tty_line.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/device_lock.h"
#include "host/file_head.h"
#include "host/tty_termios.h"
#include "pc/clock.h"
#include "pc/schedule.h"

namespace platform {

namespace {

constexpr size_t STAT_MAX_BYTES = 4096;  // the stat line, which is well under a page

// The controlling terminal of the process /proc/PID/stat tells of; 0 when it has none or
// is no more.
dev_t terminal_of(const char* pid) {
    std::string text = first_line(read_file_head(std::string("/proc/") + pid + "/stat", STAT_MAX_BYTES));
    // "PID (NAME) STATE PPID PGRP SESSION TTY_NR ...", whose NAME may hold spaces and ')'.
    size_t name_end = text.rfind(')');
    unsigned tty = 0;
    if (name_end == std::string::npos || std::sscanf(text.c_str() + name_end + 1, " %*c %*d %*d %*d %u", &tty) != 1)
        return 0;
    // The kernel's packing: the minor's low byte, the major's 12 bits, then the minor's rest.
    return ::makedev((tty >> 8) & 0xfff, (tty & 0xff) | ((tty >> 12) & 0xfff00));
}

// Why the terminal is some session's controlling terminal (a shell's window), whose
// keys and screen are its user's, or "" when it is nobody's. The kernel answers
// TIOCGSID on a terminal to its own session only, so the others are found in /proc.
std::string session_holding(int fd, dev_t device) {
    pid_t sid = 0;
    if (::ioctl(fd, TIOCGSID, &sid) == 0) return "this program's own terminal";
    DIR* proc = ::opendir("/proc");
    if (!proc) return std::string("cannot tell whether a session has it: ") + std::strerror(errno);
    std::string why;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(proc);
        if (!entry) {
            if (errno != 0) why = std::string("cannot tell whether a session has it: ") + std::strerror(errno);
            break;
        }
        if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) && terminal_of(entry->d_name) == device) {
            why = "the controlling terminal of another session";
            break;
        }
    }
    ::closedir(proc);
    return why;
}

// The slaves of Unix 98 ptys have the majors 136 to 143.
bool is_pty_slave(dev_t device) { return ::major(device) >= 136 && ::major(device) <= 143; }

}  // namespace

bool TtyLine::look_at(const std::string& path, Place& place, std::string& error) {
    struct stat link {}, device {};
    if (::lstat(path.c_str(), &link) != 0 || ::stat(path.c_str(), &device) != 0) {
        error = std::strerror(errno);
        return false;
    }
    place = Place{device.st_rdev, false, S_ISLNK(link.st_mode), link.st_ino, link.st_ctim};
    struct statfs where {};
    if (!place.link && ::statfs(path.c_str(), &where) != 0) {
        error = std::strerror(errno);
        return false;
    }
    place.pty_number = !place.link && where.f_type == DEVPTS_SUPER_MAGIC;
    return true;
}

int TtyLine::open_device(const std::string& path, const Place& place, std::string& error) {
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
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return fail(std::strerror(errno));
    if (opened.st_rdev != place.device) return fail("another device took its place as it was opened");
    // Looked at before anything is changed, so that a shell's terminal is left as it was.
    if (std::string session = session_holding(fd, opened.st_rdev); !session.empty()) return fail(session);
    // Locked before anything is sent, so that a device in use elsewhere hears nothing.
    if (!lock_device(fd, error)) return fail(error);
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL)
        return fail(std::string("cannot have it alone: ") + std::strerror(errno));
    if (tty_make_raw(fd) != 0) return fail(std::string("cannot set it raw: ") + std::strerror(errno));
    return fd;
}

std::unique_ptr<TtyLine> TtyLine::open(const std::string& path, std::string& error) {
    Place place;
    if (!look_at(path, place, error)) return nullptr;
    int fd = open_device(path, place, error);
    if (fd < 0) return nullptr;
    LineParams params;
    tty_get_params(fd, params);
    return std::unique_ptr<TtyLine>(new TtyLine(fd, path, place, params));
}

TtyLine::TtyLine(int fd, std::string path, const Place& place, const LineParams& params)
    : FdLine(fd),
      path_(std::move(path)),
      place_(place),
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
    // A pty's number goes to the next pty made: whoever has it then is a stranger.
    next_look_us_ = place_.pty_number ? NEVER_US : 0;
    notice_ends_us_ = 0;
    drop_fd();
    announce(path_ + (place_.pty_number ? " is gone for good: its number will be another pty's"
                                        : " is gone; waiting for it to come back"));
}

// Whether what is at the path now is the device that went away.
bool TtyLine::comes_back_as(const Place& there) const {
    if (::major(there.device) != ::major(place_.device)) return false;
    // A by-id link names the adapter itself, whichever link it is; a link to a real device
    // (a user's ~/board) leads to a name only a device of that kind takes.
    if (!place_.link || path_.starts_with("/dev/serial/by-id/") || !is_pty_slave(place_.device)) return true;
    // An old link to a pty that leads somewhere again leads to whatever pty took the number it
    // holds; the device's own comes with a link made anew (socat's restart).
    return there.link && (there.link_inode != place_.link_inode || there.link_changed.tv_sec != place_.link_changed.tv_sec ||
                          there.link_changed.tv_nsec != place_.link_changed.tv_nsec);
}

// Looks for a gone device at its path; ends the notice that it is back once it has been seen.
void TtyLine::look_again(uint64_t now_us) {
    if (notice_ends_us_ && now_us >= notice_ends_us_) {
        notice_ends_us_ = 0;
        withdraw_notice();
    }
    if (!gone_) return;
    if (next_look_us_ == 0) next_look_us_ = now_us + look_again_us_;
    if (now_us < next_look_us_) return;
    next_look_us_ = now_us + look_again_us_;
    Place there;
    std::string error;
    if (!look_at(path_, there, error) || !comes_back_as(there)) return;
    int fd = open_device(path_, there, error);
    if (fd < 0) return;
    place_ = there;
    take_fd(fd);
    gone_ = false;
    has_modem_lines_ = true;
    next_status_us_ = 0;
    apply_params();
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
    apply_params();
}

// A rate the device refuses leaves the one it has; the user is told which, as the screen
// shows the speed asked for.
void TtyLine::apply_params() {
    std::string why;
    LineParams now;
    if (tty_set_params(fd(), params_) != 0)
        why = std::strerror(errno);
    else if (params_.speed > 0 && tty_get_params(fd(), now) == 0 && !tty_speed_taken(params_.speed, now.speed))
        why = "it runs at " + std::to_string(now.speed);
    if (why.empty()) {
        if (!refusal_.empty()) withdraw_notice();
        refusal_.clear();
        return;
    }
    refusal_ = path_ + " refuses " + std::to_string(params_.speed) + " baud (" + why + ")";
    announce(refusal_);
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

bool TtyLine::set_break(bool on, uint64_t) {
    if (gone_ || is_pty_slave(place_.device)) return false;
    flush();  // the bytes sent before the break go first; the kernel sends them before it
    return ::ioctl(fd(), on ? TIOCSBRK : TIOCCBRK) == 0;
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
