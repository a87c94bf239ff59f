#include "host/terminal_input.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

void TerminalInput::poll(Keyboard& keyboard, uint64_t now) {
    holding_ = keyboard.hit();
    HostSignals::Events events = signals_.take();
    if (events.terminate) throw SignalExit{events.terminate};
    if (events.resized && resized_) resized_();

    codes_.clear();
    // One read a look, and none while keys the program has not taken are waiting: a paste
    // of any size waits in the kernel, not in the keyboard buffer.
    if (!holding_) read_keys(now);
    decoder_.expire(now, codes_);
    if (hint_board_) {
        if (hint_ends_us_ == UINT64_MAX) hint_ends_us_ = now + hint_for_us_;
        if (!codes_.empty() || now >= hint_ends_us_) end_hint();
    }
    take_host_keys(host_keys_, codes_);
    if (codes_.empty()) return;
    std::vector<uint8_t>* keys = &codes_;
    if (for_the_line_ && for_the_line_()) {
        translated_.clear();
        translate_keys(key_options_, codes_, translated_);
        keys = &translated_;
    }
    for (uint8_t code : *keys) keyboard.press(code, now);
    keyboard.advance(now);
    holding_ = true;
}

void TerminalInput::read_keys(uint64_t now_us) {
    if (closed_) return;
    uint8_t bytes[READ_CHUNK];
    ssize_t n;
    do {
        n = ::read(fd_, bytes, sizeof bytes);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        decoder_.feed({bytes, static_cast<size_t>(n)}, now_us, codes_);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        // A terminal that is gone has hung up on the program; other input has just ended.
        if (is_tty_) throw SignalExit{SIGHUP};
        closed_ = true;
    }
}

}  // namespace platform
