// A real serial port (/dev/ttyUSB0, /dev/ttyS0) behind the UART: the divisor and LCR set
// the device's speed and format, MCR's DTR and RTS drive its lines, and MSR shows its CTS,
// DSR, DCD and RI. The modem lines cost a system call to read, so they are read at most
// every few milliseconds, not at every look the program takes.
#pragma once

#include <memory>
#include <string>

#include "host/fd_line.h"

namespace platform {

class TtyLine : public FdLine {
public:
    // Opens the device for this program alone, raw; null with the reason in error.
    static std::unique_ptr<TtyLine> open(const std::string& path, std::string& error);

    void set_params(const LineParams& params, uint64_t now_us) override;
    std::optional<LineParams> wired_params() override;
    void set_control(bool dtr, bool rts, uint64_t now_us) override;
    ModemStatus status(uint64_t now_us) override;

    static constexpr uint64_t STATUS_EVERY_US = 10'000;

private:
    explicit TtyLine(int fd) : FdLine(fd) {}

    bool has_modem_lines_ = true;  // false for devices without them (a pty, some adapters)
    ModemStatus status_{};
    uint64_t next_status_us_ = 0;
};

}  // namespace platform
