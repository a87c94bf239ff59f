// What sits behind a UART: the far end of the serial line, in two sides. Every backend
// (tty, pty, TCP, virtual modem, test peer) is a SerialLine; none knows the UART's registers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

struct Schedule;  // pc/schedule.h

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

// The device side: what the UART talks to, the way a chip reaches the world through its pins.
class Line {
public:
    virtual ~Line() = default;
    // The next byte from the far end if one is there at now_us, else -1.
    virtual int receive(uint64_t now_us) = 0;
    // Up to room of the bytes there at now_us, into out, as receive() gives them; how many.
    // A line that holds bytes in bulk hands them over without a call a byte.
    virtual size_t receive_some(uint8_t* out, size_t room, uint64_t now_us) {
        size_t n = 0;
        for (int byte; n < room && (byte = receive(now_us)) >= 0; ++n) out[n] = static_cast<uint8_t>(byte);
        return n;
    }
    // Whether send() can take a byte now; the UART holds THR until it can.
    virtual bool can_send(uint64_t /*now_us*/) { return true; }
    virtual void send(uint8_t byte, uint64_t now_us) = 0;
    // Of count bytes, as many as send() takes one by one while can_send() says yes; how many.
    // A line that holds bytes in bulk takes them without a call a byte.
    virtual size_t send_some(const uint8_t* data, size_t count, uint64_t now_us) {
        size_t n = 0;
        while (n < count && can_send(now_us)) send(data[n++], now_us);
        return n;
    }
    virtual void set_control(bool /*dtr*/, bool /*rts*/, uint64_t /*now_us*/) {}
    virtual void set_params(const LineParams& /*params*/, uint64_t /*now_us*/) {}
    // A break (the UART's LCR Set Break bit) begins (on) or ends. Whether the line carried
    // the change: false for one with no way to carry a break (a raw byte stream, a pty).
    virtual bool set_break(bool /*on*/, uint64_t /*now_us*/) { return false; }
    // What a device is set to when it is wired, for the BIOS to program the UART with, so
    // that a call already up is reported at its real speed; none for lines without one.
    virtual std::optional<LineParams> wired_params() { return std::nullopt; }
    virtual ModemStatus status(uint64_t now_us) = 0;
    // The terminal the user sees (type "ANSI" or "XTERM", rows and columns), for a far end that
    // can be told it (a pty's program, a telnet server); never asked by the UART, which has no
    // such pin. Told only once the user has left the console's 80x25 (an emulation's window).
    virtual void tell_terminal(const char* /*type*/, int /*rows*/, int /*cols*/) {}
};

// The host side: what the machine's waits need of a line.
class LineWaits {
public:
    virtual ~LineWaits() = default;
    // When something will next change on this line by itself (virtual peers), else NEVER.
    virtual uint64_t next_event_us(uint64_t /*now_us*/) { return UINT64_MAX; }
    // Host lines: push out batched bytes. Called when the machine waits or reads.
    virtual void flush() {}
    // Host lines: the descriptor and poll() events the machine waits on, or -1.
    virtual int wait_fd(short& /*events*/) { return -1; }
    // After that wait, at now_us: what poll() found on the descriptor (0 for nothing).
    virtual void woke(short /*revents*/, uint64_t /*now_us*/) {}
    // Whether the modem lines can change with nothing to wake a wait (a serial device's are
    // read only when the machine looks), so that a program watching them needs its looks.
    virtual bool status_changes_unseen() const { return false; }
    // The machine's schedule, handed over when the line is wired: host lines read their
    // descriptors at its rates.
    virtual void follow(const Schedule& /*schedule*/) {}
};

// What is plugged into a COM port: one object with both sides, the UART given the one and
// the machine's waits the other.
class SerialLine : public Line, public LineWaits {};

}  // namespace platform
