// The pty made for another program, with the test as that program on the slave: a reply
// that the far end's flush would throw away waits for the flush, as long as the far end has
// shown it flushes, and no longer than a turnaround once it is seen not to. The user's
// window is the pty's size, which a shell on the slave hears of.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/pty_line.h"
#include "pc/schedule.h"
#include "tests/support/pty_peer.h"
#include "tests/support/scratch_dir.h"

using namespace testing_support;
using platform::PtyLine;

namespace {

constexpr uint64_t TURNAROUND_US = platform::HOST_SCHEDULE.pty_turnaround_us;
constexpr uint64_t FLUSH_WAIT_US = platform::HOST_SCHEDULE.pty_flush_wait_us;

class PtyLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        line = PtyLine::open(link, error);
        ASSERT_TRUE(line) << error;
        line->follow(platform::HOST_SCHEDULE);
        slave = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(slave, &t), 0);
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u) << "the slave starts raw";
    }
    void TearDown() override {
        if (slave >= 0) ::close(slave);
    }

    // The far end's answer, taken by the line at now_us.
    void answer(uint64_t now_us) {
        ASSERT_EQ(::write(slave, "\x06", 1), 1);
        ASSERT_EQ(take(now_us), 1u);
    }
    // The far end empties its input, and the line sees it at now_us.
    void far_end_flushes(uint64_t now_us) {
        ASSERT_EQ(::tcflush(slave, TCIFLUSH), 0);
        take(now_us);
    }
    size_t take(uint64_t now_us) {
        pollfd p{line->fd(), POLLIN | POLLPRI, 0};
        ::poll(&p, 1, 5000);
        line->woke(POLLIN, now_us);
        uint8_t got[64];
        return line->receive_some(got, sizeof got, now_us);
    }
    // This side's next block, flushed at now_us: whether it went to the far end.
    bool reply(uint64_t now_us) {
        for (char c : std::string(8, 'b')) line->send(static_cast<uint8_t>(c), now_us);
        line->flush();
        return !held(now_us);
    }
    bool held(uint64_t now_us) { return line->next_event_us(now_us) != platform::NEVER_US; }
    // What reached the far end, waited for.
    std::string arrived(size_t want) {
        std::string got;
        char buffer[256];
        while (got.size() < want) {
            pollfd p{slave, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1) break;
            ssize_t n = ::read(slave, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // Exchanges in which the far end answers and flushes, as lrzsz's receivers do.
    uint64_t flushing_exchanges(int count, uint64_t now_us) {
        for (int i = 0; i < count; ++i) {
            answer(now_us);
            far_end_flushes(now_us);
            EXPECT_TRUE(reply(now_us));
            EXPECT_EQ(arrived(8), std::string(8, 'b'));
            now_us += 10'000;
        }
        return now_us;
    }

    ScratchDir scratch{"pty"};
    std::string link = scratch.path() + "/link";
    std::unique_ptr<PtyLine> line;
    int slave = -1;
};

// Before the far end has shown what it does, a reply waits a turnaround at most; once it has
// flushed after its answers, its flush is waited for however late it comes (a loaded
// machine), and the reply goes the moment it is seen.
TEST_F(PtyLineTest, AReplyWaitsForTheFlushOfAFarEndThatFlushes) {
    uint64_t now = 1'000'000;
    answer(now);
    EXPECT_FALSE(reply(now + 1'000)) << "held for the first answer's flush";
    EXPECT_EQ(line->next_event_us(now + 1'000), now + TURNAROUND_US);
    EXPECT_TRUE(reply(now + TURNAROUND_US)) << "not for longer than a turnaround";
    EXPECT_EQ(arrived(16), std::string(16, 'b'));

    now = flushing_exchanges(PtyLine::FLUSHES_TO_TRUST, now + 100'000);
    answer(now);
    EXPECT_FALSE(reply(now + FLUSH_WAIT_US / 2)) << "a late flush is waited for";
    far_end_flushes(now + FLUSH_WAIT_US / 2);
    line->flush();  // as the machine does before it waits
    EXPECT_FALSE(held(now + FLUSH_WAIT_US / 2));
    EXPECT_EQ(arrived(8), std::string(8, 'b'));

    answer(now + FLUSH_WAIT_US);
    EXPECT_FALSE(reply(now + FLUSH_WAIT_US + 1));
    EXPECT_TRUE(reply(now + 2 * FLUSH_WAIT_US)) << "a flush that never comes is waited for a bounded time";
}

// A program that speaks again after its flush, with nothing sent to it (a shell's prompt
// once lrzsz has exited), is not waited for long: the user's keys go after a turnaround.
// One that never flushes is soon not waited for at all.
TEST_F(PtyLineTest, AFarEndThatTalksOnOrNeverFlushesIsNotWaitedFor) {
    uint64_t now = flushing_exchanges(PtyLine::FLUSHES_TO_TRUST, 1'000'000);
    answer(now);  // the answer to the end, and its flush: the transfer is over
    far_end_flushes(now);
    answer(now + 100'000);  // the shell's prompt
    for (int key = 0; key < PtyLine::MISSES_TO_STOP; ++key) {
        now += 200'000;
        EXPECT_TRUE(reply(now)) << "key " << key;  // the echo's hold is over by the next key
        answer(now);                                // its echo
        EXPECT_FALSE(reply(now + 1)) << "a key typed at once waits a turnaround";
        EXPECT_EQ(line->next_event_us(now + 1), now + TURNAROUND_US);
    }
    EXPECT_TRUE(reply(now + TURNAROUND_US));
    answer(now + TURNAROUND_US);
    EXPECT_TRUE(reply(now + TURNAROUND_US + 1)) << "a far end that never flushes holds nothing";
    size_t replies = 2 * PtyLine::MISSES_TO_STOP + 2;
    EXPECT_EQ(arrived(8 * replies).size(), 8 * replies);
}

std::pair<int, int> size_of(int fd) {
    winsize size{};
    EXPECT_EQ(::ioctl(fd, TIOCGWINSZ, &size), 0);
    return {size.ws_row, size.ws_col};
}

// The size stays the pty's while the far end closes the slave and another program opens it.
TEST_F(PtyLineTest, TheToldWindowIsThePtysSize) {
    line->tell_terminal("XTERM", 43, 132);
    EXPECT_EQ(size_of(slave), std::make_pair(43, 132));
    ::close(slave);
    slave = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    EXPECT_EQ(size_of(slave), std::make_pair(43, 132)) << "kept for the next program";
    line->tell_terminal("ANSI", 25, 80);
    EXPECT_EQ(size_of(slave), std::make_pair(25, 80));
}

// A shell on the slave, the pty its controlling terminal, gets SIGWINCH and reads the new size.
TEST(PtyLineSize, AShellOnTheSlaveHearsEachNewSize) {
    ScratchDir scratch("pty");
    PtyPeer shell({"sh", "-c", "trap 'stty size; kill $!; exit 0' WINCH; sleep 30 & echo ready; wait"},
                  scratch.path());
    PtyLine line(::dup(shell.master_fd()));
    line.follow(platform::HOST_SCHEDULE);
    std::string got;
    // What the shell has written, up to the end of a line, waited for.
    auto next_line = [&] {
        for (int looks = 0; got.find('\n') == std::string::npos && looks < 500; ++looks) {
            pollfd p{line.fd(), POLLIN, 0};
            ::poll(&p, 1, 10);
            line.woke(p.revents, 0);
            uint8_t buffer[64];
            size_t n = line.receive_some(buffer, sizeof buffer, 0);
            got.append(reinterpret_cast<char*>(buffer), n);
        }
        size_t end = got.find('\n');
        std::string text = got.substr(0, end);
        got.erase(0, end == std::string::npos ? got.size() : end + 1);
        return text;
    };
    ASSERT_EQ(next_line(), "ready");
    line.tell_terminal("XTERM", 43, 132);
    EXPECT_EQ(next_line(), "43 132");
    EXPECT_EQ(shell.wait_exit(5000), 0);
}

}  // namespace
