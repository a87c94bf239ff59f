// The program's own scheduling rules on the virtual clock: the machine as main builds it,
// with the host's rules and the busy rule, passes the transfers the virtual clock's rules
// pass; an idle program sleeps until the next event after its sixteen looks; the screen is
// drawn a frame at a time, busy or waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "pc/schedule.h"
#include "serial/com.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/test_data.h"
#include "tests/support/xmodem_peer.h"
#include "xfer/xfer.h"

using namespace testing_support;

namespace {

int16_t go_on(int16_t, int64_t, const char*) { return 1; }

// Each test runs once on each clock's rules.
class Rules : public MachineTest, public ::testing::WithParamInterface<const platform::Schedule*> {
protected:
    Rules() : MachineTest(*GetParam()) {}
    const platform::Schedule& rules() const { return *GetParam(); }
};

// A YMODEM file block by block, then a YMODEM-G stream of 32 blocks of 1 KiB handed over at
// once: eight times what the ring holds, with nothing throttling the far end.
TEST_P(Rules, TransfersPassWhole) {
    const std::string small = pattern(3000, 1), big = pattern(32 * 1024, 2);
    line.modem.dcd = true;
    com_open(2, 4096);
    com_set_port(115200, 8, 0, 1);
    std::string padded = small;
    padded.resize(3 * 1024, static_cast<char>(SUB));
    const char ack = static_cast<char>(ACK);
    script_sender(line, {{'C', header_block("SMALL.DAT", "3000")},
                         {'C', data_block(1, padded.substr(0, 1024))},
                         {ack, data_block(2, padded.substr(1024, 1024))},
                         {ack, data_block(3, padded.substr(2048, 1024))},
                         {ack, "\x04"},
                         {'C', end_of_batch()}});
    clock.stop_at(now() + 60 * SEC);
    int16_t result = -1;
    EXPECT_EQ(run([&] { result = xfer_receive(YMODEM, go_on, "."); }).kind, Outcome::RETURNED);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(read_file("SMALL.DAT"), small);

    std::string stream;
    for (uint8_t n = 1; n <= 32; ++n) stream += data_block(n, big.substr((n - 1) * 1024u, 1024));
    script_sender(line, {{'G', header_block("BIG.DAT", std::to_string(big.size()))},
                         {'G', stream + "\x04"},
                         {'G', end_of_batch()}});
    clock.stop_at(now() + 60 * SEC);
    EXPECT_EQ(run([&] { result = xfer_receive(YMODEM_G, go_on, "."); }).kind, Outcome::RETURNED);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(read_file("BIG.DAT"), big);
    EXPECT_EQ(com_rx_dropped(), 0u);
    com_close();
}

// What a Screen is shown, and when.
class FrameLog : public platform::Screen {
public:
    explicit FrameLog(const platform::Clock& clock) : clock_(clock) {}
    void present(const platform::Console&) override { at_us.push_back(clock_.now_us()); }
    void bell() override {}
    std::vector<uint64_t> at_us;

private:
    const platform::Clock& clock_;
};

// A program that writes to the screen and looks for keys, never waiting, while its work takes
// time: the screen gets a frame every frame_us, late by no more than the time between two
// services and the time the calls between two clock readings share.
TEST_P(Rules, ABusyScreenIsDrawnAFrameAtATime) {
    constexpr uint64_t STEP_US = 10;
    FrameLog frames(clock);
    machine.set_screen(&frames);
    while (now() < SEC) {
        con_putc('x');
        clock.advance_us(STEP_US);
        kbd_hit();
    }
    machine.set_screen(nullptr);
    const uint64_t stale_us = rules().service_us + static_cast<uint64_t>(rules().calls_per_clock_read) * STEP_US;
    ASSERT_GE(frames.at_us.size(), SEC / (rules().frame_us + stale_us));
    EXPECT_LE(frames.at_us.size(), (SEC + rules().frame_us - 1) / rules().frame_us);
    for (size_t i = 1; i < frames.at_us.size(); ++i) {
        EXPECT_GE(frames.at_us[i] - frames.at_us[i - 1], rules().frame_us) << i;
        EXPECT_LE(frames.at_us[i] - frames.at_us[i - 1], rules().frame_us + stale_us) << i;
    }
}

// The wall clock as the machine meets it: every reading a little later than the one before,
// so that the time the services between two readings share is older than a frame just drawn.
class DriftingClock : public platform::VirtualClock {
public:
    uint64_t now_us() const override { return now_us_ + ++readings_; }

private:
    mutable uint64_t readings_ = 0;
};

TEST_P(Rules, AStreamIsDrawnNoMoreThanAFrameAtATimeWhateverTheClockReads) {
    DriftingClock drifting;
    platform::ProgramMachine program(drifting, rules());  // the current machine from here on
    FrameLog frames(drifting);
    program.machine().set_screen(&frames);
    while (drifting.now_us() < SEC) {
        con_putc('x');
        kbd_hit();
    }
    program.machine().set_screen(nullptr);
    EXPECT_LE(frames.at_us.size(), SEC / rules().frame_us + 1);
    EXPECT_GE(frames.at_us.size(), SEC / rules().frame_us / 2);
}

// What is written before a sleep is drawn at once when the last frame is a while ago (an
// echo), and else when the next frame is due: not at once (a stream of short waits would
// draw at every one) nor a second later.
TEST_P(Rules, WhatIsWrittenBeforeASleepIsDrawnAtOnceOrWhenTheNextFrameIsDue) {
    FrameLog frames(clock);
    machine.set_screen(&frames);
    con_putc('a');
    delay_ms(1);
    ASSERT_EQ(frames.at_us.size(), 1u) << "nothing drawn for a long time: at once";
    con_putc('b');
    delay_ms(1000);
    ASSERT_EQ(frames.at_us.size(), 2u);
    EXPECT_EQ(frames.at_us[1], frames.at_us[0] + rules().frame_us);
    uint64_t written_us = now();
    con_putc('c');
    delay_ms(1000);
    machine.set_screen(nullptr);
    ASSERT_EQ(frames.at_us.size(), 3u);
    EXPECT_EQ(frames.at_us[2], written_us);
}

// A program that writes and sleeps a little over and over gets its changes drawn at its
// sleeps, but never more than window_frames frames in a frame window: no second holds more
// than 50, and it gets nearly all the frames the window allows.
TEST_P(Rules, ShortSleepsDrawNoMoreThanFiftyFramesASecond) {
    FrameLog frames(clock);
    machine.set_screen(&frames);
    while (now() < 2 * SEC) {
        con_putc('x');
        delay_ms(6);
    }
    machine.set_screen(nullptr);
    // The most frames that fall within any span of the given length.
    auto most_within = [&frames](uint64_t span_us) {
        size_t most = 0;
        for (size_t first = 0, last = 0; last < frames.at_us.size(); ++last) {
            while (frames.at_us[last] - frames.at_us[first] >= span_us) ++first;
            most = std::max(most, last - first + 1);
        }
        return most;
    };
    const size_t in_window = static_cast<size_t>(rules().window_frames);
    EXPECT_GE(frames.at_us.size(), 2 * SEC / rules().frame_window_us * in_window - in_window);
    EXPECT_LE(most_within(rules().frame_window_us), in_window);
    EXPECT_LE(most_within(SEC), 50u);
}

// Nothing happening: after its sixteen looks the program sleeps until the next thing that
// will happen, however far off (a key an hour from now), and with nothing to come it would
// sleep for ever, which the virtual clock tells by halting.
TEST_P(Rules, AnIdleProgramSleepsUntilTheNextEvent) {
    int waits = 0;
    clock.stop_when([&] {
        ++waits;
        return false;
    });
    machine.keyboard().type("k", 3600 * SEC);
    while (!kbd_hit()) {
    }
    EXPECT_EQ(now(), 3600 * SEC);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(kbd_get(), 'k');
    Outcome idle = run([] {
        for (;;) kbd_hit();
    });
    EXPECT_EQ(idle.kind, Outcome::HALTED);
    EXPECT_NE(idle.why.find("idle"), std::string::npos) << idle.why;
}

std::string clock_name(const ::testing::TestParamInfo<const platform::Schedule*>& rules) {
    return rules.param == &platform::HOST_SCHEDULE ? "Host" : "Virtual";
}

INSTANTIATE_TEST_SUITE_P(Clocks, Rules, ::testing::Values(&platform::HOST_SCHEDULE, &platform::VIRTUAL_SCHEDULE),
                         clock_name);

class HostRules : public MachineTest {
protected:
    HostRules() : MachineTest(platform::HOST_SCHEDULE) {}
    const platform::Schedule& rules() const { return platform::HOST_SCHEDULE; }
};

// The far end of COM1, counting the UART's asks for bytes.
class CountingLine : public TestLine {
public:
    int receive(uint64_t now_us) override {
        ++asks;
        return TestLine::receive(now_us);
    }
    int asks = 0;
};

// A busy sender on the wall clock's rules: each byte reaches the line at its THR write, and
// the line, dry, is asked for bytes again only once the service's time has passed, however
// many calls the program makes meanwhile.
TEST_F(HostRules, BytesGoOutAtOnceAndADryLineIsAskedByTime) {
    CountingLine com1;
    machine.wire_com(1, com1);
    com_open(1, 4096);
    com_set_port(115200, 8, 0, 1);
    com_putc('a');  // the line found dry
    const int asks = com1.asks;
    for (int i = 1; i < 10'000; ++i) {
        com_putc(static_cast<int16_t>(i & 0xFF));
        ASSERT_EQ(com1.sent.size(), static_cast<size_t>(i + 1)) << "byte " << i << " waits for a service";
    }
    EXPECT_EQ(com1.asks, asks) << "the dry line was asked again before its time";
    clock.advance_us(rules().service_us);
    for (int i = 0; i < rules().calls_per_clock_read; ++i) com_putc('b');
    EXPECT_EQ(com1.asks, asks + 1);
    com_close();
}

// A line with more than the FIFO holds: each FIFO the driver empties is filled again at the
// next call, with no time passing.
TEST_F(HostRules, AnEmptiedFifoIsRefilledAtOnceWhileTheLineHasMore) {
    com_open(2, 4096);
    line.deliver(std::string(1000, 'r'));
    const uint64_t start = now();
    for (int i = 0; i < 100'000 && com_rx_count() < 1000; ++i) kbd_hit();
    EXPECT_EQ(com_rx_count(), 1000u);
    EXPECT_EQ(now(), start);
    com_close();
}

// A stream the UART keeps fetching a FIFO at a time still lets the clock be read: the busy
// screen gets its frames.
TEST_F(HostRules, AStreamStillGetsItsFrames) {
    FrameLog frames(clock);
    machine.set_screen(&frames);
    com_open(2, 4096);
    line.deliver(std::string(400'000, 'x'));
    while (line.queued() > 0 || com_ready()) {
        if (com_ready()) con_putc(com_getc());
        kbd_hit();
        clock.advance_us(1);
    }
    machine.set_screen(nullptr);
    EXPECT_GE(frames.at_us.size(), now() / (rules().frame_us + rules().service_us) - 1);
    com_close();
}

// A key source that counts the machine's looks, and whose waits find a key.
class CountingKeys : public platform::KeySource {
public:
    void poll(platform::Keyboard&, uint64_t) override { ++looks; }
    int wait_fd(const platform::Keyboard&) const override { return 0; }
    int looks = 0;
};

// Work that never waits: the screen written and the keys asked for, times over.
void work_without_a_wait(int times) {
    for (int i = 0; i < times; ++i) {
        con_putc('x');
        kbd_hit();
    }
}

// A busy program's keys are looked at once in key_look_us however often it asks, and at
// once after a wait that found them.
TEST_F(HostRules, KeysAreLookedAtByTimeOrAfterAWaitForThem) {
    CountingKeys keys;
    machine.set_key_source(&keys);
    delay_ms(1);  // a wait that finds the keys' descriptor ready
    for (int i = 0; i < 10; ++i) con_putc('x');
    const int looks = keys.looks;
    EXPECT_GE(looks, 1);
    work_without_a_wait(100'000);
    EXPECT_EQ(keys.looks, looks);
    clock.advance_us(rules().key_look_us);
    work_without_a_wait(100);
    EXPECT_EQ(keys.looks, looks + 1);
    machine.set_key_source(nullptr);
}

// A key source whose waits find nothing there.
class QuietKeys : public CountingKeys {
public:
    bool woke(bool) override { return false; }
};

// A wait that looked at the keys and found nothing stands for a look: a program that gets
// busy right after it reads nothing until key_look_us has passed again.
TEST_F(HostRules, AWaitThatFoundTheKeysQuietStandsForALook) {
    QuietKeys keys;
    machine.set_key_source(&keys);
    delay_ms(1);
    const int looks = keys.looks;
    delay_ms(50);  // ten times key_look_us, asleep
    EXPECT_EQ(keys.looks, looks);
    work_without_a_wait(100);
    EXPECT_EQ(keys.looks, looks);
    clock.advance_us(rules().key_look_us);
    work_without_a_wait(100);
    EXPECT_EQ(keys.looks, looks + 1);
    machine.set_key_source(nullptr);
}

// While the driver's ring holds bytes the program is busy however it polls: a menu that
// leaves them there still sleeps once the busy rule's polls are spent.
TEST_F(HostRules, BytesInTheRingHoldOffTheWaitForAWhile) {
    line.deliver("x");
    com_open(2, 4096);
    settle();
    ASSERT_EQ(com_ready(), 1);
    const platform::Schedule::BusyRule& busy = machine.schedule().busy;
    ASSERT_NE(busy.probe, nullptr) << "the program's machine has the busy rule";
    uint64_t start = now();
    int looks = 0;
    while (now() == start) {
        kbd_hit();
        ++looks;
    }
    EXPECT_GE(looks, busy.idle_polls);
    EXPECT_EQ(com_ready(), 1) << "nobody took the byte";
    com_close();
}

}  // namespace
