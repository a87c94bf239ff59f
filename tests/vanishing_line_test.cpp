// A line whose far end vanishes in the middle of a transfer, on the real clock: a pty whose
// program ends, a TCP peer that closes, a modem call whose far end hangs up. Each reads as
// a lost carrier; the transfer ends with "Loss of Carrier Detected!" and hands the port
// back, and the program idles on the dead line without spinning.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/host/tcp_line.h"
#include "platform/host/virtual_modem.h"
#include "serial/com.h"
#include "tests/support/modem_fixture.h"
#include "tests/support/pty_peer.h"
#include "tests/support/xmodem_peer.h"
#include "xfer/xfer.h"

using namespace testing_support;

namespace {

std::string g_events;

int16_t record(int16_t event, int32_t value, const char* text) {
    if (event == XS_ERROR) g_events += std::to_string(value) + " " + text + "|";
    return 1;
}

// What the far end says before it goes: a header and the first block; the second never comes.
const std::string OPENING = header_block("V.DAT") + data_block(1, std::string(128, 'a'));

// The far end of a socket: sends the opening, waits until the receiver has acknowledged
// the header and the first block, then closes.
class VanishingPeer {
public:
    explicit VanishingPeer(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~VanishingPeer() {
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

private:
    void run() {
        if (::send(fd_, OPENING.data(), OPENING.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(OPENING.size())) return;
        for (int acks = 0; acks < 2;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1) return;
            char buffer[64];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            acks += static_cast<int>(std::count(buffer, buffer + n, static_cast<char>(ACK)));
        }
        ::close(fd_);
        fd_ = -1;
    }
    int fd_;
    std::thread thread_;
};

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class VanishingLineTest : public PeerTest {
protected:
    void open_port() {
        com_open(2, 4096);
        com_set_port(115200, 8, 0, 1);
    }
    // A program on a pty that prints the opening and ends a second later.
    void pty_far_end() {
        write_file(path("opening"), OPENING);
        start_peer({"sh", "-c", "cat opening; sleep 1"});
        open_port();
    }
    void tcp_far_end() {
        std::string error;
        tcp = platform::TcpLine::open("127.0.0.1", std::to_string(server.port()), error);
        ASSERT_NE(tcp, nullptr) << error;
        machine.wire_com(2, *tcp);
        far = std::make_unique<VanishingPeer>(server.accept());
        open_port();
    }
    void modem_far_end() {
        modem = std::make_unique<platform::VirtualModem>("");
        machine.wire_com(2, *modem);
        open_port();
        std::string got;
        modem_type("ATDT127.0.0.1:" + std::to_string(server.port()) + "\r");
        ASSERT_TRUE(modem_wait_for(got, "CONNECT 115200\r\n", 5 * SEC)) << got;
        far = std::make_unique<VanishingPeer>(server.accept());
    }

    TcpServer server;
    std::unique_ptr<platform::TcpLine> tcp;
    std::unique_ptr<platform::VirtualModem> modem;
    std::unique_ptr<VanishingPeer> far;
};

TEST_F(VanishingLineTest, ReadsAsLostCarrierAndEndsTheTransfer) {
    struct Case {
        const char* what;
        std::function<void()> far_end;  // wires COM2 to it and opens the port
    };
    for (const Case& c : {Case{"a pty whose program ends", [this] { pty_far_end(); }},
                          Case{"a TCP peer that closes", [this] { tcp_far_end(); }},
                          Case{"a modem call hung up at the far end", [this] { modem_far_end(); }}}) {
        SCOPED_TRACE(c.what);
        g_events.clear();
        std::filesystem::remove(path("V.DAT"));
        c.far_end();
        com_set_format(7, 1, 1);
        int32_t start = elapsed_clock();
        EXPECT_EQ(xfer_receive(YMODEM, record, "."), 0);
        EXPECT_LT(elapsed_clock() - start, 9 * 18) << "seen at once, not after the 10-second wait";
        EXPECT_EQ(g_events, "2 Loss of Carrier Detected!|");
        EXPECT_EQ(read_file(path("V.DAT")), std::string(128, 'a'));
        EXPECT_EQ(com_get_data_bits(), 7) << "the port is handed back";
        EXPECT_EQ(com_carrier(), 0);

        // A second on the dead line, as the main loop polls it: the machine sleeps.
        double cpu = cpu_seconds();
        int32_t idle = elapsed_clock();
        while (elapsed_clock() - idle < 18) com_carrier();
        EXPECT_LT(cpu_seconds() - cpu, 0.3) << "a spinning core";
        com_putc('x');  // a byte for a far end that is gone is lost, not a hang
        com_close();
        far.reset();
    }
}

}  // namespace
