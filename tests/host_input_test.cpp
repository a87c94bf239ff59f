// The user's keys as the machine gets them: a look asked after a wait that found them, a
// lone Esc after its wait, a paste held in the kernel while keys are untaken, signals as
// events.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "pc/clock.h"
#include "host/host_signals.h"
#include "host/key_decoder.h"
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
