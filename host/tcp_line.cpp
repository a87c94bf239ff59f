/*
 * Connects by trying the host's addresses in turn, blocking the caller meanwhile, then carries
 * bytes through FdLine. connected_ goes from true to false once, in hang_up, whether DTR drops or
 * the far end is lost. From then on nothing is received, bytes to send count as taken and there is
 * no descriptor to wait on.
 */
#include "host/tcp_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// One address tried with a bounded wait; the socket, or -1 with errno.
int connect_to(const addrinfo& a) {
    int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) return -1;
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            // close may change errno, which open turns into the reason it reports.
            int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
            // The limit is for one address: a name with two that stay silent takes about 20
            // seconds before open gives up.
            ready = ::poll(&p, 1, TcpLine::CONNECT_TIMEOUT_MS);
        } while (ready < 0 && errno == EINTR);
        int failure = 0;
        socklen_t length = sizeof failure;
        if (ready == 0) {
            // A poll that times out returns 0 without setting errno, so the reason is supplied
            // here.
            failure = ETIMEDOUT;
        } else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) {
            failure = errno;
        }
        if (failure != 0) {
            ::close(fd);
            errno = failure;
            return -1;
        }
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // keys go out as typed
    return fd;
}

}  // namespace

std::unique_ptr<TcpLine> TcpLine::open(const std::string& host, const std::string& port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int failed = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found)) {
        error = ::gai_strerror(failed);
        return nullptr;
    }
    int fd = -1;
    // Stays only when the list is empty; each failed address replaces it, so the last one's reason
    // is reported. The text counts only with a null result.
    error = "no address";
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = connect_to(*a);
        if (fd < 0) error = std::strerror(errno);
    }
    ::freeaddrinfo(found);
    if (fd < 0) return nullptr;
    // An IPv6 address in brackets, as it is written on the command line.
    std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return std::unique_ptr<TcpLine>(new TcpLine(fd, "tcp:" + shown + ":" + port));
}

size_t TcpLine::receive_some(uint8_t* out, size_t room, uint64_t now_us) {
    return connected_ ? FdLine::receive_some(out, room, now_us) : 0;
}

size_t TcpLine::send_some(const uint8_t* data, size_t count, uint64_t now_us) {
    // Claiming the whole count lets a sender go on after a hang-up instead of keeping bytes that
    // can no longer leave.
    return connected_ ? FdLine::send_some(data, count, now_us) : count;
}

void TcpLine::set_control(bool dtr, bool rts, uint64_t now_us) {
    FdLine::set_control(dtr, rts, now_us);
    // Only a fall of DTR hangs up. dtr_ starts false, so setting it low before it was ever raised
    // leaves the connection standing.
    if (dtr_ && !dtr) hang_up();
    dtr_ = dtr;
}

ModemStatus TcpLine::status(uint64_t) { return ModemStatus{true, true, false, connected_}; }

int TcpLine::wait_fd(short& events) { return connected_ ? FdLine::wait_fd(events) : -1; }

// Not after our own hang-up, whose last write may meet a far end that has gone as well.
void TcpLine::far_end_lost() {
    FdLine::far_end_lost();
    if (!connected_) return;
    hang_up();
    announce(where_ + " closed by the far end");
}

void TcpLine::hang_up() {
    if (!connected_) return;
    // Cleared before the flush, so that far_end_lost, if the flush leads there, returns without a
    // second hang-up or a notice.
    connected_ = false;
    flush();  // what was typed before the hang-up still goes
    ::shutdown(fd(), SHUT_RDWR);
}

}  // namespace platform
