// The noisy line and the lockstep link that the noisy-line matrix stands on: the noise is
// what the seed and the rates say, two copies of the program carry every protocol across
// the link, and over a noisy line nothing corrupted is ever reported as received.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/morvex_pair.h"
#include "tests/support/noisy_line.h"
#include "tests/support/test_data.h"
#include "tests/support/test_line.h"
#include "xfer/xfer.h"

using namespace testing_support;

namespace {

constexpr uint64_t SEC_US = 1'000'000;

// count bytes through a noisy line from the far end, with their fates.
std::string through(NoisyLine& noisy, TestLine& far, const std::string& bytes, uint64_t at_us = 0) {
    far.deliver(bytes, at_us);
    std::string got;
    for (int b; (b = noisy.receive(at_us)) >= 0;) got.push_back(static_cast<char>(b));
    return got;
}

TEST(NoisyLine, TheSameSeedGivesTheSameNoise) {
    const std::string data = pattern(20000, 1);
    auto run = [&](uint64_t seed) {
        TestLine far;
        NoisyLine noisy(far, Noise::per_byte(1e-2), seed);
        return through(noisy, far, data);
    };
    EXPECT_EQ(run(7), run(7));
    EXPECT_NE(run(7), run(8));
    EXPECT_NE(run(7), data);
}

TEST(NoisyLine, EachKindOfHitComesAtItsRateBothWays) {
    struct Case {
        const char* what;
        Noise noise;
        uint64_t NoiseCount::*hits;
        double rate;
    };
    constexpr size_t N = 200000;
    const std::string data = pattern(N, 2);
    for (const Case& c : {Case{"flips", Noise{0.01, 0, 0, 0}, &NoiseCount::flips, 0.01},
                          Case{"drops", Noise{0, 0.01, 0, 0}, &NoiseCount::drops, 0.01},
                          Case{"duplicates", Noise{0, 0, 0.01, 0}, &NoiseCount::duplicates, 0.01},
                          Case{"bursts", Noise{0, 0, 0, 0.01}, &NoiseCount::bursts, 0.01}}) {
        SCOPED_TRACE(c.what);
        TestLine far;
        NoisyLine noisy(far, c.noise, 3);
        std::string got = through(noisy, far, data);
        for (char b : data) noisy.send(static_cast<uint8_t>(b), 0);
        for (const NoiseCount& count : {noisy.to_uart(), noisy.from_uart()}) {
            EXPECT_EQ(count.bytes, N);
            // Within five standard deviations of the rate.
            double expected = c.rate * N, sd = std::sqrt(expected);
            EXPECT_NEAR(static_cast<double>(count.*c.hits), expected, 5 * sd);
        }
        const NoiseCount& in = noisy.to_uart();
        // What reaches the UART: the bytes less the drops, plus one byte a duplicate and
        // one to eight a burst; a flipped byte differs from the byte sent in one bit.
        EXPECT_GE(got.size() + in.drops, N + in.duplicates + in.bursts);
        EXPECT_LE(got.size() + in.drops, N + in.duplicates + 8 * in.bursts);
        EXPECT_EQ(far.sent.size() + noisy.from_uart().drops >= N, true);
        if (c.hits == &NoiseCount::flips) {
            size_t one_bit = 0;
            for (size_t i = 0; i < N; ++i) one_bit += std::popcount(static_cast<uint8_t>(got[i] ^ data[i])) == 1;
            EXPECT_EQ(one_bit, in.flips);
        }
    }
}

TEST(NoisyLine, ACarrierDropLosesTheLineForAWhile) {
    TestLine far;
    far.modem.dcd = true;
    Noise noise;
    noise.carrier_drop = 1;  // at the first byte
    noise.carrier_off_us = 2 * SEC_US;
    NoisyLine noisy(far, noise, 4);
    EXPECT_TRUE(noisy.status(0).dcd);
    EXPECT_EQ(through(noisy, far, "abc", 10), "");
    EXPECT_FALSE(noisy.status(10).dcd);
    EXPECT_EQ(noisy.next_event_us(10), 10 + 2 * SEC_US) << "the machine wakes when it is back";
    noisy.send('x', SEC_US);
    EXPECT_TRUE(far.sent.empty()) << "nothing goes while the carrier is gone";
    EXPECT_TRUE(noisy.status(10 + 2 * SEC_US).dcd);
}

// Two copies of the program, a file across, on a clean line.
TEST(MorvexPair, EveryProtocolCarriesAFileAcross) {
    const std::string file = pattern(5000, 5);
    for (int16_t protocol : {XMODEM, XMODEM_1K, YMODEM, YMODEM_G}) {
        SCOPED_TRACE(protocol);
        PairOutcome o = run_pair(PairTransfer{protocol, file, Noise{}, 1});
        EXPECT_EQ(o.sender.result, 1);
        EXPECT_EQ(o.receiver.result, 1);
        EXPECT_TRUE(o.sender.port_restored && o.receiver.port_restored);
        EXPECT_TRUE(delivered_whole(file, o.received, protocol));
        EXPECT_EQ(o.receiver.errors, 0u);
        // 5000 bytes at 115200 bits a second are 0.43 s; a turn of the line costs two
        // quanta of delay, once a block (XMODEM and YMODEM) or not at all (YMODEM-G), and
        // the receiver takes an EOT once the line has been silent behind it for 165 ms, or
        // at once when the batch header's whole length is in (YMODEM and YMODEM-G).
        EXPECT_GT(o.receiver.took_us, 430'000u + (protocol >= YMODEM ? 0u : 110'000u));
        EXPECT_LT(o.receiver.took_us, 700'000u + 165'000u);
    }
}

// Over a noisy line some transfers fail; none that reports success may hold a wrong byte,
// and every one ends, reports a failure as such and hands the port back.
TEST(MorvexPair, NoisyLineNeverGivesACorruptedSuccess) {
    const std::string file = pattern(3000, 6);
    int successes = 0;
    for (int16_t protocol : {XMODEM, XMODEM_1K, YMODEM, YMODEM_G})
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::to_string(protocol) + " seed " + std::to_string(seed));
            PairOutcome o = run_pair(PairTransfer{protocol, file, Noise::per_byte(1e-3), seed});
            ASSERT_FALSE(o.receiver.stopped || o.sender.stopped);
            EXPECT_TRUE(o.sender.port_restored && o.receiver.port_restored);
            if (o.receiver.completed > 0) {
                ++successes;
                EXPECT_TRUE(delivered_whole(file, o.received, protocol));
            }
        }
    EXPECT_GT(successes, 0);
}

}  // namespace
