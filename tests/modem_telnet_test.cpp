// The virtual modem's telnet layer, byte by byte: negotiation answers, what is taken out
// of the data, 0xFF doubling, and telling a telnet far end from a raw one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "modem/telnet.h"

using platform::Telnet;
using platform::TelnetTerminal;
using Bytes = std::vector<uint8_t>;

namespace {

// Feeds bytes straight into a Telnet object, with no socket or modem, and compares exact byte
// vectors. feed() is the way in and keeps what the program would see apart from what goes back to
// the far end; out() is the way from the program to the line. Built with true, the object writes
// its opening requests at once; built with false, it first judges the far end by its first bytes.
// Options and half-read commands last from call to call, so where a table runs on one object its
// rows depend on those before them.
constexpr uint8_t IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;
constexpr uint8_t BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;

// Compared byte for byte, so the order counts. It is the opening of a call known to be telnet, and
// also what goes out once a far end is detected as telnet.
const Bytes OFFERS = {IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA};

struct Fed {
    Bytes data, replies;
};

// Bytes go in one at a time, with the parser's state kept in t, so a command may be split over two
// calls. The result holds only what this call brought.
Fed feed(Telnet& t, const Bytes& in) {
    Fed f;
    for (uint8_t b : in) t.from_net(b, f.data, f.replies);
    return f;
}

// Takes a const Telnet: sending uses the negotiated state and does not change it.
Bytes out(const Telnet& t, const Bytes& in) {
    Bytes o;
    for (uint8_t b : in) t.to_net(b, o);
    return o;
}

TEST(Telnet, TelnetPortAsksForAnEightBitLineAtOnce) {
    Bytes replies;
    Telnet t(true, replies);
    EXPECT_EQ(replies, OFFERS);
    // The far end's yes to each of the four requests. An answer to any of them could set off an
    // endless exchange of agreements.
    Fed f = feed(t, {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA});
    EXPECT_TRUE(f.replies.empty()) << "agreements to our own requests are not answered";
    // Each direction is agreed by itself: the far end's WILL covers what comes in, its DO what
    // goes out.
    EXPECT_TRUE(t.binary_in());
    EXPECT_TRUE(t.binary_out());
}

TEST(Telnet, RequestsAreAnsweredOnceAndRefusedWhereUnsupported) {
    struct Case {
        const char* what;
        Bytes from_far_end;
        Bytes answer;
    };
    // The rows run on one object, in this order. The second WILL ECHO gets no answer because the
    // first already turned the option on, and WONT ECHO is answered once for the same reason.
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
    // Settles our own requests first, so that the BINARY rows turn off something that is on.
    feed(t, {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA});
    for (const Case& c : cases) EXPECT_EQ(feed(t, c.from_far_end).replies, c.answer) << c.what;
    // WONT BINARY switched the incoming side off for good, while the outgoing side went off with
    // DONT and on again with the last DO.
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
        // Each answer is three bytes long, so the division counts answers. A thousand rounds could
        // bring 2000 of them here; at most 16 are allowed.
        echo_answers += feed(t, {IAC, WILL, ECHO, IAC, WONT, ECHO}).replies.size() / 3;
        unknown_answers += feed(t, {IAC, DO, 42}).replies.size() / 3;
        // The reply that names ANSI is ten bytes: four of header, four of name and two to close.
        ttype_answers += feed(t, {IAC, SB, TTYPE, 1, IAC, SE}).replies.size() / 10;
    }
    EXPECT_GE(echo_answers, 4u) << "a few flips are answered";
    EXPECT_LE(echo_answers, 16u);
    EXPECT_GE(unknown_answers, 4u);
    EXPECT_LE(unknown_answers, 16u);
    EXPECT_GE(ttype_answers, 4u);
    EXPECT_LE(ttype_answers, 16u);
    // Option 99 has not been used yet, so the limits reached by the others must not count against
    // it.
    EXPECT_EQ(feed(t, {IAC, WILL, 99}).replies, (Bytes{IAC, DONT, 99})) << "another option still answered";
    EXPECT_EQ(feed(t, {IAC, WILL, SGA, 'x'}).data, Bytes{'x'}) << "data still flows";
}

TEST(Telnet, CommandsAreTakenOutOfTheData) {
    Bytes ignored;
    Telnet t(true, ignored);
    // Puts the incoming side into binary, which the CR NUL row needs; outside binary that NUL
    // would be dropped.
    feed(t, {IAC, WILL, BINARY});
    Bytes sb_long = {IAC, SB, 77};
    sb_long.insert(sb_long.end(), 500, 'x');  // far beyond what is kept of a subnegotiation
    // The first pair is a 0xFF inside the subnegotiation and does not end it; only IAC SE does. A
    // parser that lost its place after the long filler would let some of this out as data.
    sb_long.insert(sb_long.end(), {IAC, IAC, IAC, SE});
    struct Case {
        const char* what;
        Bytes in, data;
    };
    // The rows share one object, so each has to leave the parser back in plain data. In the row
    // cut by a command, WONT ends the subnegotiation and takes 42 as its option, which leaves only
    // z.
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
    // Only a NUL right after a carriage return is dropped. CR LF stays whole, and of two returns
    // in a row the second takes the NUL with it.
    EXPECT_EQ(feed(t, {'a', '\r', 0, 'b', '\r', '\n', '\r', '\r', 0}).data, Bytes({'a', '\r', 'b', '\r', '\n', '\r', '\r'}));
    // A return gets its NUL here, but 0xFF is doubled in either mode.
    EXPECT_EQ(out(t, {'a', '\r', IAC}), Bytes({'a', '\r', 0, IAC, IAC}));
    // Turns on the outgoing side alone, which is enough to stop the NUL.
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
    // A leading 0xFF does not settle it by itself; the byte after it does. When that is no
    // negotiation, the 0xFF still has to come out as data, ahead of its follower.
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
        // Before the far end is known, doubling 0xFF would damage a raw call.
        EXPECT_EQ(out(t, {IAC, '\r'}), Bytes({IAC, '\r'})) << "undecided: sent as it is";
        Fed f = feed(t, c.first);
        EXPECT_EQ(t.mode(), c.mode) << c.what;
        EXPECT_EQ(f.data, c.data) << c.what;
        if (c.mode == Telnet::Mode::RAW) {
            EXPECT_TRUE(f.replies.empty()) << c.what;
            // The mode is settled once: later 0xFF bytes pass through untouched both ways.
            EXPECT_EQ(feed(t, all).data, all) << c.what << ": raw stays raw";
            EXPECT_EQ(out(t, all), all) << c.what;
        } else {
            // The opening requests that a detected call still owes go out first, then the answer
            // to the command that gave the far end away.
            Bytes expected = OFFERS;
            expected.insert(expected.end(), {IAC, DO, ECHO});
            EXPECT_EQ(f.replies, expected) << c.what;
        }
    }
}

// The user's terminal, told during a call: each step is what happens and what goes to the
// far end for it.
struct Step {
    const char* what;
    std::function<Bytes(Telnet&)> act;
    Bytes to_far_end;
};

// The bytes are captured by value, because the step runs long after the argument is gone.
std::function<Bytes(Telnet&)> far_end_sends(Bytes in) {
    return [in](Telnet& t) { return feed(t, in).replies; };
}

// Captures the pointer and not the text, so type has to outlive the step; the literals used here
// do.
std::function<Bytes(Telnet&)> user_has(const char* type, int rows, int cols) {
    return [=](Telnet& t) {
        Bytes replies;
        t.tell(TelnetTerminal::told(type, rows, cols), replies);
        return replies;
    };
}

const Bytes SEND_TTYPE = {IAC, SB, TTYPE, 1, IAC, SE};

// The 0 marks the answer, as the 1 in SEND_TTYPE marks the question.
Bytes terminal_is(const std::string& name) {
    Bytes b = {IAC, SB, TTYPE, 0};
    for (char c : name) b.push_back(static_cast<uint8_t>(c));
    b.insert(b.end(), {IAC, SE});
    return b;
}

// The size is given as it stands on the line: width before height, high byte first, with any 0xFF
// already doubled by the caller.
Bytes window(std::initializer_list<uint8_t> size) {
    Bytes b = {IAC, SB, NAWS};
    b.insert(b.end(), size);
    b.insert(b.end(), {IAC, SE});
    return b;
}

// The steps act on one object in turn, so a failure can make later ones fail too; the message
// names the call and the step.
void run_steps(Telnet& t, const std::vector<Step>& steps, const std::string& call) {
    for (const Step& step : steps)
        EXPECT_EQ(step.act(t), step.to_far_end) << call << ": " << step.what;
}

TEST(Telnet, TheToldTerminalIsItsTypeAndEveryNewWindowSize) {
    Bytes ignored;
    {
        Telnet t(true, ignored);
        // In the 0xFF step, 511 columns are 0x01FF, sent as 1 and a doubled 255, and 255 rows are
        // 0 and a doubled 255. After the server's DONT a new size is offered once more; when that
        // is refused too, later sizes stay unsent, though the type is still answered.
        run_steps(t,
                  {
                      {"a window asked for before any is told: the console's, as ever",
                       far_end_sends({IAC, DO, NAWS}),
                       {IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE}},
                      {"terminal type offered", far_end_sends({IAC, DO, TTYPE}), {IAC, WILL, TTYPE}},
                      {"and asked: ANSI", far_end_sends(SEND_TTYPE), terminal_is("ANSI")},
                      {"the xterm emulation's window", user_has("XTERM", 43, 132), window({0, 132, 0, 43})},
                      {"asked again: XTERM", far_end_sends(SEND_TTYPE), terminal_is("XTERM")},
                      {"the same size again", user_has("XTERM", 43, 132), {}},
                      {"0xFF doubled", user_has("XTERM", 255, 511), window({1, IAC, IAC, 0, IAC, IAC})},
                      {"back on the console", user_has("ANSI", 25, 80), window({0, 80, 0, 25})},
                      {"asked: ANSI again", far_end_sends(SEND_TTYPE), terminal_is("ANSI")},
                      {"the server turns it off", far_end_sends({IAC, DONT, NAWS}), {IAC, WONT, NAWS}},
                      {"a new size offers it", user_has("XTERM", 50, 160), {IAC, WILL, NAWS}},
                      {"refused", far_end_sends({IAC, DONT, NAWS}), {}},
                      {"not offered twice", user_has("XTERM", 51, 161), {}},
                      {"and the type still answered", far_end_sends(SEND_TTYPE), terminal_is("XTERM")},
                  },
                  "asked first");
    }
    {
        // Nobody has asked yet, so the first size brings only an offer. The second replaces it
        // silently, and the agreement then sends 44 rows, not 43.
        Telnet t(true, ignored);
        run_steps(t,
                  {
                      {"told a size: offered", user_has("XTERM", 43, 132), {IAC, WILL, NAWS}},
                      {"an offer is made once", user_has("XTERM", 44, 132), {}},
                      {"agreed: the size told last", far_end_sends({IAC, DO, NAWS}), window({0, 132, 0, 44})},
                      {"a new size", user_has("XTERM", 43, 132), window({0, 132, 0, 43})},
                  },
                  "never asked");
    }
    {
        Bytes opening;
        // The terminal goes in with the constructor, so its window offer follows the standing
        // requests in the same opening.
        Telnet t(true, opening, TelnetTerminal::told("XTERM", 43, 132));
        Bytes want = OFFERS;
        want.insert(want.end(), {IAC, WILL, NAWS});
        EXPECT_EQ(opening, want) << "a size told before the call is offered with the rest";
        run_steps(t, {{"agreed", far_end_sends({IAC, DO, NAWS}), window({0, 132, 0, 43})}}, "told before");
    }
    {
        // A size told before detection is kept, not lost: the first command brings out the
        // requests, then the window offer, then the answer to ECHO.
        Telnet t(false, ignored);
        run_steps(t,
                  {
                      {"not yet known as telnet: nothing", user_has("XTERM", 43, 132), {}},
                      {"known: offered with the rest",
                       far_end_sends({IAC, WILL, ECHO}),
                       {IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, NAWS, IAC, DO, ECHO}},
                  },
                  "detected");
    }
    {
        Telnet t(false, ignored);
        // One byte of text settles the call as raw, so the DO NAWS below is the caller's data and
        // not a command.
        feed(t, {'C'});
        run_steps(t, {{"a raw call hears nothing", user_has("XTERM", 43, 132), {}}}, "raw");
        EXPECT_EQ(feed(t, {IAC, DO, NAWS}).data, (Bytes{IAC, DO, NAWS}));
    }
}

TEST(Telnet, AToldTerminalIsANameAndASixteenBitSize) {
    struct Case {
        const char* type;
        int rows, cols;
        std::string name;
        uint16_t want_rows, want_cols;
    };
    // Spaces, control characters, DEL and 0xFF are dropped from the name, and letters keep their
    // case. A name with nothing left becomes ANSI, and one of 44 characters is cut to 40. Sizes
    // are held to 16 bits: -1 becomes 0 and 70000 becomes 65535.
    const Case cases[] = {
        {"XTERM", 43, 132, "XTERM", 43, 132},
        {nullptr, 25, 80, "ANSI", 25, 80},
        {"", 25, 80, "ANSI", 25, 80},
        {" \x01\x7F\xFF", 25, 80, "ANSI", 25, 80},
        {"xt erm\r\n", 25, 80, "xterm", 25, 80},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/ABCDEF", 25, 80, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/AB", 25, 80},
        {"XTERM", -1, 70000, "XTERM", 0, 65535},
    };
    for (const Case& c : cases) {
        TelnetTerminal t = TelnetTerminal::told(c.type, c.rows, c.cols);
        EXPECT_EQ(t.type, c.name) << (c.type ? c.type : "null");
        EXPECT_EQ(t.rows, c.want_rows);
        EXPECT_EQ(t.cols, c.want_cols);
        // A size counts as told even when it had to be clamped.
        EXPECT_TRUE(t.sized);
    }
}

// A server that turns the window size on and off for ever, once a size is told, is answered a
// bounded number of times, each agreement with the size told.
TEST(Telnet, FlippingWindowSizeIsAnsweredABoundedNumberOfTimes) {
    Bytes ignored;
    Telnet t(true, ignored, TelnetTerminal::told("XTERM", 43, 132));
    // Counts how often part occurs in in. Moving on by one byte after a match keeps the search
    // from finding the same place again.
    auto count = [](const Bytes& in, const Bytes& part) {
        size_t n = 0;
        for (auto at = in.begin(); (at = std::search(at, in.end(), part.begin(), part.end())) != in.end(); ++at) ++n;
        return n;
    };
    size_t answers = 0, wills = 0, sizes = 0;
    for (int round = 0; round < 1000; ++round) {
        Bytes replies = feed(t, {IAC, DO, NAWS, IAC, DONT, NAWS}).replies;
        wills += count(replies, {IAC, WILL, NAWS});
        sizes += count(replies, window({0, 132, 0, 43}));
        answers += count(replies, {IAC, WILL, NAWS}) + count(replies, {IAC, WONT, NAWS});
    }
    // The first DO agrees to the offer made at the opening, so its size comes without a WILL in
    // these replies. Each later DO that is answered brings a WILL and a size together.
    EXPECT_EQ(sizes, wills + 1) << "each agreement with its size, the first to our own offer";
    EXPECT_GE(answers, 4u);
    EXPECT_LE(answers, 16u);
    EXPECT_EQ(feed(t, {IAC, WILL, 99}).replies, (Bytes{IAC, DONT, 99})) << "another option still answered";
}

}  // namespace
