// Dialing with the virtual modem on the emulated UART and the real clock, against TCP
// servers on 127.0.0.1: CONNECT with the UART's speed and DCD, a closed port, a name to
// look up, a phonebook number, the S7 carrier wait and a dial aborted by a key.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "pc/pc.h"
#include "serial/com.h"
#include "tests/support/modem_fixture.h"
#include "tests/support/scratch_dir.h"

using namespace testing_support;

namespace {

// A server whose accept queue is full: the kernel drops further SYNs, so a dial to it
// neither connects nor fails until its retries run out.
struct SilentServer {
    TcpServer server{0};
    int filler = -1;
    SilentServer() {
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(server.port());
        EXPECT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~SilentServer() { ::close(filler); }
};

using ModemDialTest = ModemNetTest;

TEST_F(ModemDialTest, ConnectsAtTheUartSpeedWithCarrier) {
    TcpServer server;
    command("ATS12=5", "OK");  // a guard time of 100 ms
    for (int32_t speed : {2400, 38400}) {
        EXPECT_EQ(com_carrier(), 0);
        std::unique_ptr<Peer> peer = dial(server, speed);
        ASSERT_TRUE(peer->ok());
        std::string dialed = "ATDT127.0.0.1:" + std::to_string(server.port());
        EXPECT_EQ(received, dialed + "\r\r\nCONNECT " + std::to_string(speed) + "\r\n") << "echo, then the result";
        EXPECT_EQ(com_carrier(), 1);

        peer->write("Welcome to the BBS\r\n");
        std::string got;
        EXPECT_TRUE(modem_wait_for(got, "Welcome to the BBS\r\n", 5 * SEC)) << got;
        modem_type("guest\r");
        EXPECT_EQ(peer->read(6), "guest\r");

        modem_collect(150 * MS);
        modem_type("+++");
        EXPECT_TRUE(modem_wait_for(got, "\r\nOK\r\n", 2 * SEC)) << got;
        command("ATH", "OK");
        EXPECT_EQ(com_carrier(), 0);
        EXPECT_TRUE(peer->sees_hang_up());
    }
}

TEST_F(ModemDialTest, ClosedPortIsBusyAndNoCarrierBelowX3) {
    uint16_t port;
    {
        TcpServer gone;
        port = gone.port();
    }
    command("ATE0", "OK");
    EXPECT_EQ(command("ATDT127.0.0.1:" + std::to_string(port), "\r\n", 5 * SEC), "\r\nBUSY\r\n");
    EXPECT_EQ(command("ATX2DT127.0.0.1:" + std::to_string(port), "\r\n", 5 * SEC), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(com_carrier(), 0);
}

TEST_F(ModemDialTest, HostNameIsLookedUpWithoutBlocking) {
    TcpServer server;  // on 127.0.0.1 only: localhost's ::1, if any, refuses and the next address is tried
    command("ATE0", "OK");
    EXPECT_EQ(command("ATDT localhost:" + std::to_string(server.port()), "\r\n", 10 * SEC), "\r\nCONNECT 2400\r\n");
    EXPECT_EQ(com_carrier(), 1);
    Peer peer(server.accept());
    EXPECT_TRUE(peer.ok());
}

TEST_F(ModemDialTest, NameThatDoesNotExistIsNoAnswer) {
    command("ATE0", "OK");
    EXPECT_EQ(command("ATDTno-such-host.invalid", "\r\n", 30 * SEC), "\r\nNO ANSWER\r\n");
}

TEST_F(ModemDialTest, CarrierWaitOfS7GivesNoCarrier) {
    SilentServer silent;
    command("ATE0S7=1", "OK");
    uint64_t start = machine.now_us();
    EXPECT_EQ(command("ATDT127.0.0.1:" + std::to_string(silent.server.port()), "\r\n", 5 * SEC),
              "\r\nNO CARRIER\r\n");
    uint64_t took = machine.now_us() - start;
    EXPECT_GE(took, 1 * SEC);
    EXPECT_LT(took, 3 * SEC);
    EXPECT_EQ(com_carrier(), 0);
}

TEST_F(ModemDialTest, AnyCharacterAbortsADial) {
    SilentServer silent;
    command("ATE0", "OK");
    received.clear();
    modem_type("ATDT127.0.0.1:" + std::to_string(silent.server.port()) + "\r");
    EXPECT_EQ(modem_collect(300 * MS), "") << "still dialing";
    uint64_t start = machine.now_us();
    modem_type("\r");  // what the program sends for Esc or the space bar
    EXPECT_TRUE(modem_wait_for(received, "\r\nNO CARRIER\r\n", 1 * SEC)) << received;
    EXPECT_LT(machine.now_us() - start, 100 * MS);
    EXPECT_EQ(command("AT", "OK"), "\r\nOK\r\n") << "back in command mode, the abort not taken as a command";
}

// Ahead of ModemNetTest among the bases: the directory is made before the modem is given the
// book's path, and removed after the modem has gone.
struct PhonebookDir {
    ScratchDir scratch{"phonebook"};
    const std::string book_path = scratch.path() + "/phonebook";
};

class ModemPhonebookTest : protected PhonebookDir, public ModemNetTest {
protected:
    ModemPhonebookTest() : ModemNetTest(book_path) {}
};

TEST_F(ModemPhonebookTest, DialsANumberFromThePhonebook) {
    TcpServer server;
    command("ATE0", "OK");
    EXPECT_EQ(command("ATDT555-0100", "\r\n"), "\r\nNO ANSWER\r\n") << "no phonebook file yet";
    {
        std::ofstream book(book_path);
        book << "# numbers\n555 0199 127.0.0.1:1\n555-0100 127.0.0.1:" << server.port() << "\n";
    }
    EXPECT_EQ(command("ATDT 555,0100", "\r\n"), "\r\nCONNECT 2400\r\n") << "read at each dial";
    Peer peer(server.accept());
    ASSERT_TRUE(peer.ok());
    peer.write("hello");
    std::string got;
    EXPECT_TRUE(modem_wait_for(got, "hello", 5 * SEC));
}

}  // namespace
