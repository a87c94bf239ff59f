/*
 * Makes a TCP connection in steps: the constructor starts a detached thread for getaddrinfo, and
 * poll first watches for its done flag, then takes the addresses in turn until one connects or the
 * list ends. wait_fd, asked before a wait, also makes the next poll look; it gives the lookup's
 * eventfd first and the connecting socket afterwards. Once state_ has left PENDING, poll just
 * repeats it.
 */
#include "host/tcp_dialer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

namespace platform {

// Held by the dialer and the thread through a shared_ptr, so whichever lets go last frees the
// address list and closes the eventfd. A dialer dropped early leaves the thread's descriptor open
// until its write is over.
struct TcpDialer::Lookup {
    std::atomic<bool> done{false};
    int error = 0;
    addrinfo* result = nullptr;
    int event_fd = -1;  // written once the lookup is done, to wake the machine's poll()

    ~Lookup() {
        if (result) ::freeaddrinfo(result);
        if (event_fd >= 0) ::close(event_fd);
    }
};

TcpDialer::TcpDialer(const std::string& host, uint16_t port) : lookup_(std::make_shared<Lookup>()) {
    lookup_->event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (lookup_->event_fd < 0) {
        state_ = State::UNREACHABLE;
        return;
    }
    try {
        std::thread([lookup = lookup_, host, service = std::to_string(port)] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            lookup->error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &lookup->result);
            // Pairs with the acquire load in poll: a dialer that sees done also sees error and
            // result, which are plain fields. It is stored before the eventfd is written, or a
            // woken dialer could still find it false.
            lookup->done.store(true, std::memory_order_release);
            uint64_t one = 1;
            // Only a wake-up: the flag is what counts, and the dialer looks again within the recheck time.
            if (::write(lookup->event_fd, &one, sizeof one) < 0) return;
        }).detach();
    } catch (const std::system_error&) {
        state_ = State::UNREACHABLE;
    }
}

TcpDialer::~TcpDialer() {
    if (fd_ >= 0) ::close(fd_);
}

TcpDialer::State TcpDialer::finish(State state) {
    state_ = state;
    if (state != State::CONNECTED && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return state_;
}

void TcpDialer::try_next_address() {
    while (next_) {
        const addrinfo* a = next_;
        // Moved on before the attempt, so that a connect that fails later, in poll, is followed by
        // the next address and not by the same one.
        next_ = a->ai_next;
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            fd_ = fd;
            finish(State::CONNECTED);
            return;
        }
        // An interrupted non-blocking connect goes on by itself, like one in progress.
        if (errno == EINPROGRESS || errno == EINTR) {
            fd_ = fd;
            return;
        }
        if (errno == ECONNREFUSED) refused_ = true;
        ::close(fd);
    }
    // One refusal outweighs other failures: a first address that refuses and a second that cannot
    // be reached end as REFUSED.
    finish(refused_ ? State::REFUSED : State::UNREACHABLE);
}

TcpDialer::State TcpDialer::poll(uint64_t now_us) {
    if (state_ != State::PENDING) return state_;
    if (!recheck_.look(now_us)) return state_;
    if (!looked_up_) {
        if (!lookup_->done.load(std::memory_order_acquire)) return state_;
        looked_up_ = true;
        int e = lookup_->error;
        if (e == EAI_NONAME || e == EAI_NODATA || e == EAI_AGAIN || e == EAI_FAIL) return finish(State::NOT_FOUND);
        if (e != 0) return finish(State::UNREACHABLE);
        next_ = lookup_->result;
        try_next_address();
        return state_;
    }
    if (fd_ < 0) return state_;
    pollfd p{fd_, POLLOUT, 0};
    int n = ::poll(&p, 1, 0);
    if (n == 0 || (n < 0 && errno == EINTR)) return state_;
    int err = 0;
    socklen_t len = sizeof err;
    // POLLOUT comes when a connect fails as well as when it succeeds; SO_ERROR tells which, with 0
    // for connected.
    if (n < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) return finish(State::CONNECTED);
    if (err == ECONNREFUSED) refused_ = true;
    ::close(fd_);
    fd_ = -1;
    try_next_address();
    return state_;
}

int TcpDialer::take_socket() {
    int fd = fd_;
    // With fd_ at -1 the destructor no longer closes the socket the caller now owns.
    fd_ = -1;
    return fd;
}

int TcpDialer::wait_fd(short& events) {
    recheck_.waiting();  // whatever wakes the machine, the next poll looks
    if (state_ != State::PENDING) return -1;
    if (!looked_up_) {
        events = POLLIN;
        return lookup_->event_fd;
    }
    events = POLLOUT;
    return fd_;
}

}  // namespace platform
