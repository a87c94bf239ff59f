// A virtual modem call on the emulated UART and the real clock: the escape with its guard
// times, ATO and ATH, the far end hanging up, DTR, telnet and raw data byte by byte, and
// answering a caller.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/modem.h"
#include "pc/pc.h"
#include "serial/com.h"
#include "tests/support/modem_fixture.h"

using namespace testing_support;

namespace {

// Plays a program on the serial line against a real loopback socket and compares both ends of one
// call: the text the modem hands back and the bytes the far end reads. The ModemOnlineTest cases
// start in a call that SetUp dials, leave it for command mode through escape() and go back with
// ATO. Reads at the far end take bytes in order, so the plus signs of an earlier escape turn up in
// a later read and have to be counted there. The answering tests swap the roles: the modem listens
// and the test connects to it.
constexpr uint64_t GUARD = 100 * MS;  // S12=5

class ModemOnlineTest : public ModemNetTest {
protected:
    // Both settings go in before the dial, because once the call is up typed text is data. With
    // echo off, the results can be compared without the typed command in front. S12 counts
    // fiftieths of a second: 5 gives the 100 ms of GUARD, 50 gives a full second.
    void SetUp() override {
        command("ATE0S12=5", "OK");
        peer = dial(server);
        ASSERT_TRUE(peer->ok());
    }
    // "+++" between two guard times; true when the modem answered OK.
    bool escape() {
        // The extra 50 ms keeps the quiet time longer than the guard even when the caller typed
        // something just before. What arrives in the meantime is dropped.
        modem_collect(GUARD + 50 * MS);
        received.clear();
        modem_type("+++");
        // The OK cannot come before the second guard time has run out, so the limit is that time
        // plus a margin.
        return modem_wait_for(received, "\r\nOK\r\n", GUARD + 2 * SEC);
    }

    // Declared before peer, so the far end of the call is destroyed before the listening server.
    TcpServer server;
    // A pointer, so that a test can drop a finished call and dial another one on the same server.
    std::unique_ptr<Peer> peer;
};

// Built from a list and not from a literal, so a zero byte, such as the BINARY option, does not
// cut the string short.
std::string bytes(std::initializer_list<uint8_t> list) { return std::string(list.begin(), list.end()); }

// The values come in rising order with 0xFF last; the telnet test relies on that when it builds
// the doubled form.
std::string every_byte() {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    return all;
}

TEST_F(ModemOnlineTest, EscapeNeedsTheGuardTimeBeforeAndAfter) {
    modem_type("x+++");  // no quiet time before
    // Three guard times of listening, so an OK that came late would be caught too.
    EXPECT_EQ(modem_collect(GUARD * 3), "");
    // Restores the quiet time before, so that the next try can fail only for want of quiet after
    // it.
    modem_collect(GUARD + 50 * MS);
    modem_type("+++y");  // no quiet time after
    EXPECT_EQ(modem_collect(GUARD * 3), "");
    modem_collect(GUARD + 50 * MS);
    modem_type("++++");  // a fourth escape character is data
    EXPECT_EQ(modem_collect(GUARD * 3), "");
    // Four bytes from each of the three tries: x+++, +++y and ++++ make 12.
    EXPECT_EQ(peer->read(12), "x++++++y++++") << "the escape characters reach the far end, as on a real line";
    EXPECT_EQ(com_carrier(), 1);

    modem_collect(GUARD + 50 * MS);
    received.clear();
    modem_type("+++");
    uint64_t start = machine.now_us();
    ASSERT_TRUE(modem_wait_for(received, "\r\nOK\r\n", 2 * SEC)) << received;
    EXPECT_EQ(received, "\r\nOK\r\n");
    EXPECT_GE(machine.now_us() - start, GUARD) << "OK comes a guard time after the last +";
    EXPECT_EQ(com_carrier(), 1) << "the call is held in command mode";
}

TEST_F(ModemOnlineTest, OnlineAgainWithAtoAndHangUpWithAth) {
    ASSERT_TRUE(escape());
    // Sent while the call is held, so it must wait in order until ATO and then follow the CONNECT
    // line.
    peer->write("held while in command mode");
    EXPECT_EQ(command("AT", "OK"), "\r\nOK\r\n") << "no far-end data among command results";
    EXPECT_EQ(command("ATDT127.0.0.1:1", "\r\n"), "\r\nERROR\r\n") << "no second call while one is held";
    EXPECT_EQ(command("ATO", "held while in command mode"), "\r\nCONNECT 2400\r\nheld while in command mode");
    modem_type("back online");
    // Three escape characters and the eleven of the text make 14.
    EXPECT_EQ(peer->read(14), "+++back online") << "the escape went down the line too";

    ASSERT_TRUE(escape());
    EXPECT_EQ(command("ATH", "OK"), "\r\nOK\r\n");
    EXPECT_EQ(com_carrier(), 0);
    EXPECT_TRUE(peer->sees_hang_up());
    // With the call gone there is nothing to go back to, so ATO reports NO CARRIER and not
    // CONNECT.
    EXPECT_EQ(command("ATO", "\r\n"), "\r\nNO CARRIER\r\n");
}

TEST_F(ModemOnlineTest, ProgramsHangUpStringWorksWithTheFactoryGuardTime) {
    ASSERT_TRUE(escape());
    // O comes last on the line because it goes back online; the settings have to be taken before
    // it.
    command("AT&D0S12=50O", "CONNECT");  // DTR ignored: the string has to do it, with the 1 s guard
    com_set_dtr(0);
    com_set_dtr(1);
    // The DTR pulse has left the call up, so the hang-up checked below can only come from the
    // string.
    ASSERT_EQ(com_carrier(), 1);
    received.clear();
    send_modem_string("~~~+++~~~ATH0^M");
    EXPECT_TRUE(modem_wait_for(received, "\r\nOK\r\n", 1 * SEC)) << received;
    EXPECT_EQ(com_carrier(), 0);
    EXPECT_TRUE(peer->sees_hang_up());
}

TEST_F(ModemOnlineTest, FarEndHangingUpGivesNoCarrierAfterItsData) {
    peer->write("Goodbye!\r\n");
    // Closed right behind the data, so the modem may find both at once and still has to deliver
    // the text first.
    peer->close();
    std::string got;
    EXPECT_TRUE(modem_wait_for(got, "NO CARRIER\r\n", 5 * SEC)) << got;
    EXPECT_EQ(got, "Goodbye!\r\n\r\nNO CARRIER\r\n");
    EXPECT_EQ(com_carrier(), 0);
    EXPECT_EQ(command("AT", "OK"), "\r\nOK\r\n") << "in command mode";
}

TEST_F(ModemOnlineTest, FarEndHangingUpWhileHeldGivesNoCarrier) {
    ASSERT_TRUE(escape());
    peer->close();
    std::string got;
    EXPECT_TRUE(modem_wait_for(got, "\r\nNO CARRIER\r\n", 5 * SEC)) << got;
    EXPECT_EQ(com_carrier(), 0);
}

TEST_F(ModemOnlineTest, DtrDropFollowsAmpersandD) {
    struct Case {
        const char* setting;
        const char* result;  // what the drop brings
        bool carrier_after;
        bool held;           // the call is held in command mode
    };
    // The &D3 row stays last: it resets the modem, and the echo it brings back would spoil the
    // exact results of a row after it.
    const Case cases[] = {
        {"AT&D0", "", true, false},
        {"AT&D1", "\r\nOK\r\n", true, true},
        {"AT&D2", "\r\nNO CARRIER\r\n", false, false},
        {"AT&D3", "\r\nNO CARRIER\r\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // Only a row that lost its call leaves peer empty; the &D1 row goes on with the call of
        // the &D0 row.
        if (!peer) peer = dial(server);
        if (com_carrier()) {
            ASSERT_TRUE(escape());
        }
        command(std::string(c.setting), "OK");
        command("ATO", "CONNECT");
        com_set_dtr(0);
        EXPECT_EQ(modem_collect(200 * MS), c.result);
        com_set_dtr(1);
        EXPECT_EQ(com_carrier(), c.carrier_after ? 1 : 0);
        // A held call passes no far-end data, so it goes back online before the question mark is
        // sent.
        if (c.held) command("ATO", "CONNECT");
        if (c.carrier_after) {
            peer->write("?");
            EXPECT_TRUE(modem_wait_for(received, "?", 5 * SEC)) << "the call is still up";
        } else {
            EXPECT_TRUE(peer->sees_hang_up());
            peer.reset();
        }
    }
    // The echo is AT and its carriage return; the result, with its own CR LF in front, follows.
    EXPECT_EQ(command("AT", "\r"), "AT\r\r\nOK\r\n") << "&D3 reset the modem: echo is back";
}

TEST_F(ModemOnlineTest, RawCallPassesEveryByteBothWays) {
    std::string all = every_byte();
    peer->write("C" + all + all);  // starts with text: not telnet, though 0xFF 0xFB follows later
    std::string got;
    EXPECT_TRUE(modem_wait_for(got, all + all, 5 * SEC));
    EXPECT_EQ(got, "C" + all + all);
    modem_type(all);
    EXPECT_EQ(peer->read(256), all) << "nothing doubled, nothing added";
}

TEST_F(ModemOnlineTest, TelnetIsAnsweredAndItsDataPassesByteForByte) {
    // The far end opens with negotiation, as a telnet BBS does.
    const std::string IAC = "\xFF";
    peer->write(bytes({255, 253, 0, 255, 251, 0, 255, 251, 1, 255, 251, 3, 255, 253, 24}));
    // Six commands of three bytes. The far end's BINARY and SGA commands agree to our own requests
    // and get no answer, so only ECHO and the terminal type add to the four requests.
    std::string answers = peer->read(18);
    EXPECT_EQ(answers, bytes({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3,  // our requests
                              255, 253, 1, 255, 251, 24}))                          // ECHO agreed, TTYPE offered
        << ::testing::PrintToString(answers);
    peer->write(bytes({255, 250, 24, 1, 255, 240}));
    // Four bytes of header, four of name and two to close make 10.
    EXPECT_EQ(peer->read(10), bytes({255, 250, 24, 0, 'A', 'N', 'S', 'I', 255, 240}));

    std::string all = every_byte();
    std::string doubled = all.substr(0, 255) + IAC + IAC;
    // The literals are kept apart because a hex escape takes in every hex digit after it, and the
    // e of end is one.
    peer->write(doubled + IAC + "\xF1" + "end");  // a NOP among the data
    std::string got;
    EXPECT_TRUE(modem_wait_for(got, "end", 5 * SEC));
    EXPECT_EQ(got, all + "end") << "IAC taken out, 0xFF undoubled";
    modem_type(all);
    EXPECT_EQ(peer->read(257), doubled) << "0xFF doubled; binary both ways, so CR goes without NUL";
}

// A telnet server's Synch (after a Ctrl-C): IAC in band, its DM the urgent byte. Nothing of
// it reaches the screen.
TEST_F(ModemOnlineTest, TelnetUrgentDataMarkIsTakenOut) {
    peer->write(bytes({255, 251, 1}));
    // Twelve bytes of requests and three of answer. Reading them first makes sure the modem has
    // settled on telnet before the text comes.
    EXPECT_EQ(peer->read(15).size(), 15u) << "our requests and the ECHO answer";
    peer->write("before");
    peer->write_urgent(bytes({255, 242}));
    peer->write("after");
    std::string got;
    EXPECT_TRUE(modem_wait_for(got, "after", 5 * SEC));
    // An IAC parted from its mark would swallow the a of after, and a mark let through would show;
    // the exact compare catches both.
    EXPECT_EQ(got, "beforeafter");
}

// The user in the xterm emulation before the call: the server hears its type and window size
// as it asks, and each new size after a resize.
TEST_F(ModemNetTest, ATelnetServerHearsTheToldTerminalAndEveryNewSize) {
    command("ATE0", "OK");
    // Rows come first here, while the window on the line has the width first: 0 132 0 43.
    modem.tell_terminal("XTERM", 43, 132);
    TcpServer server;
    std::unique_ptr<Peer> peer = dial(server);
    ASSERT_TRUE(peer->ok());
    peer->write(bytes({255, 253, 24, 255, 253, 31}));  // DO TTYPE, DO NAWS
    // Fifteen bytes of requests, three for the terminal type and nine for the window make 27. DO
    // NAWS agrees to our offer, so the size follows with no second WILL.
    std::string answers = peer->read(27);
    EXPECT_EQ(answers, bytes({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 31,  // our requests
                              255, 251, 24,                                                      // TTYPE offered
                              255, 250, 31, 0, 132, 0, 43, 255, 240}))                           // the window
        << ::testing::PrintToString(answers);
    peer->write(bytes({255, 250, 24, 1, 255, 240}));
    EXPECT_EQ(peer->read(11), bytes({255, 250, 24, 0, 'X', 'T', 'E', 'R', 'M', 255, 240}));
    modem.tell_terminal("XTERM", 50, 160);
    EXPECT_EQ(peer->read(9), bytes({255, 250, 31, 0, 160, 0, 50, 255, 240}));
    peer->write("on");
    std::string got;
    EXPECT_TRUE(modem_wait_for(got, "on", 5 * SEC));
    EXPECT_EQ(got, "on") << "nothing of it on the screen";
}

class ModemAnswerTest : public ModemNetTest {
protected:
    // listener() runs before the base class is built, so it has to be static and may touch only
    // static data.
    ModemAnswerTest() : ModemNetTest("", listener()) {}
    static int listener() {
        // Port 0 lets the system choose a free port, which getsockname then reads back for call().
        int fd = platform::listen_tcp("127.0.0.1", 0);
        EXPECT_GE(fd, 0);
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
        return fd;
    }
    static Peer call() {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return Peer(fd);
    }
    // Static for the order of construction: an ordinary member would be set to 0 after the base
    // class was built, wiping the port that listener() had stored.
    static inline uint16_t port = 0;
};

TEST_F(ModemAnswerTest, CallerRingsAndIsAnsweredByAtaOrAtTheS0thRing) {
    command("ATE0", "OK");
    {
        // The end of this block closes the caller's socket, which brings the NO CARRIER awaited
        // after it.
        Peer caller = call();
        std::string got;
        EXPECT_TRUE(modem_wait_for(got, "\r\nRING\r\n", 5 * SEC)) << got;
        // The modem status register of COM2, where bit 0x40 is the ring indicator.
        EXPECT_TRUE(port_in(0x2F8 + 6) & 0x40) << "RI on while it rings";
        EXPECT_EQ(command("ATA", "\r\n"), "\r\nCONNECT 2400\r\n");
        EXPECT_EQ(com_carrier(), 1);
        caller.write("hi");
        EXPECT_TRUE(modem_wait_for(got, "hi", 5 * SEC));
        modem_type("there");
        EXPECT_EQ(caller.read(5), "there");
    }
    std::string got;
    EXPECT_TRUE(modem_wait_for(got, "\r\nNO CARRIER\r\n", 5 * SEC)) << got;

    // Set only after the first call, which has to ring until ATA answers it. From here the first
    // ring is answered without a command.
    command("ATS0=1", "OK");
    Peer caller = call();
    got.clear();
    EXPECT_TRUE(modem_wait_for(got, "\r\nRING\r\n\r\nCONNECT 2400\r\n", 5 * SEC)) << got;
    modem_type("ATS1?\r");
    EXPECT_EQ(caller.read(6), "ATS1?\r") << "online: a command is data";
}

}  // namespace
