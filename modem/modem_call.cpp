#include "modem/modem_call.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform {

namespace {

constexpr size_t HOLD = 4096;  // the far end's bytes read ahead of the terminal

// Every key and every block acknowledgement goes out at once: FdLine already gathers
// what the terminal sends in one go. A socket that refuses is only slower. Urgent data is
// read inline: a telnet server's Synch (Ctrl-C) is an IAC DM whose DM is the urgent byte,
// and read out of band it would leave the IAC to swallow the next data byte instead.
int call_socket(int fd) {
    int on = 1;
    static_cast<void>(::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
    static_cast<void>(::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on));
    return fd;
}

}  // namespace

ModemCall::ModemCall(int fd, bool known_telnet, const TelnetTerminal& terminal)
    : line_(call_socket(fd)), telnet_(known_telnet, out_, terminal) {
    in_.reserve(HOLD);
    send_out(0);
}

void ModemCall::send_out(uint64_t now_us) {
    for (uint8_t b : out_) line_.send(b, now_us);
    out_.clear();
    note_loss();
}

// FdLine forgets a hang-up once the descriptor looks alive again (a pty's far end can come
// back); a call that broke stays broken.
void ModemCall::note_loss() {
    if (line_.hung_up()) lost_ = true;
}

void ModemCall::flush() {
    line_.flush();
    note_loss();
}

void ModemCall::pump(uint64_t now_us) {
    if (lost_ || has_data()) return;
    in_.clear();
    in_pos_ = 0;
    while (in_.size() < HOLD) {
        int b = line_.receive(now_us);
        if (b < 0) break;
        telnet_.from_net(static_cast<uint8_t>(b), in_, out_);
    }
    send_out(now_us);
    // While bytes wait for the terminal the line is not read, and not polled for reading.
    line_.set_control(true, !has_data(), now_us);
}

int ModemCall::take(uint64_t now_us) {
    if (!has_data()) return -1;
    uint8_t b = in_[in_pos_++];
    if (!has_data()) line_.set_control(true, true, now_us);
    return b;
}

void ModemCall::send(uint8_t byte, uint64_t now_us) {
    telnet_.to_net(byte, out_);
    send_out(now_us);
}

// The descriptor line keeps no time of its own for what it sends: none is needed here.
void ModemCall::tell_terminal(const TelnetTerminal& terminal) {
    telnet_.tell(terminal, out_);
    send_out(0);
}

bool ModemCall::send_break(uint64_t now_us) {
    if (!telnet_.to_net_break(out_)) return false;
    send_out(now_us);
    return true;
}

int ModemCall::wait_fd(short& events) {
    if (lost_) return -1;
    return line_.wait_fd(events);
}

}  // namespace platform
