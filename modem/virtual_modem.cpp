#include "modem/virtual_modem.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pc/clock.h"
#include "modem/phonebook.h"

namespace platform {

using hayes::Result;

namespace {

constexpr size_t COMMAND_MAX = 255;  // a longer command line is answered ERROR
constexpr size_t OUT_MAX = 4096;     // echo beyond this, with the terminal not reading, is lost
constexpr uint64_t RING_PERIOD_US = 6'000'000;  // the ring cadence: 2 s on, 4 s off
constexpr uint64_t RING_ON_US = 2'000'000;

char upper(uint8_t c) { return hayes::ascii_upper(static_cast<char>(c)); }

}  // namespace

VirtualModem::VirtualModem(std::string phonebook_path, int listen_fd)
    : phonebook_path_(std::move(phonebook_path)), listen_fd_(listen_fd) {}

VirtualModem::~VirtualModem() {
    drop_incoming();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

void VirtualModem::output(std::string_view text) {
    for (char c : text)
        if (out_.size() < OUT_MAX) out_.push_back(static_cast<uint8_t>(c));
}

// A result always reaches the terminal, even behind information text that filled the room:
// a program waits for it. A line gives one, so they grow no faster than the terminal types;
// only a ring, which comes by itself, must find room.
void VirtualModem::result(Result r) {
    if (r == Result::RING && out_.size() >= OUT_MAX) return;
    std::string text = hayes::format_result(settings_, r, speed_);
    out_.insert(out_.end(), text.begin(), text.end());
}

// Things that happen by themselves: a dial ending, the far end's data or hang-up, the
// guard time after an escape, a caller ringing.
void VirtualModem::update(uint64_t now_us) {
    if (dialer_) update_dial(now_us);
    if (call_) {
        call_->pump(now_us);
        // Whatever the far end sent before it hung up reaches the terminal first.
        if (call_->lost() && (!online_ || !call_->has_data())) {
            hang_up_call();
            result(Result::NO_CARRIER);
        }
    }
    if (online_ && escape_count_ == 3 && now_us - last_sent_us_ >= settings_.guard_us()) {
        online_ = false;
        escape_count_ = 0;
        result(Result::OK);
    }
    update_incoming(now_us);
}

void VirtualModem::update_dial(uint64_t now_us) {
    TcpDialer::State state = dialer_->poll(now_us);
    if (state == TcpDialer::State::PENDING && now_us < dial_deadline_us_) return;
    if (state == TcpDialer::State::CONNECTED) {
        start_call(dialer_->take_socket(), dial_telnet_);
        dialer_.reset();
        go_online(now_us);
        return;
    }
    dialer_.reset();
    switch (state) {
    case TcpDialer::State::REFUSED: result(Result::BUSY); break;
    case TcpDialer::State::NOT_FOUND: result(Result::NO_ANSWER); break;
    default: result(Result::NO_CARRIER); break;  // unreachable, or no carrier within S7
    }
}

void VirtualModem::go_online(uint64_t now_us) {
    online_ = true;
    escape_count_ = 0;
    last_sent_us_ = now_us;  // the guard time before an escape counts from here
    result(Result::CONNECT);
}

void VirtualModem::hang_up_call() {
    dialer_.reset();
    call_.reset();
    online_ = false;
    escape_count_ = 0;
}

int VirtualModem::receive(uint64_t now_us) {
    update(now_us);
    if (!rts_) return -1;  // the terminal holds the modem back, as with &K3 on a real one
    if (!out_.empty()) {
        uint8_t b = out_.front();
        out_.pop_front();
        return b;
    }
    if (online_) return call_->take(now_us);
    return -1;
}

bool VirtualModem::can_send(uint64_t now_us) { return !online_ || call_->can_send(now_us); }

void VirtualModem::send(uint8_t byte, uint64_t now_us) {
    update(now_us);
    if (dialer_) {
        // Any character aborts a dial, as on a real modem; it is not taken as a command.
        hang_up_call();
        result(Result::NO_CARRIER);
    } else if (online_) {
        online_byte(byte, now_us);
    } else {
        command_byte(byte, now_us);
    }
}

// The Hayes escape: a quiet guard time, three escape characters each within the guard
// time of the one before, and a quiet guard time after (completed in update). The
// characters still go to the far end, as a real modem sends them down the line.
void VirtualModem::online_byte(uint8_t byte, uint64_t now_us) {
    uint64_t guard = settings_.guard_us();
    uint64_t quiet = now_us - last_sent_us_;
    if (byte != settings_.escape_char())
        escape_count_ = 0;
    else if (escape_count_ == 0)
        escape_count_ = quiet >= guard ? 1 : 0;
    else
        escape_count_ = escape_count_ < 3 && (guard == 0 || quiet < guard) ? escape_count_ + 1 : 0;
    last_sent_us_ = now_us;
    call_->send(byte, now_us);
}

void VirtualModem::command_byte(uint8_t byte, uint64_t now_us) {
    if (settings_.echo) output(std::string_view(reinterpret_cast<const char*>(&byte), 1));
    uint8_t c = byte & 0x7F;  // a terminal set for 7 bits and parity sends commands all the same
    switch (input_) {
    case Input::WAIT_A:
        if (upper(c) == 'A') input_ = Input::WAIT_T;
        break;
    case Input::WAIT_T:
        if (upper(c) == 'T') {
            input_ = Input::LINE;
            line_.clear();
            overflow_ = false;
        } else if (c == '/') {
            input_ = Input::WAIT_A;
            run_line(last_line_, now_us);
        } else if (upper(c) != 'A') {
            input_ = Input::WAIT_A;
        }
        break;
    case Input::LINE:
        if (c == settings_.s[hayes::S_CR]) {
            input_ = Input::WAIT_A;
            if (overflow_) {
                result(Result::ERROR);
            } else {
                last_line_ = line_;
                run_line(line_, now_us);
            }
        } else if (c == settings_.s[hayes::S_BS]) {
            if (line_.empty())
                input_ = Input::WAIT_T;
            else
                line_.pop_back();
        } else if (c >= 32 && c != 127) {
            if (line_.size() < COMMAND_MAX)
                line_.push_back(static_cast<char>(c));
            else
                overflow_ = true;
        }
        break;
    }
}

void VirtualModem::run_line(const std::string& line, uint64_t now_us) {
    hayes::Outcome o = hayes::execute(line, settings_);
    output(o.info);
    if (o.hang_up) hang_up_call();
    switch (o.then) {
    case hayes::Outcome::Then::RESULT: result(o.result); break;
    case hayes::Outcome::Then::DIAL: dial(o.dial, now_us); break;
    case hayes::Outcome::Then::ANSWER:
        if (incoming_ >= 0)
            answer(now_us);
        else
            result(Result::NO_CARRIER);
        break;
    case hayes::Outcome::Then::ONLINE:
        if (call_)
            go_online(now_us);
        else
            result(Result::NO_CARRIER);
        break;
    }
}

void VirtualModem::dial(const std::string& dial_string, uint64_t now_us) {
    if (call_) {
        result(Result::ERROR);  // a call is held: ATO goes back to it, ATH ends it
        return;
    }
    DialPlan plan = plan_dial(dial_string, read_phonebook(phonebook_path_));
    if (plan.kind == DialPlan::Kind::INVALID) {
        result(Result::ERROR);
        return;
    }
    if (plan.kind == DialPlan::Kind::UNKNOWN_NUMBER) {
        result(Result::NO_ANSWER);
        return;
    }
    drop_incoming();
    dialer_ = std::make_unique<TcpDialer>(plan.target.host, plan.target.port);
    if (schedule_) dialer_->follow(*schedule_);
    dial_telnet_ = plan.target.port == 23;
    dial_deadline_us_ = now_us + settings_.carrier_wait_us();
}

void VirtualModem::set_control(bool dtr, bool rts, uint64_t now_us) {
    update(now_us);
    rts_ = rts;
    bool dropped = dtr_ && !dtr;
    dtr_ = dtr;
    if (dropped) dtr_dropped();
}

bool VirtualModem::set_break(bool on, uint64_t now_us) {
    if (!online_ || !call_) return false;
    return on ? call_->send_break(now_us) : call_->carries_break();
}

void VirtualModem::dtr_dropped() {
    switch (settings_.dtr_mode) {
    case 1:
        if (online_) {
            online_ = false;
            escape_count_ = 0;
            result(Result::OK);
        }
        break;
    case 2:
    case 3:
        if (call_ || dialer_) {
            hang_up_call();
            result(Result::NO_CARRIER);
        }
        if (settings_.dtr_mode == 3) settings_ = hayes::Settings{};
        break;
    default: break;
    }
}

void VirtualModem::set_params(const LineParams& params, uint64_t) { speed_ = params.speed; }

ModemStatus VirtualModem::status(uint64_t now_us) {
    update(now_us);
    bool carrier = call_ != nullptr;
    return ModemStatus{can_send(now_us), true, now_us < ring_until_us_, settings_.dcd_mode == 0 || carrier};
}

void VirtualModem::tell_terminal(const char* type, int rows, int cols) {
    terminal_ = TelnetTerminal::told(type, rows, cols);
    if (call_) call_->tell_terminal(terminal_);
}

uint64_t VirtualModem::next_event_us(uint64_t now_us) {
    uint64_t next = NEVER_US;
    if (dialer_) next = dial_deadline_us_;
    if (online_ && escape_count_ == 3) next = std::min(next, last_sent_us_ + settings_.guard_us());
    if (incoming_ >= 0) next = std::min(next, next_ring_us_);
    if (ring_until_us_ > now_us) next = std::min(next, ring_until_us_);
    return next;
}

void VirtualModem::flush() {
    if (call_) call_->flush();
}

void VirtualModem::follow(const Schedule& schedule) {
    schedule_ = &schedule;
    listen_recheck_.follow(schedule);
    if (dialer_) dialer_->follow(schedule);
    if (call_) call_->follow(schedule);
}

void VirtualModem::woke(short revents, uint64_t now_us) {
    if (call_) call_->woke(revents, now_us);
}

int VirtualModem::wait_fd(short& events) {
    if (call_) return call_->wait_fd(events);
    if (dialer_) return dialer_->wait_fd(events);
    if (listen_fd_ >= 0 && incoming_ < 0 && !listen_failing_) {
        listen_recheck_.waiting();
        events = POLLIN;
        return listen_fd_;
    }
    return -1;
}

// Answering: a caller on the listening socket rings every RING_PERIOD_US, counted in S1,
// and is answered at the S0th ring (never with S0 at 0, nor with DTR down under &D2 and
// &D3) or by ATA. A caller that gives up stops the ringing. Callers while the line is busy
// wait in the listen queue.
void VirtualModem::update_incoming(uint64_t now_us) {
    if (listen_fd_ < 0 || call_ || dialer_) return;
    if (incoming_ < 0) {
        if (!listen_recheck_.look(now_us)) return;
        incoming_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // Out of descriptors, say: the caller stays queued and the socket stays readable, so
        // the machine must not wait on it, or it would never sleep; it tries again later.
        listen_failing_ = incoming_ < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                          errno != ECONNABORTED;
        if (incoming_ < 0) return;
        settings_.s[hayes::S_RING_COUNT] = 0;
        next_ring_us_ = now_us;
    }
    if (now_us < next_ring_us_) return;
    uint8_t probe;
    ssize_t n = ::recv(incoming_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        drop_incoming();
        settings_.s[hayes::S_RING_COUNT] = 0;
        return;
    }
    uint8_t& rings = settings_.s[hayes::S_RING_COUNT];
    if (rings < 255) ++rings;
    next_ring_us_ = now_us + RING_PERIOD_US;
    ring_until_us_ = now_us + RING_ON_US;
    result(Result::RING);
    uint8_t answer_at = settings_.s[hayes::S_ANSWER_RINGS];
    bool dtr_ready = dtr_ || settings_.dtr_mode < 2;
    if (answer_at > 0 && rings >= answer_at && dtr_ready) answer(now_us);
}

void VirtualModem::answer(uint64_t now_us) {
    int fd = incoming_;
    incoming_ = -1;
    ring_until_us_ = 0;
    // A caller may be a telnet client; the first bytes it sends tell.
    start_call(fd, false);
    go_online(now_us);
}

void VirtualModem::start_call(int fd, bool known_telnet) {
    call_ = std::make_unique<ModemCall>(fd, known_telnet, terminal_);
    if (schedule_) call_->follow(*schedule_);
}

void VirtualModem::drop_incoming() {
    if (incoming_ >= 0) ::close(incoming_);
    incoming_ = -1;
    ring_until_us_ = 0;
}

std::unique_ptr<SerialLine> make_virtual_modem(std::string phonebook_path, int listen_fd) {
    return std::make_unique<VirtualModem>(std::move(phonebook_path), listen_fd);
}

int listen_tcp(const std::string& address, uint16_t port) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof *v6;
    } else {
        errno = EINVAL;
        return -1;
    }
    int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace platform
