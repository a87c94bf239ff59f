// The telnet side of a virtual modem call (RFC 854, 855). IAC sequences from the far end
// are answered and taken out of the data; 0xFF in data is doubled both ways. BINARY and
// SGA are agreed both ways, ECHO only from the far end, TTYPE answers the user's terminal
// ("ANSI" until told otherwise) and NAWS gives its size (80x25 until one is told; offered
// once one is, and sent again at each new size); everything else is refused. Options follow
// RFC 1143's states, so no request is ever answered twice and two peers cannot loop; a far
// end that flips an option on and off for ever is answered a bounded number of times for it
// (RFC 1143's loop protection), and then no more.
//
// A call to a port other than 23 may or may not be telnet: it is taken as telnet only if
// the far end's very first bytes are IAC and a negotiation verb, and as raw bytes
// otherwise, so a binary stream that happens to hold 0xFF later is never touched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Option names carry OPT_ so that termios.h, whose ECHO is a macro, can sit beside them.
namespace telnet {
constexpr uint8_t SE = 240, BRK = 243, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, IAC = 255;
constexpr uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31;
constexpr uint8_t TTYPE_IS = 0, TTYPE_SEND = 1;
constexpr uint8_t CR = 13, NUL = 0;
}  // namespace telnet

// The user's terminal as a telnet server is told it: the name TERMINAL-TYPE answers and the
// window NAWS gives.
struct TelnetTerminal {
    std::string type = "ANSI";
    uint16_t rows = 25, cols = 80;
    bool sized = false;  // a size was told: NAWS is offered, and sent again at each new size

    // What a line is told (pc/line.h): the type cut to a terminal-type name (printable ASCII
    // without spaces, at most TYPE_MAX; "ANSI" for none), the size within NAWS's 16 bits.
    static TelnetTerminal told(const char* type, int rows, int cols);
    static constexpr size_t TYPE_MAX = 40;
};

class Telnet {
public:
    enum class Mode { DETECT, TELNET, RAW };

    // A known telnet host (port 23) gets the options asked for at once, through to_net.
    Telnet(bool known_telnet, std::vector<uint8_t>& to_net, TelnetTerminal terminal = {});

    // One byte from the far end: data for the terminal goes to data, answers to to_net.
    void from_net(uint8_t byte, std::vector<uint8_t>& data, std::vector<uint8_t>& to_net);
    // One byte from the terminal, escaped as the connection needs, into to_net.
    void to_net(uint8_t byte, std::vector<uint8_t>& out) const;
    // A break from the terminal as IAC BRK into to_net; false, and nothing, on a raw
    // connection (or one not yet known to be telnet), which has no way to carry one.
    bool to_net_break(std::vector<uint8_t>& out) const;
    // The user's terminal from now on; a new size goes to the far end at once, through to_net,
    // where NAWS is agreed, and is offered where it is not (once a call: a server that
    // refused it is not asked again).
    void tell(const TelnetTerminal& terminal, std::vector<uint8_t>& to_net);

    Mode mode() const { return mode_; }
    bool binary_in() const { return him_[telnet::OPT_BINARY] == YES; }
    bool binary_out() const { return us_[telnet::OPT_BINARY] == YES; }

private:
    // RFC 1143 without queues: this side never asks to turn an option off.
    enum OptionState : uint8_t { NO, YES, WANT_YES };
    enum class State { DATA, CR, IAC, VERB, SB_OPTION, SB, SB_IAC, DETECT_IAC };

    void start(std::vector<uint8_t>& to_net);
    void telnet_byte(uint8_t byte, std::vector<uint8_t>& data, std::vector<uint8_t>& to_net);
    void negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& to_net);
    void enabled_us(uint8_t option, std::vector<uint8_t>& to_net);
    void subnegotiation(std::vector<uint8_t>& to_net);
    void ask(uint8_t verb, uint8_t option, std::vector<uint8_t>& to_net);
    void offer_window_size(std::vector<uint8_t>& to_net);
    void window_size(std::vector<uint8_t>& to_net) const;

    static constexpr size_t SB_MAX = 64;  // longer subnegotiations are cut; none we answer is long
    static constexpr uint8_t MAX_ANSWERS = 16;  // per option; a sane peer needs a few

    bool may_answer(uint8_t option);

    Mode mode_;
    State state_;
    uint8_t verb_ = 0;
    uint8_t sb_option_ = 0;
    std::array<uint8_t, SB_MAX> sb_{};
    size_t sb_len_ = 0;
    std::array<OptionState, 256> us_{};   // options this side performs
    std::array<OptionState, 256> him_{};  // options the far end performs
    std::array<uint8_t, 256> answers_{};  // answers given for each option
    TelnetTerminal terminal_;
    bool naws_offered_ = false;
};

}  // namespace platform
