// A TCP connection being made without ever blocking the machine: the name is looked up
// on a thread of its own (getaddrinfo has no other way not to block), then each address
// is tried with a non-blocking connect whose end the machine's poll() sees (POLLOUT and
// SO_ERROR). Dropping the dialer abandons the attempt at once; a lookup still running
// finishes on its thread and frees what it holds.
#pragma once

#include <netdb.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/recheck.h"

namespace platform {

class TcpDialer {
public:
    enum class State { PENDING, CONNECTED, REFUSED, UNREACHABLE, NOT_FOUND };

    TcpDialer(const std::string& host, uint16_t port);
    ~TcpDialer();
    TcpDialer(const TcpDialer&) = delete;
    TcpDialer& operator=(const TcpDialer&) = delete;

    // Looks at the attempt (no system call unless something may have changed since the
    // last look, or the schedule's recheck time has gone by) and moves it on.
    State poll(uint64_t now_us);
    // With CONNECTED: the connected socket, now the caller's.
    int take_socket();
    // The descriptor and events the machine waits on, or -1.
    int wait_fd(short& events);
    // The schedule of the machine that waits on it.
    void follow(const Schedule& schedule) { recheck_.follow(schedule); }

    struct Lookup;  // shared with the lookup thread

private:
    void try_next_address();
    State finish(State state);

    std::shared_ptr<Lookup> lookup_;
    const addrinfo* next_ = nullptr;  // the next address to try, inside the lookup's list
    bool looked_up_ = false;
    int fd_ = -1;                     // the socket being connected
    State state_ = State::PENDING;
    bool refused_ = false;            // some address refused: the host is there, the port closed
    Recheck recheck_;                 // when a look with a system call is due
};

}  // namespace platform
