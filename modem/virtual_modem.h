// The built-in virtual modem: a Hayes-type modem on the serial side that dials TCP on the
// other, so the program's dialing, countdown, CONNECT speed and hang-up work with no
// hardware. Command lines begin with "AT" and end with S3 (carriage return); ATD dials
// HOST:PORT, HOST (port 23) or a number from the phonebook; "+++" between two guard
// times (S12) returns to command mode; DTR and DCD follow &D and &C.
//
// Everything about time reads the now_us of each call, so the command set and the guard
// times run on a virtual clock as well; the sockets are real, and what they wait on is
// handed to the machine's poll() through wait_fd().
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "modem/hayes_commands.h"
#include "modem/modem_call.h"
#include "host/recheck.h"
#include "host/tcp_dialer.h"
#include "pc/line.h"

namespace platform {

class VirtualModem : public SerialLine {
public:
    // phonebook_path: the phonebook file, read at each dial so that edits count at once;
    // empty for none. listen_fd: a listening socket whose callers ring, or -1; now the
    // modem's.
    explicit VirtualModem(std::string phonebook_path, int listen_fd = -1);
    ~VirtualModem() override;
    VirtualModem(const VirtualModem&) = delete;
    VirtualModem& operator=(const VirtualModem&) = delete;

    int receive(uint64_t now_us) override;
    bool can_send(uint64_t now_us) override;
    void send(uint8_t byte, uint64_t now_us) override;
    void set_control(bool dtr, bool rts, uint64_t now_us) override;
    void set_params(const LineParams& params, uint64_t now_us) override;
    // Online in a telnet call, a break's start goes to the far end as IAC BRK; the modem
    // itself, in command mode or on a raw call, has nowhere to carry it.
    bool set_break(bool on, uint64_t now_us) override;
    ModemStatus status(uint64_t now_us) override;
    // Kept for every call, and told a telnet far end online or held.
    void tell_terminal(const char* type, int rows, int cols) override;
    uint64_t next_event_us(uint64_t now_us) override;
    void flush() override;
    int wait_fd(short& events) override;
    void woke(short revents, uint64_t now_us) override;
    // The dial, the call's line and the listening socket go at the rates of the machine's
    // schedule, which outlives the wiring.
    void follow(const Schedule& schedule) override;

private:
    enum class Input { WAIT_A, WAIT_T, LINE };

    void update(uint64_t now_us);
    void update_dial(uint64_t now_us);
    void update_incoming(uint64_t now_us);
    void command_byte(uint8_t byte, uint64_t now_us);
    void online_byte(uint8_t byte, uint64_t now_us);
    void run_line(const std::string& line, uint64_t now_us);
    void dial(const std::string& dial_string, uint64_t now_us);
    void answer(uint64_t now_us);
    void start_call(int fd, bool known_telnet);
    void go_online(uint64_t now_us);
    void hang_up_call();
    void drop_incoming();
    void dtr_dropped();
    void result(hayes::Result r);
    void output(std::string_view text);

    std::string phonebook_path_;
    hayes::Settings settings_;
    std::deque<uint8_t> out_;  // echo, information text and results, for the terminal
    Input input_ = Input::WAIT_A;
    std::string line_;         // the command line after "AT"
    std::string last_line_;    // for A/
    bool overflow_ = false;
    bool dtr_ = false, rts_ = false;
    int32_t speed_ = 0;        // what the UART is programmed for: the CONNECT speed

    std::unique_ptr<TcpDialer> dialer_;
    bool dial_telnet_ = false;
    uint64_t dial_deadline_us_ = 0;

    std::unique_ptr<ModemCall> call_;
    TelnetTerminal terminal_;  // the user's, as a telnet far end is told it
    const Schedule* schedule_ = nullptr;
    bool online_ = false;      // data mode; a call without it is held in command mode
    int escape_count_ = 0;     // escape characters seen after a quiet guard time
    uint64_t last_sent_us_ = 0;

    int listen_fd_ = -1;
    int incoming_ = -1;        // a caller waiting to be answered
    Recheck listen_recheck_;   // when to look for a caller without a wait
    bool listen_failing_ = false;
    uint64_t next_ring_us_ = 0;
    uint64_t ring_until_us_ = 0;
};

// For the wiring: a virtual modem with the phonebook at phonebook_path (empty for none),
// answering callers of listen_fd when it is not -1.
std::unique_ptr<SerialLine> make_virtual_modem(std::string phonebook_path, int listen_fd = -1);

// A listening TCP socket on a numeric address and port (0 for any free port), or -1 with
// errno.
int listen_tcp(const std::string& address, uint16_t port);

}  // namespace platform
