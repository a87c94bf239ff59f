// The virtual modem on COM2 of an emulated PC, opened by the serial driver as the program
// opens it, and TCP peers on 127.0.0.1 for it to call. Waits are bounded and end as soon
// as what they wait for has come; the machine runs while they wait, so the modem's line
// batches reach the peer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/host_clock.h"
#include "modem/virtual_modem.h"
#include "pc/machine.h"
#include "tests/support/machine_fixture.h"

namespace testing_support {

// Sends text to the modem through the driver, at the driver's pace.
void modem_type(std::string_view text);
// What the modem has sent so far, appended to got; waits until got holds want or
// timeout_us has passed on the machine clock. Returns whether want came.
bool modem_wait_for(std::string& got, std::string_view want, uint64_t timeout_us);
// Everything the modem sends within for_us.
std::string modem_collect(uint64_t for_us);

// A listening socket on 127.0.0.1 at a free port.
class TcpServer {
public:
    explicit TcpServer(int backlog = 8);
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    // The next caller, waiting up to timeout_us of real time; -1 if none came.
    int accept(uint64_t timeout_us = 5 * SEC) const;

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A connected socket the test holds: the far end of a call.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    bool ok() const { return fd_ >= 0; }
    void write(std::string_view bytes) const;
    // Sends bytes whose last one is TCP urgent data (MSG_OOB).
    void write_urgent(std::string_view bytes) const;
    // Reads until count bytes have come or timeout_us has passed, running the machine.
    std::string read(size_t count, uint64_t timeout_us = 5 * SEC) const;
    // Whether the modem closed its side within timeout_us, running the machine.
    bool sees_hang_up(uint64_t timeout_us = 5 * SEC) const;
    void close();

private:
    int fd_;
};

// A machine on the real clock with the modem on COM2, the port open at 2400 8N1 with the
// program's flow switches.
class ModemNetTest : public ::testing::Test {
protected:
    ModemNetTest() : ModemNetTest("") {}
    explicit ModemNetTest(const std::string& phonebook_path, int listen_fd = -1);
    ~ModemNetTest() override;

    // Types a command line (CR added) and waits for want after it; returns what came.
    std::string command(const std::string& line, std::string_view want, uint64_t timeout_us = 5 * SEC);
    // Dials 127.0.0.1 at port and returns the peer the server accepted.
    std::unique_ptr<Peer> dial(const TcpServer& server, int32_t speed = 2400);

    platform::HostClock clock;
    platform::ProgramMachine program_machine{clock, platform::HOST_SCHEDULE};
    platform::Machine& machine = program_machine.machine();
    platform::VirtualModem modem;
    std::string received;  // everything the modem sent since the last command
};

}  // namespace testing_support
