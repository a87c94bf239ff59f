// The virtual modem's telnet layer, byte by byte: negotiation answers, what is taken out
// of the data, 0xFF doubling, and telling a telnet far end from a raw one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem/telnet.h"

using platform::Telnet;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint8_t IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;
constexpr uint8_t BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;

const Bytes OFFERS = {IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA};

struct Fed {
    Bytes data, replies;
};

Fed feed(Telnet& t, const Bytes& in) {
    Fed f;
    for (uint8_t b : in) t.from_net(b, f.data, f.replies);
    return f;
}

Bytes out(const Telnet& t, const Bytes& in) {
    Bytes o;
    for (uint8_t b : in) t.to_net(b, o);
    return o;
}

TEST(Telnet, TelnetPortAsksForAnEightBitLineAtOnce) {
    Bytes replies;
    Telnet t(true, replies);
    EXPECT_EQ(replies, OFFERS);
    Fed f = feed(t, {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA});
    EXPECT_TRUE(f.replies.empty()) << "agreements to our own requests are not answered";
    EXPECT_TRUE(t.binary_in());
    EXPECT_TRUE(t.binary_out());
}

TEST(Telnet, RequestsAreAnsweredOnceAndRefusedWhereUnsupported) {
    struct Case {
        const char* what;
        Bytes from_far_end;
        Bytes answer;
    };
    const Case cases[] = {
        {"server echoes", {IAC, WILL, ECHO}, {IAC, DO, ECHO}},
        {"again: no loop", {IAC, WILL, ECHO}, {}},
        {"we do not echo", {IAC, DO, ECHO}, {IAC, WONT, ECHO}},
        {"unknown offer", {IAC, WILL, 99}, {IAC, DONT, 99}},
        {"unknown request", {IAC, DO, 42}, {IAC, WONT, 42}},
        {"a refusal of what is off", {IAC, WONT, 42}, {}},
        {"terminal type", {IAC, DO, TTYPE}, {IAC, WILL, TTYPE}},
        {"terminal type asked",
         {IAC, SB, TTYPE, 1, IAC, SE},
         {IAC, SB, TTYPE, 0, 'A', 'N', 'S', 'I', IAC, SE}},
        {"window size", {IAC, DO, NAWS}, {IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE}},
        {"echo off", {IAC, WONT, ECHO}, {IAC, DONT, ECHO}},
        {"echo off again", {IAC, WONT, ECHO}, {}},
        {"binary off from the server", {IAC, WONT, BINARY}, {IAC, DONT, BINARY}},
        {"binary off to the server", {IAC, DONT, BINARY}, {IAC, WONT, BINARY}},
        {"binary asked again", {IAC, DO, BINARY}, {IAC, WILL, BINARY}},
    };
    Bytes ignored;
    Telnet t(true, ignored);
    feed(t, {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA});
    for (const Case& c : cases) EXPECT_EQ(feed(t, c.from_far_end).replies, c.answer) << c.what;
    EXPECT_FALSE(t.binary_in());
    EXPECT_TRUE(t.binary_out());
}

// A server that flips options for ever, or asks for its terminal type for ever, is answered
// a bounded number of times for each option and then not at all; other options still are.
TEST(Telnet, FlippingServerIsAnsweredABoundedNumberOfTimes) {
    Bytes ignored;
    Telnet t(true, ignored);
    feed(t, {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA, IAC, DO, TTYPE});
    size_t echo_answers = 0, ttype_answers = 0, unknown_answers = 0;
    for (int round = 0; round < 1000; ++round) {
        echo_answers += feed(t, {IAC, WILL, ECHO, IAC, WONT, ECHO}).replies.size() / 3;
        unknown_answers += feed(t, {IAC, DO, 42}).replies.size() / 3;
        ttype_answers += feed(t, {IAC, SB, TTYPE, 1, IAC, SE}).replies.size() / 10;
    }
    EXPECT_GE(echo_answers, 4u) << "a few flips are answered";
    EXPECT_LE(echo_answers, 16u);
    EXPECT_GE(unknown_answers, 4u);
    EXPECT_LE(unknown_answers, 16u);
    EXPECT_GE(ttype_answers, 4u);
    EXPECT_LE(ttype_answers, 16u);
    EXPECT_EQ(feed(t, {IAC, WILL, 99}).replies, (Bytes{IAC, DONT, 99})) << "another option still answered";
    EXPECT_EQ(feed(t, {IAC, WILL, SGA, 'x'}).data, Bytes{'x'}) << "data still flows";
}

TEST(Telnet, CommandsAreTakenOutOfTheData) {
    Bytes ignored;
    Telnet t(true, ignored);
    feed(t, {IAC, WILL, BINARY});
    Bytes sb_long = {IAC, SB, 77};
    sb_long.insert(sb_long.end(), 500, 'x');  // far beyond what is kept of a subnegotiation
    sb_long.insert(sb_long.end(), {IAC, IAC, IAC, SE});
    struct Case {
        const char* what;
        Bytes in, data;
    };
    const Case cases[] = {
        {"doubled 0xFF", {'a', IAC, IAC, 'b'}, {'a', 0xFF, 'b'}},
        {"NOP, go-ahead, data mark, AYT", {'a', IAC, 241, IAC, 249, IAC, 242, IAC, 246, 'b'}, {'a', 'b'}},
        {"unknown subnegotiation", {'a', IAC, SB, 77, 1, 2, IAC, IAC, 3, IAC, SE, 'b'}, {'a', 'b'}},
        {"long subnegotiation", sb_long, {}},
        {"subnegotiation cut by a command", {IAC, SB, 77, 1, IAC, WONT, 42, 'z'}, {'z'}},
        {"binary keeps CR NUL", {'\r', 0, '\r', '\n'}, {'\r', 0, '\r', '\n'}},
    };
    for (const Case& c : cases) EXPECT_EQ(feed(t, c.in).data, c.data) << c.what;
}

TEST(Telnet, OutsideBinaryACarriageReturnTravelsAsCrNul) {
    Bytes ignored;
    Telnet t(true, ignored);
    feed(t, {IAC, DONT, BINARY, IAC, WONT, BINARY});
    EXPECT_EQ(feed(t, {'a', '\r', 0, 'b', '\r', '\n', '\r', '\r', 0}).data, Bytes({'a', '\r', 'b', '\r', '\n', '\r', '\r'}));
    EXPECT_EQ(out(t, {'a', '\r', IAC}), Bytes({'a', '\r', 0, IAC, IAC}));
    feed(t, {IAC, DO, BINARY});
    EXPECT_EQ(out(t, {'a', '\r', IAC}), Bytes({'a', '\r', IAC, IAC}));
}

TEST(Telnet, FarEndIsTelnetOnlyIfItsFirstBytesNegotiate) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    struct Case {
        const char* what;
        Bytes first;
        Telnet::Mode mode;
        Bytes data, replies;
    };
    const Case cases[] = {
        {"text first", {'C', IAC, WILL, ECHO}, Telnet::Mode::RAW, {'C', IAC, WILL, ECHO}, {}},
        {"0xFF twice first", {IAC, IAC, 'x'}, Telnet::Mode::RAW, {IAC, IAC, 'x'}, {}},
        {"0xFF and text first", {IAC, 'x'}, Telnet::Mode::RAW, {IAC, 'x'}, {}},
        {"negotiation first", {IAC, WILL, ECHO, 'h', 'i'}, Telnet::Mode::TELNET, {'h', 'i'}, {}},
    };
    for (const Case& c : cases) {
        Bytes replies;
        Telnet t(false, replies);
        EXPECT_TRUE(replies.empty()) << c.what;
        EXPECT_EQ(t.mode(), Telnet::Mode::DETECT);
        EXPECT_EQ(out(t, {IAC, '\r'}), Bytes({IAC, '\r'})) << "undecided: sent as it is";
        Fed f = feed(t, c.first);
        EXPECT_EQ(t.mode(), c.mode) << c.what;
        EXPECT_EQ(f.data, c.data) << c.what;
        if (c.mode == Telnet::Mode::RAW) {
            EXPECT_TRUE(f.replies.empty()) << c.what;
            EXPECT_EQ(feed(t, all).data, all) << c.what << ": raw stays raw";
            EXPECT_EQ(out(t, all), all) << c.what;
        } else {
            Bytes expected = OFFERS;
            expected.insert(expected.end(), {IAC, DO, ECHO});
            EXPECT_EQ(f.replies, expected) << c.what;
        }
    }
}

}  // namespace
