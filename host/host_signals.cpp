/*
 * Turns signals into events: open() blocks them and makes the descriptor, take() drains it, and
 * die_by() ends the process once the caller has finished.
 */
#include "host/host_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr int ENDING[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// One set serves the blocking, the descriptor and the unblocking, so the three always agree.
sigset_t handled_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : ENDING) sigaddset(&set, s);
    sigaddset(&set, SIGWINCH);
    return set;
}

}  // namespace

std::unique_ptr<HostSignals> HostSignals::open(std::string& error) {
    // A line whose far end vanished answers a write with EPIPE, not by ending the program.
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        error = std::string("cannot ignore SIGPIPE: ") + std::strerror(errno);
        return nullptr;
    }
    // Blocked before the descriptor exists, so a signal that arrives in between stays pending to
    // be read.
    sigset_t set = handled_set();
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        error = std::string("cannot block signals: ") + std::strerror(errno);
        return nullptr;
    }
    int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open a signalfd: ") + std::strerror(errno);
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        return nullptr;
    }
    return std::unique_ptr<HostSignals>(new HostSignals(fd));
}

HostSignals::~HostSignals() {
    ::close(fd_);
    sigset_t set = handled_set();
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

HostSignals::Events HostSignals::take() {
    Events events;
    ready_ = false;
    signalfd_siginfo info;
    // Reads until the descriptor is empty, which SFD_NONBLOCK reports as an error instead of
    // waiting. Several resizes become one, and the first ending signal read is kept.
    for (;;) {
        ssize_t n = ::read(fd_, &info, sizeof info);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof info)) break;
        int signo = static_cast<int>(info.ssi_signo);
        if (signo == SIGWINCH)
            events.resized = true;
        else if (!events.terminate)
            events.terminate = signo;
    }
    return events;
}

// The signal must be unblocked as well as set to its default, or raise() would only leave it
// pending.
void HostSignals::die_by(int signo) {
    ::signal(signo, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signo);
    std::_Exit(128 + signo);  // a signal whose default is not to end the process
}

}  // namespace platform
