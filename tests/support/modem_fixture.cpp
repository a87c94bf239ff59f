/*
 * Drives a virtual modem through the serial driver and plays the far end of its calls over
 * loopback TCP. The waits that poll with delay_ms keep the machine turning, and a Peer reads its
 * socket without blocking so that a quiet far end cannot stop it. ModemNetTest wires the modem and
 * opens the port; dial then goes through command, modem_type and modem_wait_for, and hands the
 * accepted socket to a Peer that owns it.
 */
#include "tests/support/modem_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "pc/pc.h"
#include "serial/com.h"

namespace testing_support {

namespace {

constexpr int16_t RX_RING = 4096;

uint64_t machine_now() { return platform::Machine::current().now_us(); }

void take_received(std::string& got) {
    while (com_ready()) got.push_back(static_cast<char>(com_getc()));
}

}  // namespace

void modem_type(std::string_view text) {
    for (char c : text) com_putc(static_cast<uint8_t>(c));
}

// got is searched from its start, so text left by an earlier wait can satisfy this one at once;
// command clears it first for that reason.
bool modem_wait_for(std::string& got, std::string_view want, uint64_t timeout_us) {
    uint64_t end = machine_now() + timeout_us;
    for (;;) {
        // Draining and searching come before the deadline check, so even a timeout of 0 tests what
        // is already there.
        take_received(got);
        if (got.find(want) != std::string::npos) return true;
        if (machine_now() >= end) return false;
        delay_ms(1);
    }
}

std::string modem_collect(uint64_t for_us) {
    std::string got;
    uint64_t end = machine_now() + for_us;
    while (machine_now() < end) {
        take_received(got);
        delay_ms(1);
    }
    // Bytes that arrived during the last delay are still with the driver when the loop ends.
    take_received(got);
    return got;
}

TcpServer::TcpServer(int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 in addr makes the kernel pick a free one, which getsockname writes back into addr.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ADD_FAILURE() << "no listening socket: " << std::strerror(errno);
        return;
    }
    port_ = ntohs(addr.sin_port);
}

TcpServer::~TcpServer() {
    if (fd_ >= 0) ::close(fd_);
}

int TcpServer::accept(uint64_t timeout_us) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout_us / 1000)) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

Peer::~Peer() { close(); }

void Peer::close() {
    if (fd_ >= 0) ::close(fd_);
    // With -1 here, the destructor's close does nothing after a test's own.
    fd_ = -1;
}

void Peer::write(std::string_view bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take just part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed far
        // end into an error instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            ADD_FAILURE() << "peer write: " << std::strerror(errno);
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void Peer::write_urgent(std::string_view bytes) const {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_OOB | MSG_NOSIGNAL);
    if (n != static_cast<ssize_t>(bytes.size())) ADD_FAILURE() << "peer urgent write: " << std::strerror(errno);
}

std::string Peer::read(size_t count, uint64_t timeout_us) const {
    std::string got;
    uint64_t end = machine_now() + timeout_us;
    while (got.size() < count && machine_now() < end) {
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, count - got.size()), MSG_DONTWAIT);
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) break;
        delay_ms(1);
    }
    return got;
}

bool Peer::sees_hang_up(uint64_t timeout_us) const {
    uint64_t end = machine_now() + timeout_us;
    while (machine_now() < end) {
        char buf[256];
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        // Data still arriving is read and dropped; an end of stream or a real error, such as a
        // reset, counts as the hang-up.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
        if (n < 0) delay_ms(1);
    }
    return false;
}

ModemNetTest::ModemNetTest(const std::string& phonebook_path, int listen_fd) : modem(phonebook_path, listen_fd) {
    machine.wire_com(2, modem);
    com_open(2, RX_RING);
    com_set_port(2400, 8, 0, 1);
    // The program's switches, except XON: the tests pass every byte value.
    com_set_cts_flow(1);
    com_set_rts_flow(1);
}

ModemNetTest::~ModemNetTest() { com_close(); }

std::string ModemNetTest::command(const std::string& line, std::string_view want, uint64_t timeout_us) {
    received.clear();
    modem_type(line + "\r");
    EXPECT_TRUE(modem_wait_for(received, want, timeout_us)) << line << " gave " << ::testing::PrintToString(received);
    return received;
}

std::unique_ptr<Peer> ModemNetTest::dial(const TcpServer& server, int32_t speed) {
    com_set_baud(speed);
    // CONNECT may come before accept is called, because the kernel completes the connection in the
    // listen backlog.
    command("ATDT127.0.0.1:" + std::to_string(server.port()), "CONNECT " + std::to_string(speed) + "\r\n");
    return std::make_unique<Peer>(server.accept());
}

}  // namespace testing_support
