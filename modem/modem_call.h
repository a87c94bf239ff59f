// The far side of a virtual modem's call: a connected socket with the telnet layer on it.
// What the far end sends is read only while what came before it has been taken, so a
// terminal that does not keep up holds the far end back through TCP itself.
#pragma once

#include <cstdint>
#include <vector>

#include "host/fd_line.h"
#include "modem/telnet.h"

namespace platform {

class ModemCall {
public:
    // Takes ownership of a connected socket. known_telnet: the far end is a telnet port;
    // terminal: the user's, as it is told a telnet far end.
    ModemCall(int fd, bool known_telnet, const TelnetTerminal& terminal);

    // Reads what the far end has sent, once what was read before is taken, and answers its
    // telnet requests.
    void pump(uint64_t now_us);
    // The next byte for the terminal, or -1.
    int take(uint64_t now_us);
    bool has_data() const { return in_pos_ < in_.size(); }
    // The far end hung up or the connection broke.
    bool lost() const { return lost_; }

    bool can_send(uint64_t now_us) { return line_.can_send(now_us); }
    void send(uint8_t byte, uint64_t now_us);
    // The terminal's break, as telnet's IAC BRK; false on a raw call, which cannot carry one.
    bool send_break(uint64_t now_us);
    bool carries_break() const { return telnet_.mode() == Telnet::Mode::TELNET; }
    // The user's terminal changed: a telnet far end hears of its new size.
    void tell_terminal(const TelnetTerminal& terminal);
    void flush();
    int wait_fd(short& events);
    void woke(short revents, uint64_t now_us) { line_.woke(revents, now_us); }
    void follow(const Schedule& schedule) { line_.follow(schedule); }

private:
    void send_out(uint64_t now_us);
    void note_loss();

    FdLine line_;
    std::vector<uint8_t> out_;  // bytes for the far end, before they join the line's batch
    Telnet telnet_;
    std::vector<uint8_t> in_;   // the far end's data for the terminal
    size_t in_pos_ = 0;
    bool lost_ = false;
};

}  // namespace platform
