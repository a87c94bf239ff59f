// A real serial port (/dev/ttyUSB0, /dev/ttyS0) behind the UART: the divisor and LCR set
// the device's speed and format, MCR's DTR and RTS drive its lines, and MSR shows its CTS,
// DSR, DCD and RI. The modem lines cost a system call to read, so they are read at most
// every few milliseconds, not at every look the program takes.
//
// The device is locked while it is open (see device_lock.h). A device that goes away (an
// adapter pulled out, a read error, a hang-up) is closed and said so once; until it is back
// it shows no carrier but never holds a byte back, so that keys cost no wait, and it is
// looked for at its path again and again. Back, it gets the UART's speed, format, DTR and
// RTS as they are now, and the notice says so for a few seconds.
//
// What comes back must be the same device, not a stranger that has taken its name: a
// device of the same kind (major number); through a link to a pty, only a link made anew
// (socat's restart), since an old one can come to lead to another pty of the number it names;
// by a pty's own name (/dev/pts/N), never, since the number goes to the next pty.
// A terminal that is some session's controlling terminal (a shell's window) is never taken.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <string>

#include "host/fd_line.h"

namespace platform {

class TtyLine : public FdLine {
public:
    // Opens the device for this program alone, raw; null with the reason in error.
    static std::unique_ptr<TtyLine> open(const std::string& path, std::string& error);

    size_t receive_some(uint8_t* out, size_t room, uint64_t now_us) override;
    void set_params(const LineParams& params, uint64_t now_us) override;
    std::optional<LineParams> wired_params() override;
    void set_control(bool dtr, bool rts, uint64_t now_us) override;
    // TIOCSBRK and TIOCCBRK. A pty's slave takes both and carries nothing: its far end sees no
    // break, no NUL with PARMRK and no packet-mode status, so a pty carries none.
    bool set_break(bool on, uint64_t now_us) override;
    ModemStatus status(uint64_t now_us) override;
    uint64_t next_event_us(uint64_t now_us) override;
    bool status_changes_unseen() const override { return !gone_ && has_modem_lines_; }
    void follow(const Schedule& schedule) override;

    bool gone() const { return gone_; }
    // What the device said no to when it was last given the UART's speed and format ("PATH
    // refuses 3000000 baud (Invalid argument)"), empty when it took them; said on the board.
    const std::string& refusal() const { return refusal_; }

    static constexpr uint64_t BACK_NOTICE_US = 5'000'000;

protected:
    void far_end_lost() override;

private:
    // What was at the path when the device was last opened.
    struct Place {
        dev_t device = 0;          // st_rdev; its major number is the kind of device
        bool pty_number = false;   // the path is a pty's own name on devpts
        bool link = false;         // the path is a link, this one:
        ino_t link_inode = 0;
        timespec link_changed{};
    };

    TtyLine(int fd, std::string path, const Place& place, const LineParams& params);
    // What is at path now; false with the reason when nothing is there.
    static bool look_at(const std::string& path, Place& place, std::string& error);
    // Opens the device that was looked at, or -1 with the reason.
    static int open_device(const std::string& path, const Place& place, std::string& error);
    bool comes_back_as(const Place& there) const;
    // Asked at every service: inline, it costs two compares while the device is there and no
    // notice is up.
    void look_for_device(uint64_t now_us) {
        if (gone_ || notice_ends_us_) look_again(now_us);
    }
    void look_again(uint64_t now_us);
    void apply_control();
    void apply_params();

    std::string path_;
    Place place_;
    LineParams params_;  // the UART's, given to the device again when it is back
    std::string refusal_;
    bool dtr_ = true;  // as the UART last set it (RTS is the descriptor line's)
    bool has_modem_lines_ = true;  // false for devices without them (a pty, some adapters)
    ModemStatus status_{};
    uint64_t next_status_us_ = 0;
    bool gone_ = false;
    uint64_t next_look_us_ = 0;      // 0: at the next call
    // The schedule's: how often the modem lines are read and a gone device is looked for.
    uint64_t status_every_us_;
    uint64_t look_again_us_;
    uint64_t notice_ends_us_ = 0;    // the "back" notice goes then
};

}  // namespace platform
