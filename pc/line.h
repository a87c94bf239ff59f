// What sits behind a UART: the far end of the serial line. Every backend (tty, pty, TCP,
// virtual modem, test peer) implements Line; none knows the UART's registers.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

struct ModemStatus {
    bool cts = false, dsr = false, ri = false, dcd = false;
    bool operator==(const ModemStatus&) const = default;
};

enum class Parity { NONE, ODD, EVEN, MARK, SPACE };

struct LineParams {
    int32_t speed = 0;  // bits per second from the divisor latch; 0 when the latch is 0
    int data_bits = 5;
    Parity parity = Parity::NONE;
    int stop_bits = 1;
    bool operator==(const LineParams&) const = default;
};

class Line {
public:
    virtual ~Line() = default;
    // The next byte from the far end if one is there at now_us, else -1.
    virtual int receive(uint64_t now_us) = 0;
    // Whether send() can take a byte now; the UART holds THR until it can.
    virtual bool can_send(uint64_t /*now_us*/) { return true; }
    virtual void send(uint8_t byte, uint64_t now_us) = 0;
    virtual void set_control(bool /*dtr*/, bool /*rts*/, uint64_t /*now_us*/) {}
    virtual void set_params(const LineParams& /*params*/, uint64_t /*now_us*/) {}
    // What a device is set to when it is wired, for the BIOS to program the UART with, so
    // that a call already up is reported at its real speed; none for lines without one.
    virtual std::optional<LineParams> wired_params() { return std::nullopt; }
    virtual ModemStatus status(uint64_t now_us) = 0;
    // When something will next change on this line by itself (virtual peers), else NEVER.
    virtual uint64_t next_event_us(uint64_t /*now_us*/) { return UINT64_MAX; }
    // True for lines whose bytes come at the character rate (peers on the machine clock);
    // false for host lines that hand over what the host has already buffered, where the
    // receive FIFO time-out fires as soon as the line is dry.
    virtual bool paced() const { return true; }
    // Host lines: push out batched bytes. Called when the machine waits or reads.
    virtual void flush() {}
    // Host lines: the descriptor and poll() events the machine waits on, or -1.
    virtual int wait_fd(short& /*events*/) { return -1; }
};

}  // namespace platform
