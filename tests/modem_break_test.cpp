// A BREAK on a virtual modem call: a telnet far end reads it as IAC BRK; a raw call, and the
// modem in command mode, have nowhere to carry one, and the driver says so.
#include <gtest/gtest.h>

#include <string>

#include "serial/com.h"
#include "tests/support/modem_fixture.h"

using namespace testing_support;

namespace {

class ModemBreakTest : public ModemNetTest {
protected:
    void SetUp() override {
        command("ATE0", "OK");
        peer = dial(server);
        ASSERT_TRUE(peer->ok());
    }
    TcpServer server;
    std::unique_ptr<Peer> peer;
};

TEST_F(ModemBreakTest, ATelnetFarEndReadsIacBrk) {
    peer->write(std::string("\xFF\xFB\x01", 3));  // the far end opens with negotiation: telnet
    ASSERT_EQ(peer->read(15).size(), 15u) << "our requests and the ECHO answer";
    modem_type("a");
    EXPECT_EQ(com_send_break(250), 1);
    modem_type("b");
    EXPECT_EQ(peer->read(4), std::string("a\xFF\xF3" "b", 4)) << "the break in its place among the bytes";
}

TEST_F(ModemBreakTest, ARawCallCarriesNone) {
    peer->write("login: ");
    std::string got;
    ASSERT_TRUE(modem_wait_for(got, "login: ", 5 * SEC));
    EXPECT_EQ(com_send_break(250), 0);
    modem_type("x");
    EXPECT_EQ(peer->read(2, 500 * MS), "x") << "nothing of the break reached the far end";
}

TEST_F(ModemBreakTest, TheModemInCommandModeCarriesNone) {
    peer->close();
    std::string got;
    ASSERT_TRUE(modem_wait_for(got, "NO CARRIER", 5 * SEC));
    EXPECT_EQ(com_send_break(250), 0);
}

}  // namespace
