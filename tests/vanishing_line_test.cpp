// A line whose far end vanishes in the middle of a transfer, on the real clock: a pty whose
// program ends, a TCP peer that closes, a modem call whose far end hangs up; and the
// transfer receiving or sending. Each reads as a lost carrier; the transfer ends with
// "Loss of Carrier Detected!" and hands the port back, and the program idles on the dead
// line without spinning.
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

#include "host/tcp_line.h"
#include "modem/virtual_modem.h"
#include "serial/com.h"
#include "tests/support/modem_fixture.h"
#include "tests/support/pty_peer.h"
#include "tests/support/xmodem_peer.h"
#include "xfer/xfer.h"

using namespace testing_support;

namespace {

std::string g_events;

int16_t record(int16_t event, int64_t value, const char* text) {
    if (event == XS_ERROR) g_events += std::to_string(value) + " " + text + "|";
    return 1;
}

// The two directions: what the far end says before it goes, and what it waits to hear.
// Receiving, it sends a header and the first block and goes once both are acknowledged,
// so the second block never comes; sending, it asks with C and goes once the first block
// has come, so it is never acknowledged.
struct Direction {
    const char* what;
    std::string says;
    bool (*heard_enough)(const std::string& heard);
    std::function<int16_t()> transfer;
    const char* error;  // the error event, with the block number
};

// A socket's far end in a thread of its own: says its piece, listens, then closes.
class VanishingPeer {
public:
    VanishingPeer(int fd, const Direction& d) : fd_(fd), thread_([this, &d] { run(d); }) {}
    ~VanishingPeer() {
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

private:
    void run(const Direction& d) {
        if (::send(fd_, d.says.data(), d.says.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(d.says.size())) return;
        std::string heard;
        while (!d.heard_enough(heard)) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1) return;
            char buffer[256];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            heard.append(buffer, static_cast<size_t>(n));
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
    // A program on a pty that says its piece and ends a second later, whatever it hears.
    void pty_far_end(const Direction& d) {
        write_file(path("says"), d.says);
        start_peer({"sh", "-c", "cat says; sleep 1"});
        open_port();
    }
    void tcp_far_end(const Direction& d) {
        std::string error;
        tcp = platform::TcpLine::open("127.0.0.1", std::to_string(server.port()), error);
        ASSERT_NE(tcp, nullptr) << error;
        machine.wire_com(2, *tcp);
        far = std::make_unique<VanishingPeer>(server.accept(), d);
        open_port();
    }
    void modem_far_end(const Direction& d) {
        modem = std::make_unique<platform::VirtualModem>("");
        machine.wire_com(2, *modem);
        open_port();
        std::string got;
        modem_type("ATDT127.0.0.1:" + std::to_string(server.port()) + "\r");
        ASSERT_TRUE(modem_wait_for(got, "CONNECT 115200\r\n", 5 * SEC)) << got;
        far = std::make_unique<VanishingPeer>(server.accept(), d);
    }

    TcpServer server;
    std::unique_ptr<platform::TcpLine> tcp;
    std::unique_ptr<platform::VirtualModem> modem;
    std::unique_ptr<VanishingPeer> far;
};

TEST_F(VanishingLineTest, ReadsAsLostCarrierAndEndsTheTransfer) {
    const std::string block = std::string(128, 'a');
    write_file(path("OUT.DAT"), block);
    static const char* const files[] = {"OUT.DAT", nullptr};
    const Direction directions[] = {
        {"receiving", header_block("V.DAT") + data_block(1, block),
         [](const std::string& heard) { return std::count(heard.begin(), heard.end(), static_cast<char>(ACK)) >= 2; },
         [] { return xfer_receive(YMODEM, record, "."); }, "2 Loss of Carrier Detected!|"},
        {"sending", "C", [](const std::string& heard) { return heard.size() >= 133; },
         [] { return xfer_send(XMODEM, record, files); }, "1 Loss of Carrier Detected!|"},
    };
    struct FarEnd {
        const char* what;
        std::function<void(const Direction&)> connect;  // wires COM2 to it and opens the port
    };
    const FarEnd far_ends[] = {
        {"a pty whose program ends", [this](const Direction& d) { pty_far_end(d); }},
        {"a TCP peer that closes", [this](const Direction& d) { tcp_far_end(d); }},
        {"a modem call hung up at the far end", [this](const Direction& d) { modem_far_end(d); }},
    };
    for (const Direction& d : directions)
        for (const FarEnd& f : far_ends) {
            SCOPED_TRACE(std::string(d.what) + " over " + f.what);
            g_events.clear();
            std::filesystem::remove(path("V.DAT"));
            f.connect(d);
            com_set_format(7, 1, 1);
            int32_t start = elapsed_clock();
            EXPECT_EQ(d.transfer(), 0);
            EXPECT_LT(elapsed_clock() - start, 9 * 18) << "seen at once, not after a time-out";
            EXPECT_EQ(g_events, d.error);
            EXPECT_FALSE(std::filesystem::exists(path("V.DAT"))) << "a file cut short is not kept";
            EXPECT_FALSE(std::filesystem::exists(path("V.DAT.part")));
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
