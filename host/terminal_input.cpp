#include "host/terminal_input.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "host/command_prefix.h"
#include "host/xterm_emulation.h"

namespace platform {

TerminalInput::TerminalInput(int fd, bool utf8, HostSignals& signals, std::function<void()> resized)
    : fd_(fd), saved_flags_(::fcntl(fd, F_GETFL)), is_tty_(::isatty(fd) == 1), signals_(signals),
      resized_(std::move(resized)), decoder_(utf8) {
    if (saved_flags_ < 0 || ::fcntl(fd_, F_SETFL, saved_flags_ | O_NONBLOCK) != 0) closed_ = true;
}

TerminalInput::~TerminalInput() {
    if (saved_flags_ >= 0) ::fcntl(fd_, F_SETFL, saved_flags_);
}

void TerminalInput::hint(NoticeBoard& board, std::string text, uint64_t for_us) {
    hint_board_ = &board;
    hint_ = std::move(text);
    hint_for_us_ = for_us;
    hint_ends_us_ = UINT64_MAX;  // counted from the next look, as for the first
    hint_board_->post(hint_);
}

void TerminalInput::end_hint() {
    hint_board_->withdraw(hint_);
    hint_board_ = nullptr;
    hint_ends_us_ = UINT64_MAX;
}

bool TerminalInput::woke(bool readable) {
    return readable || signals_.ready() || decoder_.deadline_us() != UINT64_MAX;
}

int TerminalInput::wait_fd(const Keyboard& keyboard) const {
    // While keys wait untaken the rest stays in the kernel, readable: waiting on it would not
    // sleep. Asked of the keyboard as it is now, since the program may have taken them since.
    return closed_ || keyboard.hit() ? -1 : fd_;
}

void TerminalInput::set_xterm(XtermEmulation& xterm, NoticeBoard& board, uint64_t notice_us,
                              std::function<void()> switched) {
    xterm_ = &xterm;
    notices_ = &board;
    notice_us_ = notice_us;
    auto say = [this](const std::string& text) { hint(*notices_, text, notice_us_); };
    xterm_host_keys_ = {emulation_switch(xterm, say, std::move(switched))};
}

bool TerminalInput::xterm_keys() const { return xterm_ && xterm_->on() && for_the_line_ && for_the_line_(); }

void TerminalInput::poll(Keyboard& keyboard, uint64_t now) {
    holding_ = keyboard.hit();
    HostSignals::Events events = signals_.take();
    if (events.terminate) throw SignalExit{events.terminate};
    if (events.resized && resized_) resized_();

    bool xterm = xterm_keys();
    if (!xterm) end_prefix();
    decoder_.pass_pastes(xterm);
    events_.clear();
    // One read a look, and none while keys the program has not taken are waiting: a paste
    // of any size waits in the kernel, not in the keyboard buffer.
    if (!holding_) read_keys(now);
    decoder_.expire(now, events_);
    if (hint_board_) {
        // A hint for as long as it takes stays UINT64_MAX.
        if (hint_ends_us_ == UINT64_MAX) hint_ends_us_ = now + std::min(hint_for_us_, UINT64_MAX - now);
        if (!events_.empty() || now >= hint_ends_us_) end_hint();
    }
    codes_.clear();
    std::span<const KeyEvent> rest(events_);
    if (xterm) rest = rest.subspan(xterm_codes(rest));
    pc_.clear();
    pc_codes(rest, pc_);
    take_host_keys(host_keys_, pc_);
    take_host_keys(xterm_host_keys_, pc_);
    if (!xterm && !pc_.empty() && for_the_line_ && for_the_line_())
        translate_keys(key_options_, pc_, codes_);
    else
        codes_.insert(codes_.end(), pc_.begin(), pc_.end());
    if (codes_.empty()) return;
    for (uint8_t code : codes_) keyboard.press(code, now);
    keyboard.advance(now);
    holding_ = true;
}

size_t TerminalInput::xterm_codes(std::span<const KeyEvent> events) {
    for (size_t i = 0; i < events.size(); ++i) {
        const KeyEvent& event = events[i];
        if (prefix_waits_ && event.kind != KeyEvent::Kind::PASTE_START) {
            if (run_prefix(event)) return i + 1;
            continue;
        }
        if (prefix_waits_) {
            // A paste is no command key: the prefix is over, and the paste goes whole.
            end_prefix();
            hint(*notices_, PREFIX_UNKNOWN, notice_us_);
        } else if (event.kind == KeyEvent::Kind::CHAR && event.code == PREFIX_KEY && event.mods == 0) {
            prefix_waits_ = true;
            hint(*notices_, PREFIX_WAITS, UINT64_MAX);  // for as long as the user takes
            continue;
        }
        xterm_bytes_.clear();
        xterm_bytes(*xterm_, event, xterm_bytes_);
        codes_.insert(codes_.end(), xterm_bytes_.begin(), xterm_bytes_.end());
    }
    return events.size();
}

bool TerminalInput::run_prefix(const KeyEvent& key) {
    end_prefix();
    PrefixCommand command = prefix_command(key);
    switch (command.kind) {
    case PrefixCommand::Kind::EXTENDED:
        if (const HostKey* host = host_key(command.scan)) {
            host->action();
        } else {
            codes_.push_back(0);
            codes_.push_back(command.scan);
        }
        return true;
    case PrefixCommand::Kind::STTY: {
        std::string line = stty_line(xterm_->rows(), xterm_->cols());
        codes_.insert(codes_.end(), line.begin(), line.end());
        return false;
    }
    case PrefixCommand::Kind::LITERAL: codes_.push_back(PREFIX_KEY); return false;
    case PrefixCommand::Kind::UNKNOWN: hint(*notices_, PREFIX_UNKNOWN, notice_us_); return false;
    }
    return false;
}

void TerminalInput::end_prefix() {
    if (!prefix_waits_) return;
    prefix_waits_ = false;
    if (hint_board_ && hint_ == PREFIX_WAITS) end_hint();
}

const HostKey* TerminalInput::host_key(uint8_t scan) const {
    for (const std::vector<HostKey>* keys : {&host_keys_, &xterm_host_keys_})
        for (const HostKey& key : *keys)
            if (key.scan == scan) return &key;
    return nullptr;
}

void TerminalInput::read_keys(uint64_t now_us) {
    if (closed_) return;
    uint8_t bytes[READ_CHUNK];
    ssize_t n;
    do {
        n = ::read(fd_, bytes, sizeof bytes);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        decoder_.feed({bytes, static_cast<size_t>(n)}, now_us, events_);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        // A terminal that is gone has hung up on the program; other input has just ended.
        if (is_tty_) throw SignalExit{SIGHUP};
        closed_ = true;
    }
}

}  // namespace platform
