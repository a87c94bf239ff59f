// The line over a host descriptor, with a real program on a pty as the far end.
#include <gtest/gtest.h>

#include <string>

#include "serial/com.h"
#include "tests/support/pty_peer.h"

using namespace testing_support;

namespace {

using FdLineTest = PeerTest;

std::string read_for(int16_t seconds_total, size_t want) {
    std::string got;
    int32_t start = elapsed_clock();
    while (got.size() < want && (elapsed_clock() - start) < seconds_total * 18) {
        int16_t c = com_getc();
        if (c >= 0) got.push_back(static_cast<char>(c));
        else com_carrier();
    }
    return got;
}

TEST_F(FdLineTest, BytesGoBothWaysThroughTheUart) {
    start_peer({"cat"});
    com_open(2, 4096);
    com_set_port(115200, 8, 0, 1);
    for (char c : std::string("hello, far end")) com_putc(c);
    EXPECT_EQ(read_for(5, 14), "hello, far end");
    EXPECT_EQ(com_carrier(), 1);
}

TEST_F(FdLineTest, ThrottledReceiveLosesNothing) {
    // The far end sends far more than the ring holds while the program reads nothing;
    // RTS drops at the high watermark and the rest waits in the kernel.
    start_peer({"sh", "-c", "head -c 200000 /dev/zero | tr '\\0' 'x'"});
    com_open(2, 4096);
    com_set_rts_flow(1);
    int32_t start = elapsed_clock();
    while (elapsed_clock() - start < 9) com_carrier();  // half a second without reading
    EXPECT_EQ(com_rx_dropped(), 0u);
    EXPECT_EQ(read_for(20, 200000).size(), 200000u);
    EXPECT_EQ(com_rx_dropped(), 0u);
}

TEST_F(FdLineTest, FarEndGoneReadsAsLostCarrier) {
    PtyPeer& p = start_peer({"true"});
    com_open(2, 4096);
    p.wait_exit(5000);
    int32_t start = elapsed_clock();
    while (com_carrier() && elapsed_clock() - start < 36) {
    }
    EXPECT_EQ(com_carrier(), 0);
}

}  // namespace
