// The signals a terminal program must answer, as events on a descriptor the machine waits
// on: SIGTERM, SIGHUP, SIGINT and SIGQUIT end the program (after the terminal is put
// back), SIGWINCH redraws the screen. They are blocked and read from a signalfd, so no
// handler ever interrupts the program or ncurses in the middle of a write.
#pragma once

#include <memory>
#include <string>

namespace platform {

// Thrown through the program when a signal ends it.
struct SignalExit {
    int signo;
};

class HostSignals {
public:
    struct Events {
        int terminate = 0;  // the signal that ends the program, or 0
        bool resized = false;
    };

    // Blocks the signals and opens their descriptor; null with the reason in error.
    static std::unique_ptr<HostSignals> open(std::string& error);
    ~HostSignals();
    HostSignals(const HostSignals&) = delete;
    HostSignals& operator=(const HostSignals&) = delete;

    int fd() const { return fd_; }
    // What arrived since the last look; never blocks.
    Events take();
    // A wait found the descriptor readable: something is there for the next take().
    void note_ready() { ready_ = true; }
    bool ready() const { return ready_; }
    // Ends the process by signo as if it had never been caught, so the parent sees it.
    [[noreturn]] static void die_by(int signo);

private:
    explicit HostSignals(int fd) : fd_(fd) {}
    int fd_;
    bool ready_ = false;
};

}  // namespace platform
