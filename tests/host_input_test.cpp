// The user's keys as the machine gets them: a look asked after a wait that found them, a
// lone Esc after its wait, a paste held in the kernel while keys are untaken, signals as
// events; the hint on the notice board that the first key takes away.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pc/clock.h"
#include "host/host_signals.h"
#include "host/key_decoder.h"
#include "host/notice_board.h"
#include "host/terminal_input.h"
#include "pc/keyboard.h"

using platform::TerminalInput;

namespace {

class HostInput : public ::testing::Test {
protected:
    HostInput() {
        if (::pipe(pipe_fds) != 0) std::abort();
        std::string error;
        signals = platform::HostSignals::open(error);
        if (!signals) std::abort();
        input = std::make_unique<TerminalInput>(pipe_fds[0], true, *signals, [this] { ++resizes; });
    }
    ~HostInput() override {
        input.reset();
        ::close(pipe_fds[0]);
        if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    }
    void type(const std::string& bytes) const {
        ASSERT_EQ(::write(pipe_fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The machine's look at the keys, as it makes it when its schedule says.
    void looks() { input->poll(keyboard, clock.now_us()); }
    // The machine waits: it asks for the descriptor, and tells what the wait found on it.
    int waits(bool readable = true) {
        int fd = input->wait_fd(keyboard);
        input->woke(readable && fd >= 0);
        return fd;
    }
    std::string taken() {
        std::string keys;
        for (int k; (k = keyboard.get()) >= 0;) keys.push_back(static_cast<char>(k));
        return keys;
    }

    int pipe_fds[2] = {-1, -1};
    platform::VirtualClock clock;
    std::unique_ptr<platform::HostSignals> signals;
    std::unique_ptr<TerminalInput> input;
    platform::Keyboard keyboard;
    int resizes = 0;
};

// When to look is the machine's schedule; the source asks for a look after a wait that
// found the keys, not after one that something else ended, and every look reads.
TEST_F(HostInput, AsksForALookAfterAWaitThatFoundKeys) {
    EXPECT_EQ(input->wait_fd(keyboard), pipe_fds[0]);
    EXPECT_TRUE(input->woke(true));
    EXPECT_FALSE(input->woke(false)) << "woken by something else, the line say";
    type("a");
    looks();
    EXPECT_EQ(taken(), "a");
}

TEST_F(HostInput, ALoneEscComesAfterItsWait) {
    type("\x1b");
    waits();
    looks();
    EXPECT_EQ(taken(), "");
    EXPECT_EQ(input->next_event_us(), clock.now_us() + platform::KeyDecoder::ESC_WAIT_US);
    clock.advance_us(platform::KeyDecoder::ESC_WAIT_US);
    waits();
    looks();
    EXPECT_EQ(taken(), "\x1b");
    EXPECT_EQ(input->next_event_us(), UINT64_MAX);
}

TEST_F(HostInput, APasteWaitsInTheKernelWhileKeysAreUntaken) {
    type(std::string(TerminalInput::READ_CHUNK * 3, 'p'));
    looks();
    EXPECT_EQ(waits(), -1);  // read one chunk; a readable descriptor would not let it sleep
    looks();
    EXPECT_EQ(taken().size(), TerminalInput::READ_CHUNK);
    EXPECT_EQ(input->wait_fd(keyboard), pipe_fds[0]) << "taken since the last look: nothing to hold off a wait";
    EXPECT_EQ(waits(), pipe_fds[0]);
    looks();
    EXPECT_EQ(taken().size(), TerminalInput::READ_CHUNK);
}

TEST_F(HostInput, EndedInputIsNoLongerWaitedOn) {
    ::close(pipe_fds[1]);
    pipe_fds[1] = -1;
    looks();
    EXPECT_EQ(waits(), -1);
}

// The hint shows from the start; the first key takes it away (and still reaches the program),
// and without one it goes once its time from the first look is over, which the machine's
// wait is told.
TEST_F(HostInput, TheHintGoesAtTheFirstKeyOrInItsTime) {
    constexpr uint64_t FOR_US = 1'000'000;
    struct Case {
        std::optional<uint64_t> key_at_us;  // from the first look
        uint64_t gone_at_us;
    };
    const Case cases[] = {{std::nullopt, FOR_US}, {300'000, 300'000}, {0, 0}, {FOR_US - 1, FOR_US - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gone_at_us);
        platform::NoticeBoard board;
        input.reset();  // which gives the descriptor its blocking mode back
        input = std::make_unique<TerminalInput>(pipe_fds[0], true, *signals, nullptr);
        input->hint(board, "F1 help  Alt-X exit", FOR_US);
        EXPECT_EQ(board.text(), "F1 help  Alt-X exit") << "before the first look";
        uint64_t start = clock.now_us();
        if (c.key_at_us == 0u) type("k");
        looks();
        if (c.gone_at_us > 0) {
            EXPECT_EQ(input->next_event_us(), start + FOR_US);
            clock.advance_us(c.gone_at_us - 1);
            looks();
            EXPECT_EQ(board.text(), "F1 help  Alt-X exit");
            clock.advance_us(1);
            if (c.key_at_us) type("k");
            looks();
        }
        EXPECT_EQ(board.text(), "");
        EXPECT_EQ(input->next_event_us(), UINT64_MAX);
        EXPECT_EQ(taken(), c.key_at_us ? "k" : "");
        clock.advance_us(FOR_US);
    }
}

// A notice posted over the hint is not taken away with it.
TEST_F(HostInput, ALaterNoticeOutlivesTheHint) {
    platform::NoticeBoard board;
    input->hint(board, "F1 help  Alt-X exit", 1'000'000);
    looks();
    board.post("COM2: tcp:board:2000 closed by the far end");
    type("k");
    looks();
    EXPECT_EQ(board.text(), "COM2: tcp:board:2000 closed by the far end");
}

TEST_F(HostInput, SignalsArriveAsEvents) {
    ::raise(SIGWINCH);
    signals->note_ready();  // as the host clock tells it when the wait ends on the signals
    waits(false);
    looks();
    EXPECT_EQ(resizes, 1);
    ::raise(SIGTERM);
    signals->note_ready();
    waits(false);
    try {
        looks();
        FAIL() << "SIGTERM did not end the program";
    } catch (const platform::SignalExit& e) {
        EXPECT_EQ(e.signo, SIGTERM);
    }
}

}  // namespace
