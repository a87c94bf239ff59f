// A line over a host descriptor: the master side of a pty, a pipe or a socket. Bytes the
// UART sends are batched and written when the machine waits or the batch is large, not one
// system call a byte; a descriptor that takes no more is written again once the machine's
// wait finds it writable (or another batch has gathered), and read again once a wait finds
// it readable (or the schedule's retry time has passed). While the UART holds RTS low (the
// driver's throttle) nothing more is handed to it, and the descriptor is not read, so the
// far end's bytes wait in the kernel.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/notice_board.h"
#include "pc/line.h"

namespace platform {

class FdLine : public SerialLine {
public:
    // Takes ownership of fd and makes it non-blocking.
    explicit FdLine(int fd);
    ~FdLine() override;
    FdLine(const FdLine&) = delete;
    FdLine& operator=(const FdLine&) = delete;

    // One byte of receive_some: a line over a descriptor says what it receives there only.
    int receive(uint64_t now_us) final;
    size_t receive_some(uint8_t* out, size_t room, uint64_t now_us) override;
    bool can_send(uint64_t now_us) override;
    void send(uint8_t byte, uint64_t now_us) override;
    size_t send_some(const uint8_t* data, size_t count, uint64_t now_us) override;
    void set_control(bool dtr, bool rts, uint64_t now_us) override;
    ModemStatus status(uint64_t now_us) override;
    void flush() override;
    int wait_fd(short& events) override;
    void woke(short revents, uint64_t now_us) override;
    uint64_t next_event_us(uint64_t now_us) override;

    void follow(const Schedule& schedule) override;

    bool hung_up() const { return hung_up_; }
    int fd() const { return fd_; }

    // Where the line tells the user what became of its far end; name is the port's ("COM2").
    void announce_to(NoticeBoard& board, std::string name);

protected:
    // "NAME: text" on the board, once the line has one.
    void announce(const std::string& text);
    // Takes the line's last notice away, unless another has taken its place since.
    void withdraw_notice();
    // The far end went away (EOF, EIO, a reset): bytes are dropped until it is back.
    virtual void far_end_lost();
    // One read of the descriptor, as read(2) does it; a line whose descriptor frames its
    // bytes takes the frame off here.
    virtual ssize_t read_some(uint8_t* buffer, size_t size);
    // A device that went away is closed at once, so that its name is free for it when it
    // comes back; until a new descriptor takes its place the line reads and writes nothing.
    void drop_fd();
    void take_fd(int fd);
    bool has_output() const { return out_len_ > 0; }
    bool rts() const { return rts_; }  // as the UART last set it

private:
    // Whether a read's bytes are there to take, reading the descriptor when it is due.
    bool has_input(uint64_t now_us);
    bool fill();
    // Writes what is batched, as far as the descriptor takes it.
    void write_batch();

    int fd_;
    // The buffers are left as they are made, never cleared: only bytes put in them are read,
    // and the memory of a part never used (most of out_, on a slow line) is never taken.
    // A read's bytes, handed over as the UART has room.
    std::array<uint8_t, 4096> in_;
    size_t in_len_ = 0;
    size_t in_pos_ = 0;
    // What the UART sent and the descriptor has not taken yet: beyond this THR stays full.
    std::array<uint8_t, 65536> out_;
    size_t out_len_ = 0;
    bool rts_ = true;
    bool dry_ = false;        // the last read found nothing; read again after the next wait
    bool write_blocked_ = false;  // the last write met a full descriptor
    bool hung_up_ = false;
    bool hangup_looks_ = false;  // the last wait_fd found it still hung up
    bool socket_ = false;
    uint64_t dry_since_us_ = 0;
    // The schedule's: a busy program looks again this often, a batch this large is written
    // at once, a hung-up pty is looked at once in this long.
    uint64_t dry_retry_us_;
    size_t write_batch_;
    uint64_t hung_up_look_us_;
    NoticeBoard* board_ = nullptr;
    std::string name_;
    std::string notice_;  // the last one posted
};

}  // namespace platform
