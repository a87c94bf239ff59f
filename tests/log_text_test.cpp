// The session log as text: the lines' times (absolute and delta), the directions marked and
// changed at a new line, line ends of every kind, and every byte that could act on a terminal
// shown as text; then the same through the session log's line, with what is sent.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/log_text.h"
#include "host/session_log.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_line.h"

using platform::LogDirection;
using platform::LogStamps;
using platform::LogStyle;
using platform::LogText;

namespace {

constexpr LogDirection RX = LogDirection::RECEIVED, TX = LogDirection::SENT;
constexpr int64_t CHRISTMAS_US = 1798220101LL * 1000000;  // 2026-12-25 17:35:01 UTC
constexpr uint64_t MS = 1000;

class LogTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Local time is UTC here, whatever the machine's zone.
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
};

struct Piece {
    LogDirection direction;
    std::string bytes;
    uint64_t at_us;
};

struct Case {
    const char* name;
    LogStyle style;
    std::vector<Piece> pieces;
    std::string text;  // with the open line ended
};

TEST_F(LogTextTest, LinesTimesDirectionsAndEscapes) {
    const LogStyle absolute{LogStamps::ABSOLUTE, false}, delta{LogStamps::DELTA, false};
    const LogStyle sent{LogStamps::NONE, true}, both{LogStamps::ABSOLUTE, true};
    const Case cases[] = {
        {"absolute: each line's time is its first byte's",
         absolute,
         {{RX, "boot", 0}, {RX, "ing\r\n", 250 * MS}, {RX, "login: ", 1500 * MS}},
         "2026-12-25 17:35:01.000 booting\n2026-12-25 17:35:02.500 login: \n"},
        {"delta: since the previous line began",
         delta,
         {{RX, "a\n", 5 * MS}, {RX, "b\n", 255 * MS}, {RX, "c", 3255 * MS}, {RX, "\n", 9000 * MS}, {RX, "\n", 72 * 1000 * MS}},
         "+0.000 a\n+0.250 b\n+3.000 c\n+68.745 \n"},
        {"line ends: CR LF split, LF alone, CR alone",
         sent,
         {{RX, "a\r", 0}, {RX, "\nb\nc\rd\r\r\n", 0}},
         "RX a\nRX b\nRX c\nRX d\nRX \n"},
        {"a direction change starts a line; an Enter's CR LF ends the sent one",
         sent,
         {{TX, "l", 0}, {RX, "l", 0}, {TX, "s\r\n", 0}, {RX, "s\r\nfile\r\n$ ", 0}},
         "TX l\nRX l\nTX s\nRX s\nRX file\nRX $ \n"},
        {"a CR LF across a change of direction is two line ends",
         sent,
         {{RX, "x\r", 0}, {TX, "\n", 0}},
         "RX x\nTX \n"},
        {"escapes and every control, DEL, high bytes and the backslash as text",
         both,
         {{RX, std::string("\x1b[1;31mred\x1b[0m\x07\t\x00\x7f\xe9\x9b\\n", 22), 0}},
         "2026-12-25 17:35:01.000 RX \\x1b[1;31mred\\x1b[0m\\x07\\x09\\x00\\x7f\\xe9\\x9b\\\\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t now_us = 0;
        LogText log(c.style, [&] { return CHRISTMAS_US + static_cast<int64_t>(now_us); });
        std::string out;
        for (const Piece& piece : c.pieces) {
            now_us = piece.at_us;
            log.add(piece.direction, reinterpret_cast<const uint8_t*>(piece.bytes.data()), piece.bytes.size(),
                    piece.at_us, out);
        }
        log.end(out);
        EXPECT_EQ(out, c.text);
        std::string again;
        log.end(again);
        EXPECT_EQ(again, "") << "a line is ended once";
    }
}

// Whatever comes, the text holds no byte below 0x20 but LF, none above 0x7E, and ends each
// line it begins.
TEST_F(LogTextTest, NoByteOfTheTextActsOnATerminal) {
    LogText log({LogStamps::DELTA, true}, [] { return int64_t{0}; });
    std::string out;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 256; ++i) {
            auto byte = static_cast<uint8_t>(i);
            log.add(i % 3 == 0 ? TX : RX, &byte, 1, static_cast<uint64_t>(i) * MS, out);
        }
    log.end(out);
    for (char ch : out) {
        auto byte = static_cast<uint8_t>(ch);
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << static_cast<int>(byte);
    }
    EXPECT_EQ(out.back(), '\n');
}

class TextSessionLogTest : public LogTextTest {
protected:
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::unique_ptr<platform::SessionLog> log_to(LogStyle style) {
        auto inner = std::make_unique<testing_support::TestLine>();
        far = inner.get();
        std::string error;
        int fd = platform::SessionLog::open_file(path, error);
        EXPECT_GE(fd, 0) << error;
        return std::make_unique<platform::SessionLog>(std::move(inner), fd, path, style,
                                                      [] { return CHRISTMAS_US; });
    }

    testing_support::ScratchDir scratch{"textlog"};
    const std::string path = scratch.path() + "/session.log";
    testing_support::TestLine* far = nullptr;
};

// Received bytes a FIFO at a time and one by one, sent bytes through the line; the file ends
// with a whole line, and what is sent reaches the far end all the same.
TEST_F(TextSessionLogTest, BothDirectionsThroughTheLine) {
    auto log = log_to({LogStamps::NONE, true});
    far->deliver("\x1b[2Jok\r\n");
    uint8_t fifo[16];
    EXPECT_EQ(log->receive_some(fifo, 4, 0), 4u);
    EXPECT_EQ(log->receive(0), 'o');
    for (char ch : std::string("ls\r")) log->send(static_cast<uint8_t>(ch), 10 * MS);
    EXPECT_EQ(far->sent_text(), "ls\r");
    log->flush();
    EXPECT_EQ(contents(path), "RX \\x1b[2Jo\nTX ls\n");
    EXPECT_EQ(log->receive_some(fifo, sizeof fifo, 20 * MS), 3u);
    log->finish();
    EXPECT_EQ(contents(path), "RX \\x1b[2Jo\nTX ls\nRX k\n");
    EXPECT_EQ(log->failure(), "");
}

// Timestamps alone log what is received, as text, and nothing of what is sent.
TEST_F(TextSessionLogTest, TimestampsAloneLeaveOutWhatIsSent) {
    auto log = log_to({LogStamps::ABSOLUTE, false});
    far->deliver("up\n");
    uint8_t fifo[16];
    EXPECT_EQ(log->receive_some(fifo, sizeof fifo, 0), 3u);
    log->send('x', 0);
    EXPECT_EQ(far->sent_text(), "x");
    log->finish();
    EXPECT_EQ(contents(path), "2026-12-25 17:35:01.000 up\n");
}

}  // namespace
