#include "platform/host/terminal_input.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
// A busy program looks at the clock once in this many polls, and reads keys this often.
constexpr unsigned POLLS_PER_CLOCK_READ = 64;
constexpr uint64_t LOOK_EVERY_US = 5'000;
constexpr size_t READ_CHUNK = 256;
}  // namespace

TerminalInput::TerminalInput(int fd, bool utf8, const Clock& clock, HostSignals& signals, CursesScreen& screen)
    : fd_(fd), saved_flags_(::fcntl(fd, F_GETFL)), is_tty_(::isatty(fd) == 1), clock_(clock), signals_(signals),
      screen_(screen), decoder_(utf8) {
    if (saved_flags_ < 0 || ::fcntl(fd_, F_SETFL, saved_flags_ | O_NONBLOCK) != 0) closed_ = true;
}

TerminalInput::~TerminalInput() {
    if (saved_flags_ >= 0) ::fcntl(fd_, F_SETFL, saved_flags_);
}

int TerminalInput::wait_fd() const {
    look_ = true;
    return closed_ ? -1 : fd_;
}

void TerminalInput::poll(Keyboard& keyboard) {
    if (!look_ && ++quick_polls_ < POLLS_PER_CLOCK_READ) return;
    quick_polls_ = 0;
    uint64_t now = clock_.now_us();
    if (!look_ && now - looked_us_ < LOOK_EVERY_US && now < decoder_.deadline_us()) return;
    look_ = false;
    looked_us_ = now;

    HostSignals::Events events = signals_.take();
    if (events.terminate) throw SignalExit{events.terminate};
    if (events.resized) screen_.resize();

    codes_.clear();
    // Keys the program has not taken yet keep the rest waiting in the kernel: a paste of
    // any size holds the keyboard buffer to one read's worth.
    if (!keyboard.hit()) read_keys(now);
    decoder_.expire(now, codes_);
    if (codes_.empty()) return;
    for (uint8_t code : codes_) keyboard.press(code, now);
    keyboard.advance(now);
}

void TerminalInput::read_keys(uint64_t now_us) {
    uint8_t bytes[READ_CHUNK];
    while (!closed_) {
        ssize_t n = ::read(fd_, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            // A terminal that is gone has hung up on the program; other input has just ended.
            if (is_tty_) throw SignalExit{SIGHUP};
            closed_ = true;
            return;
        }
        decoder_.feed({bytes, static_cast<size_t>(n)}, now_us, codes_);
        if (static_cast<size_t>(n) < sizeof bytes) return;
    }
}

}  // namespace platform
