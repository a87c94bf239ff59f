#include "modem/telnet.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace platform {

using namespace telnet;

namespace {

// What this side agrees to perform, and what it lets the far end perform.
bool we_do(uint8_t option) { return option == OPT_BINARY || option == OPT_SGA || option == OPT_TTYPE || option == OPT_NAWS; }
bool they_may(uint8_t option) { return option == OPT_BINARY || option == OPT_SGA || option == OPT_ECHO; }

void put(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

// A subnegotiation's 16-bit value, high byte first, a 0xFF in it doubled (RFC 1073).
void put_16(std::vector<uint8_t>& out, uint16_t value) {
    for (auto b : {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}) {
        out.push_back(b);
        if (b == IAC) out.push_back(IAC);
    }
}

uint16_t clamp_16(int value) { return static_cast<uint16_t>(std::clamp(value, 0, 0xFFFF)); }

}  // namespace

TelnetTerminal TelnetTerminal::told(const char* type, int rows, int cols) {
    TelnetTerminal t;
    std::string name;
    for (const char* c = type; c && *c && name.size() < TYPE_MAX; ++c)
        if (*c > ' ' && *c < 127) name.push_back(*c);
    if (!name.empty()) t.type = name;
    t.rows = clamp_16(rows);
    t.cols = clamp_16(cols);
    t.sized = true;
    return t;
}

Telnet::Telnet(bool known_telnet, std::vector<uint8_t>& to_net, TelnetTerminal terminal)
    : mode_(known_telnet ? Mode::TELNET : Mode::DETECT),
      state_(known_telnet ? State::DATA : State::DETECT_IAC),
      terminal_(std::move(terminal)) {
    if (known_telnet) start(to_net);
}

// Asked for as soon as the connection is known to be telnet: an 8-bit clean line both
// ways without go-aheads, which is what lets XMODEM and YMODEM through.
void Telnet::start(std::vector<uint8_t>& to_net) {
    ask(WILL, OPT_BINARY, to_net);
    ask(DO, OPT_BINARY, to_net);
    ask(WILL, OPT_SGA, to_net);
    ask(DO, OPT_SGA, to_net);
    if (terminal_.sized) offer_window_size(to_net);
}

void Telnet::ask(uint8_t verb, uint8_t option, std::vector<uint8_t>& to_net) {
    OptionState& s = verb == WILL ? us_[option] : him_[option];
    if (s != NO) return;
    s = WANT_YES;
    put(to_net, {IAC, verb, option});
}

void Telnet::from_net(uint8_t byte, std::vector<uint8_t>& data, std::vector<uint8_t>& to_net) {
    if (mode_ == Mode::RAW) {
        data.push_back(byte);
        return;
    }
    if (mode_ == Mode::DETECT) {
        if (state_ == State::DETECT_IAC && byte == IAC) {
            state_ = State::IAC;  // held until the next byte says what it is
            return;
        }
        if (state_ == State::IAC && byte >= SB && byte != IAC) {
            mode_ = Mode::TELNET;
            start(to_net);
        } else {
            mode_ = Mode::RAW;
            if (state_ == State::IAC) data.push_back(IAC);
            data.push_back(byte);
            return;
        }
    }
    telnet_byte(byte, data, to_net);
}

void Telnet::telnet_byte(uint8_t byte, std::vector<uint8_t>& data, std::vector<uint8_t>& to_net) {
    switch (state_) {
    case State::CR:
        state_ = State::DATA;
        // Outside OPT_BINARY a bare carriage return travels as CR NUL (RFC 854).
        if (byte == NUL) return;
        [[fallthrough]];
    case State::DATA:
    case State::DETECT_IAC:
        if (byte == IAC) {
            state_ = State::IAC;
        } else {
            data.push_back(byte);
            if (byte == CR && !binary_in()) state_ = State::CR;
        }
        return;
    case State::IAC:
        if (byte == IAC) {
            data.push_back(IAC);
            state_ = State::DATA;
        } else if (byte == SB) {
            state_ = State::SB_OPTION;
        } else if (byte >= WILL) {
            verb_ = byte;
            state_ = State::VERB;
        } else {
            state_ = State::DATA;  // NOP, data mark, break, go-ahead and the rest mean nothing here
        }
        return;
    case State::VERB:
        negotiate(verb_, byte, to_net);
        state_ = State::DATA;
        return;
    case State::SB_OPTION:
        sb_option_ = byte;
        sb_len_ = 0;
        state_ = State::SB;
        return;
    case State::SB:
        if (byte == IAC) {
            state_ = State::SB_IAC;
        } else if (sb_len_ < SB_MAX) {
            sb_[sb_len_++] = byte;
        }
        return;
    case State::SB_IAC:
        if (byte == IAC) {
            if (sb_len_ < SB_MAX) sb_[sb_len_++] = IAC;
            state_ = State::SB;
        } else if (byte == SE) {
            subnegotiation(to_net);
            state_ = State::DATA;
        } else {
            // A subnegotiation cut short by another command: drop it and read the command.
            state_ = State::IAC;
            telnet_byte(byte, data, to_net);
        }
        return;
    }
}

// Every request that changes an option's state gets an answer; past the budget a request
// is dropped unanswered and the option stays as it is.
bool Telnet::may_answer(uint8_t option) {
    if (answers_[option] >= MAX_ANSWERS) return false;
    ++answers_[option];
    return true;
}

void Telnet::negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& to_net) {
    bool offer = verb == WILL || verb == WONT;
    OptionState& s = offer ? him_[option] : us_[option];
    bool wants_on = verb == WILL || verb == DO;
    if (wants_on && s == YES) return;
    bool agree = wants_on && (offer ? they_may(option) : we_do(option));
    // An agreement to what this side did not ask for itself, or a refusal of what is on or
    // asked for; nothing for an answer to this side's own request or a change to what is so.
    bool answer = agree ? s == NO : wants_on || s == YES;
    if (answer) {
        if (!may_answer(option)) return;
        uint8_t reply = agree ? (offer ? DO : WILL) : (offer ? DONT : WONT);
        put(to_net, {IAC, reply, option});
    }
    s = agree ? YES : NO;
    if (agree && !offer) enabled_us(option, to_net);
}

void Telnet::enabled_us(uint8_t option, std::vector<uint8_t>& to_net) {
    if (option == OPT_NAWS) window_size(to_net);
}

void Telnet::window_size(std::vector<uint8_t>& to_net) const {
    put(to_net, {IAC, SB, OPT_NAWS});
    put_16(to_net, terminal_.cols);
    put_16(to_net, terminal_.rows);
    put(to_net, {IAC, SE});
}

void Telnet::offer_window_size(std::vector<uint8_t>& to_net) {
    if (naws_offered_) return;
    naws_offered_ = true;
    ask(WILL, OPT_NAWS, to_net);
}

// A name of printable ASCII needs no doubling.
void Telnet::subnegotiation(std::vector<uint8_t>& to_net) {
    if (sb_option_ == OPT_TTYPE && us_[OPT_TTYPE] == YES && sb_len_ >= 1 && sb_[0] == TTYPE_SEND &&
        may_answer(OPT_TTYPE)) {
        put(to_net, {IAC, SB, OPT_TTYPE, TTYPE_IS});
        to_net.insert(to_net.end(), terminal_.type.begin(), terminal_.type.end());
        put(to_net, {IAC, SE});
    }
}

void Telnet::tell(const TelnetTerminal& terminal, std::vector<uint8_t>& to_net) {
    bool resized = !terminal_.sized || terminal.rows != terminal_.rows || terminal.cols != terminal_.cols;
    terminal_ = terminal;
    if (mode_ != Mode::TELNET || !terminal.sized || !resized) return;
    if (us_[OPT_NAWS] == YES)
        window_size(to_net);
    else
        offer_window_size(to_net);
}

void Telnet::to_net(uint8_t byte, std::vector<uint8_t>& out) const {
    out.push_back(byte);
    if (mode_ != Mode::TELNET) return;
    if (byte == IAC) out.push_back(IAC);
    if (byte == CR && !binary_out()) out.push_back(NUL);
}

bool Telnet::to_net_break(std::vector<uint8_t>& out) const {
    if (mode_ != Mode::TELNET) return false;
    out.push_back(IAC);
    out.push_back(BRK);
    return true;
}

}  // namespace platform
