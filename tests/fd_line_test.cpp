// The line over a host descriptor, with a real program on a pty as the far end, and a pty
// nobody reads.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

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

// The write system calls this process has made.
long write_calls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = -1;
    while (io >> key >> value)
        if (key == "syscw:") return value;
    return -1;
}

// A full descriptor is not written again at every look the UART takes: only when another
// batch has gathered, or when the machine's wait finds it writable.
TEST(FdLineWrites, AFullDescriptorIsWrittenOnceItIsWritable) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    platform::FdLine line(master);

    long before = write_calls();
    size_t sent = 0;
    while (line.can_send(0) && sent < (size_t{64} << 20)) {
        line.send(static_cast<uint8_t>(sent), 0);
        ++sent;
    }
    ASSERT_FALSE(line.can_send(0)) << "a pty nobody reads fills up";
    // About one a batch: the kernel's share of the last batches can come short of one.
    EXPECT_LE(write_calls() - before, static_cast<long>(sent / platform::HOST_SCHEDULE.write_batch_bytes + 4));

    long full = write_calls();
    for (int i = 0; i < 100'000; ++i) EXPECT_FALSE(line.can_send(0));
    line.flush();
    short events = 0;
    EXPECT_EQ(line.wait_fd(events), master);
    EXPECT_TRUE(events & POLLOUT);
    line.woke(0, 0);
    EXPECT_EQ(write_calls(), full) << "no write while nothing says the descriptor has room";

    char drain[65536];
    while (::read(slave, drain, sizeof drain) > 0) {
    }
    line.woke(POLLOUT, 0);
    EXPECT_EQ(write_calls(), full + 1);
    EXPECT_TRUE(line.can_send(0));
    ::close(slave);
}

// An idle line is waited on for ever; only a pty whose slave is not open, which cannot be
// waited on, asks to be looked at again by time, as the schedule it follows says.
TEST(FdLineWaits, OnlyAHungUpPtyIsLookedAtByTime) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    platform::FdLine line(master);
    platform::Schedule schedule = platform::HOST_SCHEDULE;
    schedule.hung_up_look_us = 300'000;
    line.follow(schedule);
    short events = 0;
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    EXPECT_EQ(line.wait_fd(events), master);
    EXPECT_EQ(line.next_event_us(5), platform::NEVER_US);
    ::close(slave);  // the far end goes
    char byte;
    EXPECT_LT(::read(master, &byte, 1), 0);
    line.woke(POLLIN | POLLHUP, 5);
    EXPECT_EQ(line.receive(5), -1);
    EXPECT_TRUE(line.hung_up());
    EXPECT_EQ(line.wait_fd(events), -1);
    EXPECT_EQ(line.next_event_us(5), 5 + schedule.hung_up_look_us);
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);  // and comes back
    ASSERT_GE(slave, 0);
    EXPECT_EQ(line.wait_fd(events), master);
    EXPECT_EQ(line.next_event_us(5), platform::NEVER_US);
    ::close(slave);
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

// A run handed over with send_some is taken as its bytes would be one by one with send: as
// many of them before the line is full, and the same bytes at the far end, in order.
TEST(FdLineWrites, ARunIsTakenAsItsBytesAreOneByOne) {
    // A pipe, whose room is the same every time, where a pty's depends on the kernel's timing.
    struct Pipe {
        int fds[2] = {-1, -1};
        Pipe() { EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
        ~Pipe() { ::close(fds[0]); }
    };
    std::string data;
    for (size_t i = 0; i < (size_t{1} << 20); ++i) data.push_back(static_cast<char>(i * 31 % 251));
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (size_t run : {size_t{1}, size_t{16}, size_t{1000}, size_t{5000}}) {
        SCOPED_TRACE(run);
        Pipe one, many;
        platform::FdLine by_byte(one.fds[1]), by_run(many.fds[1]);
        size_t a = 0, b = 0;
        while (a < data.size() && by_byte.can_send(0)) by_byte.send(bytes[a++], 0);
        for (size_t took = run; b < data.size() && took == run; b += took)
            took = by_run.send_some(bytes + b, std::min(run, data.size() - b), 0);
        EXPECT_EQ(b, a) << "the same bytes taken before the line is full";
        for (auto [line, pipe] : {std::pair{&by_byte, &one}, std::pair{&by_run, &many}}) {
            std::string got;
            char buffer[65536];
            for (int idle = 0; idle < 3;) {
                ssize_t n = ::read(pipe->fds[0], buffer, sizeof buffer);
                if (n > 0) {
                    got.append(buffer, static_cast<size_t>(n));
                    idle = 0;
                } else {
                    ++idle;
                    line->woke(POLLOUT, 0);
                }
            }
            EXPECT_TRUE(got == data.substr(0, a)) << "the far end has " << got.size() << " of " << a;
        }
    }
}

}  // namespace
