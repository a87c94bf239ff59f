// The sender against a scripted receiver on the virtual clock: block layouts, the batch,
// streaming, refusals, block numbers, and every way a send can end.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "serial/com.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scripted_receiver.h"
#include "tests/support/test_data.h"
#include "xfer/xfer.h"

using namespace testing_support;

namespace {

constexpr char CAN_BYTE = 0x18;
constexpr uint8_t ESC_KEY = 27;
constexpr const char* LOST = "Loss of Carrier Detected!";
constexpr const char* CANCELLED = "Transfer Cancelled By Receiver";
constexpr const char* COMPLETED = "Transfer Successfully Completed";
constexpr const char* ABORTED = "Transfer Aborted By User";
constexpr const char* UNANSWERED = "No acknowledgement of the end: the file most likely arrived";
constexpr const char* NO_ANSWER = "No Answer from Receiver";

struct Event {
    int16_t code;
    int64_t value;
    std::string text;
    bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << "{" << e.code << ", " << e.value << ", \"" << e.text << "\"}";
}

// The callback of these tests: it records every event and answers 0 once, at the event
// the test names (a code, and for XS_ERROR optionally its text).
std::vector<Event> events;
std::vector<platform::LineParams> params_at_event;
testing_support::TestLine* watched_line = nullptr;
int16_t refuse_code = 0;
std::string refuse_text;
int refuse_count = 0;

int16_t record(int16_t code, int64_t value, const char* text) {
    if (code != XS_WAITING) {  // a wait's ask for the keyboard is no event
        events.push_back(Event{code, value, text});
        params_at_event.push_back(watched_line->params);
    }
    bool match = code == refuse_code && (refuse_text.empty() || refuse_text == text);
    return match && --refuse_count == 0 ? 0 : 1;
}

std::string padded(const std::string& content, size_t block) {
    std::string s = content;
    s.resize((s.size() + block - 1) / block * block, '\x1A');
    return s;
}

size_t open_descriptors() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

class SendTest : public MachineTest {
protected:
    SendTest() {
        events.clear();
        params_at_event.clear();
        watched_line = &line;
        refuse_code = 0;
        refuse_text.clear();
    }
    // A port in a format the transfer must change and give back.
    void open_port() {
        com_open(2, 4096);
        com_set_port(2400, 7, 1, 2);
        com_set_xon_flow(1);
        line.modem.dcd = true;
    }
    void refuse_at(int16_t code, int nth = 1, std::string text = "") {
        refuse_code = code;
        refuse_count = nth;
        refuse_text = std::move(text);
    }
    int16_t send(int16_t protocol, std::vector<std::string> names) {
        std::vector<const char*> list;
        for (const std::string& n : names) list.push_back(n.c_str());
        list.push_back(nullptr);
        int16_t result = -1;
        Outcome o = run([&] { result = xfer_send(protocol, record, list.data()); });
        EXPECT_EQ(o.kind, Outcome::RETURNED) << o.why;
        return result;
    }
    void expect_port_restored() {
        EXPECT_EQ(com_get_data_bits(), 7);
        EXPECT_EQ(com_get_parity(), 1);
        EXPECT_EQ(com_get_stop_bits(), 2);
        EXPECT_EQ(com_get_xon_flow(), 1);
        EXPECT_EQ(com_get_baud(), 2400);
        for (const platform::LineParams& p : params_at_event) {
            EXPECT_EQ(p.data_bits, 8);
            EXPECT_EQ(p.parity, platform::Parity::NONE);
            EXPECT_EQ(p.stop_bits, 1);
        }
    }
    std::vector<int64_t> sent_values() const {
        std::vector<int64_t> v;
        for (const Event& e : events)
            if (e.code == XS_SENT) v.push_back(e.value);
        return v;
    }
};

TEST_F(SendTest, BlockLayouts) {
    struct Case {
        int16_t protocol;
        size_t size;
        std::string leads;  // S for SOH, X for STX
        std::vector<int64_t> sent;
    };
    const Case cases[] = {
        {XMODEM_1K, 1500, "XSSSS", {1024, 1152, 1280, 1408, 1536}},
        {XMODEM_1K, 2048, "XX", {1024, 2048}},
        {XMODEM_1K, 1025, "XS", {1024, 1152}},
        {XMODEM_1K, 1023, "SSSSSSSS", {128, 256, 384, 512, 640, 768, 896, 1024}},
        {XMODEM_1K, 0, "", {}},
        {XMODEM, 129, "SS", {128, 256}},
        {XMODEM, 1024, "SSSSSSSS", {128, 256, 384, 512, 640, 768, 896, 1024}},
    };
    open_port();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.protocol) + " with " + std::to_string(c.size) + " bytes");
        std::string content = pattern(c.size);
        write_file("FILE.BIN", content);
        events.clear();
        ScriptedReceiver rx(line, false);
        rx.start('C', now());
        EXPECT_EQ(send(c.protocol, {"FILE.BIN"}), 1);

        std::string leads, joined;
        std::vector<Piece> blocks = rx.blocks();
        for (size_t i = 0; i < blocks.size(); ++i) {
            leads += blocks[i].lead == 0x02 ? 'X' : 'S';
            EXPECT_EQ(blocks[i].number, i + 1);
            EXPECT_EQ(blocks[i].complement, 255 - (i + 1));
            EXPECT_TRUE(blocks[i].check_ok);
            EXPECT_EQ(blocks[i].check.size(), 2u);
        }
        EXPECT_EQ(leads, c.leads);
        EXPECT_EQ(rx.data(), padded(content, 128));
        EXPECT_EQ(sent_values(), c.sent);
        ASSERT_FALSE(rx.pieces.empty());
        EXPECT_EQ(rx.pieces.back().kind, Piece::END) << "EOT straight after the last block";
        EXPECT_EQ(events.front(), (Event{XS_SENDING, static_cast<int32_t>(c.size), "FILE.BIN"}));
        EXPECT_EQ(events.back(), (Event{XS_MESSAGE, static_cast<int32_t>(blocks.size() + 1), COMPLETED}));
    }
    expect_port_restored();
}

// Data blocks then carry a checksum; a header block always carries a CRC.
TEST_F(SendTest, ChecksumWhenAskedWithNak) {
    std::string content = pattern(300);
    write_file("FILE.BIN", content);
    open_port();
    for (int16_t protocol : {XMODEM_1K, YMODEM}) {
        SCOPED_TRACE(protocol);
        ScriptedReceiver rx(line, protocol == YMODEM);
        rx.start(0x15, now());
        EXPECT_EQ(send(protocol, {"FILE.BIN"}), 1);
        ASSERT_EQ(rx.blocks().size(), 3u);
        for (const Piece& p : rx.blocks()) {
            EXPECT_EQ(p.check.size(), 1u);
            EXPECT_TRUE(p.check_ok);
        }
        for (const Piece& p : rx.headers()) {
            EXPECT_EQ(p.check.size(), 2u);
            EXPECT_TRUE(p.check_ok);
        }
        EXPECT_EQ(rx.headers().size(), protocol == YMODEM ? 2u : 0u);
        EXPECT_EQ(rx.data(), padded(content, 128));
    }
}

TEST_F(SendTest, EmptyFileWithYmodem) {
    write_file("EMPTY.DAT", "");
    open_port();
    ScriptedReceiver rx(line, true);
    rx.start('C');
    EXPECT_EQ(send(YMODEM, {"EMPTY.DAT"}), 1);
    ASSERT_EQ(rx.pieces.size(), 3u);
    EXPECT_TRUE(rx.pieces[0].header);
    std::string header = rx.pieces[0].text();
    EXPECT_EQ(header.substr(0, 12), std::string("EMPTY.DAT\0" "0 ", 12));
    EXPECT_EQ(rx.pieces[1].kind, Piece::END) << "EOT right after the second handshake";
    EXPECT_TRUE(rx.pieces[2].header);
    EXPECT_EQ(rx.pieces[2].data, std::vector<uint8_t>(128, 0));
    EXPECT_TRUE(sent_values().empty());
    expect_port_restored();
}

// A length past 32 bits goes whole in the header, in 1K blocks: no length of -1, no count
// that wraps.
TEST_F(SendTest, ALengthPast32BitsGoesWhole) {
    constexpr uint64_t LENGTH = (uint64_t{1} << 32) + 1000;
    write_file("HUGE.BIN", "");
    std::filesystem::resize_file(path("HUGE.BIN"), LENGTH);  // sparse: no disk
    open_port();
    ScriptedReceiver rx(line, true);
    rx.answer = [&](const Piece& p) -> std::string {
        return p.kind == Piece::BLOCK && !p.header ? std::string(2, CAN_BYTE) : rx.usual_answer(p);
    };
    rx.start('C');
    EXPECT_EQ(send(YMODEM, {"HUGE.BIN"}), 0);
    ASSERT_GE(rx.pieces.size(), 2u);
    EXPECT_EQ(rx.pieces[0].text().substr(0, 20), std::string("HUGE.BIN\0" "4294968296 ", 20));
    EXPECT_EQ(rx.pieces[1].data.size(), 1024u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), (Event{XS_SENDING, static_cast<int64_t>(LENGTH), "HUGE.BIN"}));
    expect_port_restored();
}

// The whole exchange of a one-file batch, byte for byte, and the final wait of up to 10 s.
TEST_F(SendTest, OneFileBatchToTheEnd) {
    std::string content = pattern(1100);
    write_file("ONE.BIN", content);
    open_port();
    for (bool byte_after_end : {false, true}) {
        SCOPED_TRACE(byte_after_end ? "a byte after the last ACK" : "silence after the last ACK");
        events.clear();
        line.clear_sent();
        ScriptedReceiver rx(line, true);
        rx.answer = [&](const Piece& p) {
            std::string a = rx.usual_answer(p);
            return p.header && p.data[0] == 0 && byte_after_end ? a + "C" : a;
        };
        uint64_t start = now();
        rx.start('C', start);
        EXPECT_EQ(send(YMODEM, {"ONE.BIN"}), 1);

        auto frame = [](uint8_t lead, uint8_t number, const std::string& data) {
            std::string f{static_cast<char>(lead), static_cast<char>(number), static_cast<char>(255 - number)};
            f += data;
            uint16_t crc = reference_crc16(std::vector<uint8_t>(data.begin(), data.end()));
            f += static_cast<char>(crc >> 8);
            f += static_cast<char>(crc & 0xFF);
            return f;
        };
        std::string header = rx.pieces[0].text();
        EXPECT_EQ(header.substr(0, 13), std::string("ONE.BIN\0" "1100 ", 13));
        std::string expected = frame(0x01, 0, header) + frame(0x02, 1, content.substr(0, 1024)) +
                               frame(0x01, 2, padded(content.substr(1024), 128)) + "\x04" +
                               frame(0x01, 0, std::string(128, '\0'));
        EXPECT_EQ(line.sent_text(), expected);
        EXPECT_EQ(events, (std::vector<Event>{{XS_SENDING, 1100, "ONE.BIN"},
                                              {XS_SENT, 1024, "ACK"},
                                              {XS_SENT, 1152, "ACK"},
                                              {XS_MESSAGE, 3, COMPLETED}}));
        // ACK and C after the header, ACK per block, ACK and C after EOT, ACK after the end.
        uint64_t last_ack = rx.pieces.back().at_us + rx.delay_us;
        if (byte_after_end) {
            EXPECT_LT(now() - last_ack, 60 * MS);
            EXPECT_EQ(com_getc(), 'C') << "the byte after the batch stays for the terminal";
        } else {
            EXPECT_NEAR(static_cast<double>(now() - last_ack), 10.0 * SEC, 0.06 * SEC);
        }
        expect_port_restored();
    }
}

// A key ends the final wait at once and stays for the terminal: the batch is over, there
// is nothing to cancel, and the user has gone on.
TEST_F(SendTest, AKeyEndsTheFinalWait) {
    write_file("ONE.BIN", pattern(300));
    open_port();
    ScriptedReceiver rx(line, true);
    rx.start('C', now());
    uint64_t pressed = 0;
    rx.answer = [&](const Piece& p) {
        if (p.header && p.data[0] == 0) machine.keyboard().press(ESC_KEY, pressed = p.at_us + 2 * SEC);
        return rx.usual_answer(p);
    };
    EXPECT_EQ(send(YMODEM, {"ONE.BIN"}), 1);
    EXPECT_GE(now(), pressed);
    EXPECT_LT(now() - pressed, 100 * MS);
    EXPECT_TRUE(machine.keyboard().hit()) << "the key is left";
    EXPECT_EQ(rx.count(Piece::BYTE, CAN_BYTE), 0u);
    EXPECT_EQ(events.back(), (Event{XS_MESSAGE, 4, COMPLETED}));
    expect_port_restored();
}

// A receiver that exits with the end taken may lose its last ACK on the way out; its host's
// text comes instead. The sender sees within a second that this is no answer, ends with its
// success line, sends nothing more (an EOT would be a Ctrl-D to a shell), and leaves the text
// whole for the screen. Noise in front of a real answer is not taken for that.
TEST_F(SendTest, AReceiverThatLeftWithTheEndIsSeenAtOnce) {
    struct Case {
        const char* name;
        int16_t protocol;
        bool at_batch_end;       // else at the EOT
        std::string instead;     // what comes in place of the answer
        std::string left_in_ring;
        size_t eots, headers;
        bool batch_end_wait = false;  // the batch's end was taken and waits its 10 s
    };
    const std::string prompt = "bbs$ ";
    const Case cases[] = {
        {"XMODEM, a prompt after the EOT", XMODEM, false, prompt, prompt, 1, 0},
        {"YMODEM, a prompt after the EOT", YMODEM, false, prompt, prompt, 1, 1},
        {"YMODEM, a prompt after the batch end", YMODEM, true, prompt, prompt, 1, 2},
        {"XMODEM, noise before the ACK", XMODEM, false, "\xFF\x06", "", 1, 0},
        {"YMODEM, the next header asked for, the ACK lost", YMODEM, false, "C", "", 1, 2, true},
    };
    write_file("A.BIN", pattern(300));
    open_port();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        line.clear_sent();
        ScriptedReceiver rx(line, c.protocol == YMODEM);
        uint64_t answered = 0;
        rx.answer = [&](const Piece& p) {
            bool now_acting = c.at_batch_end ? p.header && p.data[0] == 0 : p.kind == Piece::END;
            if (!now_acting) return rx.usual_answer(p);
            answered = p.at_us;
            return c.instead;
        };
        rx.start('C', now());
        EXPECT_EQ(send(c.protocol, {"A.BIN"}), 1);
        EXPECT_LT(now() - answered, (c.batch_end_wait ? 11'200 : 1200) * MS);
        EXPECT_EQ(events.back(), (Event{XS_MESSAGE, 4, COMPLETED}));
        EXPECT_EQ(rx.count(Piece::END, 0x04), c.eots);
        EXPECT_EQ(rx.headers().size(), c.headers);
        std::string ring;
        for (int16_t b; (b = com_getc()) >= 0;) ring.push_back(static_cast<char>(b));
        EXPECT_EQ(ring, c.left_in_ring);
        expect_port_restored();
    }
}

// The waits look for Esc alone: keys typed while the far end is silent stay waiting, in order,
// to reach the line once the transfer is over; an Esc among them leaves, and only it is taken
// by the wait (and the leaving line that follows, the transfer's own, takes none).
TEST_F(SendTest, AWaitTakesEscAndLeavesEveryOtherKey) {
    struct Case {
        const char* what;
        std::function<void(platform::Keyboard&, uint64_t)> type;
        std::vector<int> left;
        bool leaves;
    };
    const Case cases[] = {
        {"keys in a silent handshake", [](platform::Keyboard& k, uint64_t at) { k.type("qwe!", at); },
         {'q', 'w', 'e', '!'}, false},
        {"an Esc among them",
         [](platform::Keyboard& k, uint64_t at) {
             k.type("ab", at);
             k.press(ESC_KEY, at);
             k.type("c", at);
         },
         {'a', 'b', 'c'}, true},
        {"an extended key's scan code is no Esc",
         [](platform::Keyboard& k, uint64_t at) { k.press_extended(ESC_KEY, at); }, {0, ESC_KEY}, false},
    };
    write_file("A.BIN", pattern(300));
    open_port();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line.clear_sent();
        c.type(machine.keyboard(), now() + 2 * SEC);
        std::array<const char*, 2> list = {"A.BIN", nullptr};
        int16_t result = -1;
        Outcome o = run([&] { result = xfer_send(XMODEM, xfer_status, list.data()); });
        ASSERT_EQ(o.kind, Outcome::RETURNED) << o.why;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(line.sent_text(), c.leaves ? std::string(8, CAN_BYTE) : "");
        std::vector<int> left;
        while (machine.keyboard().hit()) left.push_back(machine.keyboard().get());
        EXPECT_EQ(left, c.left);
    }
}

TEST_F(SendTest, BatchOfTwoFiles) {
    std::string first = pattern(1100, 1), second = pattern(2100, 2);
    write_file("FIRST.BIN", first);
    write_file("SECOND.BIN", second);
    open_port();
    refuse_at(XS_MESSAGE);  // not looked at: the batch goes on
    ScriptedReceiver rx(line, true);
    rx.start('C');
    EXPECT_EQ(send(YMODEM, {"FIRST.BIN", path("SECOND.BIN")}), 1);
    std::vector<Piece> headers = rx.headers();
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].text().substr(0, 10), std::string("FIRST.BIN\0", 10));
    EXPECT_EQ(headers[1].text().substr(0, 11), std::string("SECOND.BIN\0", 11)) << "no directory";
    std::string leads;
    std::string numbers;
    for (const Piece& p : rx.blocks()) {
        leads += p.lead == 0x02 ? 'X' : 'S';
        numbers += std::to_string(p.number);
    }
    EXPECT_EQ(leads, "XSXXS") << "1K blocks again for the second file";
    EXPECT_EQ(numbers, "12123");
    EXPECT_EQ(rx.data(), padded(first, 128) + padded(second, 128));
    EXPECT_EQ(sent_values(), (std::vector<int64_t>{1024, 1152, 1024, 2048, 2176}));
}

// An ACK that came twice answers one block only: the receiver that then refuses the next
// block (or the EOT) gets it again. A sender that took the second copy for the next answer
// would move past a block the receiver never had, or end the file before the receiver took
// its end.
// lrzsz's receivers flush their input after each answer: an end that arrived first is thrown
// away and asked for again once their own wait is over (5 s for an EOT, 10 s for a header).
// The sender waits longer than that, sends the end again and ends in success.
TEST_F(SendTest, AnEndTheReceiverLostIsSentAgainWhenAskedAgain) {
    struct Case {
        const char* what;
        int16_t protocol;
        bool batch;
        uint64_t asks_again_us;
        const char* again;
    };
    const Case cases[] = {{"an EOT, asked again by NAK", XMODEM, false, 5 * SEC, "\x15"},
                          {"the batch end, asked again by C", YMODEM, true, 10 * SEC, "C"}};
    write_file("A.BIN", pattern(300));
    open_port();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line.clear_sent();
        ScriptedReceiver rx(line, c.batch);
        bool lost = false;
        rx.answer = [&](const Piece& p) -> std::string {
            bool end = c.batch ? p.kind == Piece::BLOCK && p.header && p.data[0] == 0 : p.kind == Piece::END;
            if (end && !lost) {
                lost = true;
                line.deliver(c.again, p.at_us + c.asks_again_us);
                return "";
            }
            return rx.usual_answer(p);
        };
        rx.start('C', now());
        EXPECT_EQ(send(c.protocol, {"A.BIN"}), 1);
        EXPECT_TRUE(lost);
        EXPECT_EQ(events.back().text, COMPLETED);
    }
}

TEST_F(SendTest, ADoubledAckAnswersOneBlockOnly) {
    struct Case {
        const char* what;
        int16_t protocol;
        uint8_t doubled_after;  // the block whose ACK comes twice; the next piece is refused once
        const char* numbers;    // of the blocks sent, in order
        size_t eots;
    };
    const Case cases[] = {{"in the middle", XMODEM, 1, "1223", 1},
                          {"before the last block", XMODEM, 2, "1233", 1},
                          {"the last block's, before the EOT", XMODEM_1K, 3, "123", 2}};
    write_file("A.BIN", pattern(300));  // three blocks of 128
    open_port();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line.clear_sent();
        ScriptedReceiver rx(line, false);
        bool refused = false;
        rx.answer = [&](const Piece& p) -> std::string {
            if (p.kind == Piece::BLOCK && p.number == c.doubled_after) return "\x06\x06";
            bool next = c.doubled_after == 3 ? p.kind == Piece::END
                                             : p.kind == Piece::BLOCK && p.number == c.doubled_after + 1;
            if (next && !refused) {
                refused = true;
                return "\x15";  // damaged on the way: asked again
            }
            return rx.usual_answer(p);
        };
        rx.start('C', now());
        EXPECT_EQ(send(c.protocol, {"A.BIN"}), 1);
        std::string numbers;
        for (const Piece& p : rx.blocks()) numbers += std::to_string(p.number);
        EXPECT_EQ(numbers, c.numbers);
        EXPECT_EQ(rx.count(Piece::END, 0x04), c.eots);
    }
}

TEST_F(SendTest, StreamingWithG) {
    std::string content = pattern(2148);
    write_file("G.BIN", content);
    open_port();
    com_set_fifo(1);  // answers reach the ring at once while the clock stands still
    ScriptedReceiver rx(line, true);
    // A lone CAN after a streamed block, even twice running, is no cancellation.
    rx.answer = [&](const Piece& p) {
        if (p.kind == Piece::BLOCK && !p.header && p.number <= 2) line.deliver(std::string(1, CAN_BYTE), p.at_us);
        return rx.usual_answer(p);
    };
    rx.start('G');
    EXPECT_EQ(send(YMODEM_G, {"G.BIN"}), 1);
    std::vector<Piece> blocks = rx.blocks();
    ASSERT_EQ(blocks.size(), 3u);
    for (const Piece& p : blocks) EXPECT_EQ(p.at_us, blocks[0].at_us) << "no wait between blocks";
    EXPECT_EQ(rx.data(), padded(content, 128));
    EXPECT_EQ(sent_values(), (std::vector<int64_t>{1024, 2048, 2176}));
    EXPECT_EQ(rx.headers().size(), 2u);
    expect_port_restored();
}

// A G request answered... with C: the sender waits for every ACK as in YMODEM.
TEST_F(SendTest, YmodemGAskedWithCRunsAsYmodem) {
    std::string content = pattern(2100);
    write_file("G.BIN", content);
    open_port();
    ScriptedReceiver rx(line, true);
    rx.delay_us = 2 * SEC;
    rx.start('C');
    EXPECT_EQ(send(YMODEM_G, {"G.BIN"}), 1);
    ASSERT_EQ(rx.pieces.size(), 6u);  // header, 3 blocks, EOT, end of batch
    for (size_t i = 1; i < rx.pieces.size(); ++i)
        EXPECT_GE(rx.pieces[i].at_us - rx.pieces[i - 1].at_us, 2 * SEC) << "piece " << i << " waited";
    EXPECT_EQ(rx.data(), padded(content, 128));
}

// A NAK refuses any block; a C refuses a file's first block, which the receiver is still
// asking for (this program's receiver answers a broken first block so).
TEST_F(SendTest, RefusedBlockGoesAgainUnchanged) {
    struct Case {
        int16_t protocol;
        size_t size;
        uint8_t refused;
        int times;
        char with = '\x15';
    };
    open_port();
    for (Case c : {Case{XMODEM, 640, 3, 1}, Case{XMODEM, 640, 3, 3}, Case{XMODEM_1K, 1500, 1, 1},
                   Case{XMODEM_1K, 1500, 4, 2}, Case{XMODEM, 640, 1, 2, 'C'}, Case{XMODEM_1K, 1500, 1, 1, 'C'}}) {
        SCOPED_TRACE("block " + std::to_string(c.refused) + " refused " + std::to_string(c.times) + " with " +
                     std::to_string(c.with));
        std::string content = pattern(c.size);
        write_file("FILE.BIN", content);
        events.clear();
        ScriptedReceiver rx(line, false);
        int refusals = c.times;
        rx.answer = [&](const Piece& p) {
            if (p.kind == Piece::BLOCK && p.number == c.refused && refusals > 0) {
                --refusals;
                return std::string(1, c.with);
            }
            return rx.usual_answer(p);
        };
        rx.start('C', now());
        EXPECT_EQ(send(c.protocol, {"FILE.BIN"}), 1);
        std::vector<Piece> copies;
        for (const Piece& p : rx.blocks())
            if (p.number == c.refused) copies.push_back(p);
        ASSERT_EQ(copies.size(), static_cast<size_t>(c.times + 1));
        for (const Piece& p : copies) {
            EXPECT_EQ(p.lead, copies[0].lead);
            EXPECT_EQ(p.data, copies[0].data);
            EXPECT_EQ(p.check, copies[0].check);
        }
        int nak_errors = 0;
        for (const Event& e : events) nak_errors += e == Event{XS_ERROR, c.refused, "NAK"};
        EXPECT_EQ(nak_errors, c.times);
        EXPECT_EQ(rx.data().size(), padded(content, 128).size() + c.times * copies[0].data.size());
        EXPECT_EQ(sent_values().back(), static_cast<int32_t>(padded(content, 128).size()));
    }
}

// A batch receiver that asks again with C after a broken header or first data block gets
// each again, and the file goes through.
TEST_F(SendTest, AskedAgainWithCTheHeaderAndFirstBlockGoAgain) {
    std::string content = pattern(300);
    write_file("A.BIN", content);
    open_port();
    ScriptedReceiver rx(line, true);
    bool header_refused = false, block_refused = false;
    rx.answer = [&](const Piece& p) {
        if (p.kind == Piece::BLOCK && p.header && !header_refused && !p.data.empty() && p.data[0] != 0) {
            header_refused = true;
            return std::string("C");
        }
        if (p.kind == Piece::BLOCK && !p.header && p.number == 1 && !block_refused) {
            block_refused = true;
            return std::string("C");
        }
        return rx.usual_answer(p);
    };
    rx.start('C');
    EXPECT_EQ(send(YMODEM, {"A.BIN"}), 1);
    EXPECT_EQ(rx.headers().size(), 3u) << "the file's header twice, then the end of the batch";
    EXPECT_EQ(rx.data(), padded(content, 128).substr(0, 128) + padded(content, 128));
    EXPECT_EQ(std::count(events.begin(), events.end(), Event{XS_ERROR, 1, "NAK"}), 1);
}

TEST_F(SendTest, RefusedHeaderGoesAgain) {
    write_file("H.BIN", pattern(200));
    open_port();
    ScriptedReceiver rx(line, true);
    bool refused = false;
    rx.answer = [&](const Piece& p) {
        if (p.header && !refused) {
            refused = true;
            return std::string("\x15");
        }
        return rx.usual_answer(p);
    };
    rx.start('C');
    EXPECT_EQ(send(YMODEM, {"H.BIN"}), 1);
    std::vector<Piece> headers = rx.headers();
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].data, headers[1].data);
    EXPECT_EQ(headers[0].check, headers[1].check);
    EXPECT_FALSE(rx.pieces[1].kind == Piece::BLOCK && !rx.pieces[1].header) << "no data before the header's ACK";
    EXPECT_EQ(rx.data(), padded(pattern(200), 128));
}

TEST_F(SendTest, BlockNumbersWrap) {
    std::string content = pattern(258 * 128);
    write_file("BIG.BIN", content);
    open_port();
    ScriptedReceiver rx(line, false);
    rx.start('C');
    EXPECT_EQ(send(XMODEM, {"BIG.BIN"}), 1);
    std::vector<Piece> blocks = rx.blocks();
    ASSERT_EQ(blocks.size(), 258u);
    std::vector<int> around;
    for (size_t i = 253; i < 258; ++i) {
        around.push_back(blocks[i].number);
        EXPECT_EQ(blocks[i].complement, 255 - blocks[i].number);
    }
    EXPECT_EQ(around, (std::vector<int>{254, 255, 0, 1, 2}));
    EXPECT_EQ(rx.data(), content);
    EXPECT_EQ(events.back(), (Event{XS_MESSAGE, 3, COMPLETED}));
}

// What the receiver sends before its request: only NAK, C and (for YMODEM-G) G end the wait.
TEST_F(SendTest, HandshakeBytes) {
    struct Case {
        int16_t protocol;
        std::string before;  // delivered at once
        std::string then;    // delivered 5 s later
        int16_t result;
        std::vector<Event> events_before_sending;
    };
    const std::string can(1, CAN_BYTE);
    const Case cases[] = {
        {YMODEM, can + "G" + can, "", 0, {{XS_ERROR, 0, CANCELLED}}},
        {YMODEM, can + "x" + can, "C", 1, {}},
        {YMODEM, "G", "C", 1, {}},
        {XMODEM, "G", "C", 1, {}},
        {XMODEM, "\x06\x11\x13", "\x15", 1, {}},
    };
    open_port();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + " then " + c.then);
        write_file("HS.BIN", "hello");
        events.clear();
        ScriptedReceiver rx(line, c.protocol == YMODEM);
        uint64_t start = now();
        line.deliver(c.before, start);
        if (!c.then.empty()) rx.start(c.then[0], start + 5 * SEC);
        EXPECT_EQ(send(c.protocol, {"HS.BIN"}), c.result);
        if (c.result == 0) {
            EXPECT_EQ(events, c.events_before_sending);
            EXPECT_TRUE(rx.pieces.empty()) << "nothing sent, no cancel sequence";
        } else {
            ASSERT_FALSE(rx.pieces.empty());
            EXPECT_GE(rx.pieces[0].at_us, start + 5 * SEC) << "only the request starts the file";
        }
    }
    expect_port_restored();
}

TEST_F(SendTest, EotAnsweredByNak) {
    struct Case {
        int naks;  // -1: every EOT
        int16_t result;
    };
    open_port();
    for (Case c : {Case{2, 1}, Case{-1, 0}}) {
        SCOPED_TRACE(c.naks);
        write_file("E.BIN", "x");
        events.clear();
        ScriptedReceiver rx(line, false);
        rx.delay_us = 4500 * MS;  // within the five seconds an end's first answer may take
        int naks = c.naks;
        rx.answer = [&](const Piece& p) {
            if (p.kind == Piece::END && naks != 0) {
                if (naks > 0) --naks;
                return std::string("\x15");
            }
            return rx.usual_answer(p);
        };
        rx.start('C', now());
        EXPECT_EQ(send(XMODEM, {"E.BIN"}), c.result);
        std::vector<Piece> eots;
        for (const Piece& p : rx.pieces)
            if (p.kind == Piece::END) eots.push_back(p);
        if (c.result == 1) {
            EXPECT_EQ(eots.size(), 3u);
            EXPECT_EQ(events.back().code, XS_MESSAGE);
        } else {
            EXPECT_EQ(eots.size(), 14u) << "one EOT at 0 s and one every 4.5 s until 60 s";
            EXPECT_NEAR(static_cast<double>(now() - eots.front().at_us), 60.0 * SEC, 0.056 * SEC);
            EXPECT_EQ(events.back(), (Event{XS_NOTE, 2, NO_ANSWER})) << "the time-out said";
        }
    }
}

// Every way a send fails: what it reports, whether it cancels, and that it gives the port
// back and closes its file each time.
TEST_F(SendTest, FailureExits) {
    enum When { NEVER, AT_START, AT_HEADER, AT_BLOCK_2, AT_EOT, AT_BATCH_END };
    enum Doing { NOTHING, SILENCE, DROP_CARRIER, TWO_CANS, TWO_CANS_NOW };
    struct Case {
        const char* name;
        int16_t protocol;
        std::vector<std::string> files;
        When when;
        Doing doing;
        int16_t refuse = 0;  // the event whose callback answers 0
        const char* refuse_text = "";
        std::vector<Event> last_events;  // the events after XS_SENDING
        bool cancel = false;
    };
    const Case cases[] = {
        {"carrier gone at the start", XMODEM, {"A.BIN"}, AT_START, DROP_CARRIER, 0, "", {{XS_ERROR, 0, LOST}}},
        {"carrier lost after the header", YMODEM, {"A.BIN"}, AT_HEADER, DROP_CARRIER, 0, "", {{XS_ERROR, 0, LOST}}},
        {"carrier lost after a block", XMODEM, {"A.BIN"}, AT_BLOCK_2, DROP_CARRIER, 0, "",
         {{XS_SENT, 128, "ACK"}, {XS_ERROR, 2, LOST}}},
        {"carrier lost while streaming", YMODEM_G, {"A.BIN"}, AT_BLOCK_2, DROP_CARRIER, 0, "",
         {{XS_SENT, 128, "ACK"}, {XS_ERROR, 2, LOST}}},
        {"carrier lost after EOT", XMODEM_1K, {"A.BIN"}, AT_EOT, DROP_CARRIER, 0, "",
         {{XS_SENT, 128, "ACK"}, {XS_SENT, 256, "ACK"}, {XS_SENT, 384, "ACK"}, {XS_ERROR, 4, LOST}}},
        {"carrier lost after the batch end", YMODEM, {"A.BIN"}, AT_BATCH_END, DROP_CARRIER, 0, "",
         {{XS_SENT, 128, "ACK"}, {XS_SENT, 256, "ACK"}, {XS_SENT, 384, "ACK"}, {XS_MESSAGE, 4, COMPLETED},
          {XS_ERROR, 4, LOST}}},
        {"lost carrier's answer not looked at", XMODEM, {"A.BIN"}, AT_BLOCK_2, DROP_CARRIER, XS_ERROR, LOST,
         {{XS_SENT, 128, "ACK"}, {XS_ERROR, 2, LOST}}},
        {"two CANs at the start", XMODEM, {"A.BIN"}, AT_START, TWO_CANS, 0, "", {{XS_ERROR, 0, CANCELLED}}},
        {"two CANs after a block", YMODEM, {"A.BIN"}, AT_BLOCK_2, TWO_CANS, 0, "",
         {{XS_SENT, 128, "ACK"}, {XS_ERROR, 2, CANCELLED}}},
        {"two CANs after the header", YMODEM, {"A.BIN"}, AT_HEADER, TWO_CANS, 0, "", {{XS_NOTE, 0, CANCELLED}}},
        {"two CANs waiting after a streamed block", YMODEM_G, {"A.BIN"}, AT_BLOCK_2, TWO_CANS_NOW, 0, "",
         {{XS_SENT, 128, "ACK"}, {XS_SENT, 256, "ACK"}, {XS_ERROR, 2, CANCELLED}}},
        {"two CANs after EOT", XMODEM, {"A.BIN"}, AT_EOT, TWO_CANS, 0, "",
         {{XS_SENT, 128, "ACK"}, {XS_SENT, 256, "ACK"}, {XS_SENT, 384, "ACK"}, {XS_NOTE, 4, CANCELLED}}},
        {"two CANs before the next file carry the last block number", YMODEM, {"A.BIN", "A.BIN"}, AT_EOT,
         TWO_CANS, 0, "",
         {{XS_SENT, 128, "ACK"}, {XS_SENT, 256, "ACK"}, {XS_SENT, 384, "ACK"}, {XS_MESSAGE, 4, COMPLETED},
          {XS_ERROR, 4, CANCELLED}}},
        // Every failure says why, a time-out as well.
        {"silence at the start", XMODEM, {"A.BIN"}, AT_START, SILENCE, 0, "", {{XS_NOTE, 0, NO_ANSWER}}},
        {"silence after the header", YMODEM, {"A.BIN"}, AT_HEADER, SILENCE, 0, "", {{XS_NOTE, 0, NO_ANSWER}}},
        {"silence after a block", XMODEM, {"A.BIN"}, AT_BLOCK_2, SILENCE, 0, "",
         {{XS_SENT, 128, "ACK"}, {XS_NOTE, 2, NO_ANSWER}}},
        {"silence after EOT", XMODEM, {"A.BIN"}, AT_EOT, SILENCE, 0, "",
         {{XS_SENT, 128, "ACK"}, {XS_SENT, 256, "ACK"}, {XS_SENT, 384, "ACK"}, {XS_NOTE, 4, UNANSWERED}}},
        {"silence after the batch end", YMODEM, {"A.BIN"}, AT_BATCH_END, SILENCE, 0, "",
         {{XS_SENT, 128, "ACK"}, {XS_SENT, 256, "ACK"}, {XS_SENT, 384, "ACK"}, {XS_MESSAGE, 4, COMPLETED},
          {XS_NOTE, 4, UNANSWERED}}},
        // Esc in every wait: the wait asks the callback within a second, and the user leaves.
        {"Esc while waiting to start", XMODEM, {"A.BIN"}, AT_START, SILENCE, XS_WAITING, "",
         {{XS_NOTE, 0, ABORTED}}, true},
        {"Esc while waiting after the header", YMODEM, {"A.BIN"}, AT_HEADER, SILENCE, XS_WAITING, "",
         {{XS_NOTE, 0, ABORTED}}, true},
        {"Esc while waiting after a block", XMODEM, {"A.BIN"}, AT_BLOCK_2, SILENCE, XS_WAITING, "",
         {{XS_SENT, 128, "ACK"}, {XS_NOTE, 2, ABORTED}}, true},
        {"Esc while waiting after EOT", XMODEM, {"A.BIN"}, AT_EOT, SILENCE, XS_WAITING, "",
         {{XS_SENT, 128, "ACK"}, {XS_SENT, 256, "ACK"}, {XS_SENT, 384, "ACK"}, {XS_NOTE, 4, ABORTED}}, true},
        {"Esc while waiting after the batch end", YMODEM, {"A.BIN"}, AT_BATCH_END, SILENCE, XS_WAITING, "",
         {{XS_SENT, 128, "ACK"}, {XS_SENT, 256, "ACK"}, {XS_SENT, 384, "ACK"}, {XS_MESSAGE, 4, COMPLETED},
          {XS_NOTE, 4, ABORTED}},
         true},
        {"a file that cannot be opened", YMODEM, {"MISSING.BIN"}, NEVER, NOTHING, 0, "", {}, true},
        // Esc at an event leaves with the same line as in a wait.
        {"user aborts at sending", XMODEM, {"A.BIN"}, NEVER, NOTHING, XS_SENDING, "", {{XS_NOTE, 0, ABORTED}},
         true},
        {"user aborts at a block", YMODEM, {"A.BIN"}, NEVER, NOTHING, XS_SENT, "",
         {{XS_SENT, 128, "ACK"}, {XS_NOTE, 1, ABORTED}}, true},
        {"user aborts at a refusal", XMODEM, {"A.BIN"}, AT_BLOCK_2, NOTHING, XS_ERROR, "NAK",
         {{XS_SENT, 128, "ACK"}, {XS_ERROR, 2, "NAK"}, {XS_NOTE, 2, ABORTED}}, true},
    };
    write_file("A.BIN", pattern(300));
    size_t descriptors = open_descriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_port();
        events.clear();
        params_at_event.clear();
        line.clear_sent();
        refuse_at(c.refuse, 1, c.refuse_text);
        bool batch = c.protocol >= YMODEM;
        ScriptedReceiver rx(line, batch);
        uint64_t quiet_since = now();
        auto act = [&](const Piece& p) -> std::string {
            quiet_since = p.at_us;
            if (c.doing == SILENCE) return "";
            if (c.doing == DROP_CARRIER) {
                line.modem.dcd = false;
                return "";
            }
            if (c.doing == TWO_CANS_NOW) {
                line.deliver(std::string(2, CAN_BYTE), p.at_us);
                return "";
            }
            if (c.doing == TWO_CANS) return std::string(2, CAN_BYTE);
            return std::string("\x15");  // a refusal
        };
        rx.answer = [&](const Piece& p) -> std::string {
            quiet_since = p.at_us;
            bool now_acting = (c.when == AT_HEADER && p.header && p.data[0] != 0) ||
                              (c.when == AT_BLOCK_2 && p.kind == Piece::BLOCK && p.number == 2 && !p.header) ||
                              (c.when == AT_EOT && p.kind == Piece::END) ||
                              (c.when == AT_BATCH_END && p.header && p.data[0] == 0);
            if (!now_acting) return rx.usual_answer(p);
            if (c.doing == TWO_CANS && c.when == AT_EOT && c.files.size() > 1) return "\x06" + act(p);
            return act(p);
        };
        // The sender streams without the clock moving: with the receive FIFO's trigger at
        // one byte, an answer reaches the ring at once instead of at the FIFO's time-out.
        if (c.doing == TWO_CANS_NOW) com_set_fifo(1);
        if (c.when == AT_START && c.doing == DROP_CARRIER) line.modem.dcd = false;
        else if (c.when == AT_START && c.doing == TWO_CANS) line.deliver(std::string(2, CAN_BYTE), now());
        else if (c.when != AT_START) rx.start(c.protocol == YMODEM_G ? 'G' : 'C', now());

        EXPECT_EQ(send(c.protocol, c.files), 0);
        std::vector<Event> after_sending = events;
        if (!after_sending.empty() && after_sending.front().code == XS_SENDING)
            after_sending.erase(after_sending.begin());
        EXPECT_EQ(after_sending, c.last_events);
        EXPECT_EQ(rx.count(Piece::BYTE, CAN_BYTE), c.cancel ? 8u : 0u);
        if (c.cancel) {
            EXPECT_EQ(line.sent_text().substr(line.sent_text().size() - 8), std::string(8, CAN_BYTE));
        }
        // Time is counted in clock ticks of 55 ms.
        bool end_wait = c.when == AT_EOT || c.when == AT_BATCH_END;
        if (c.doing == SILENCE && c.refuse != XS_WAITING) {
            EXPECT_NEAR(static_cast<double>(now() - quiet_since), (end_wait ? 12.0 : 60.0) * SEC, 0.056 * SEC);
        } else {
            EXPECT_LT(now() - quiet_since, 1 * SEC) << "ends at once";
        }
        expect_port_restored();
        EXPECT_EQ(open_descriptors(), descriptors) << "the file is closed";
        settle();  // answers still on their way must not reach the next case
        com_close();
    }
}

TEST_F(SendTest, NothingToSendOrNoSuchProtocol) {
    open_port();
    const char* empty[] = {nullptr};
    const char* one[] = {"A.BIN", nullptr};
    int16_t result = -1;
    for (int16_t bad : {int16_t{0}, int16_t{6}, int16_t{-1}}) {
        ASSERT_EQ(run([&] { result = xfer_send(bad, record, one); }).kind, Outcome::RETURNED);
        EXPECT_EQ(result, 0) << bad;
    }
    ASSERT_EQ(run([&] { result = xfer_send(XMODEM, nullptr, one); }).kind, Outcome::RETURNED);
    EXPECT_EQ(result, 0) << "no callback";
    ASSERT_EQ(run([&] { result = xfer_send(XMODEM, record, nullptr); }).kind, Outcome::RETURNED);
    EXPECT_EQ(result, 0) << "no list";
    EXPECT_EQ(com_get_xon_flow(), 1) << "port untouched";
    EXPECT_EQ(com_get_data_bits(), 7);

    for (int16_t single : {XMODEM, XMODEM_1K}) {
        ASSERT_EQ(run([&] { result = xfer_send(single, record, empty); }).kind, Outcome::RETURNED);
        EXPECT_EQ(result, 1) << "an empty list sends nothing and succeeds";
    }
    EXPECT_TRUE(line.sent.empty());
    EXPECT_TRUE(events.empty());
    expect_port_restored();

    // A batch still ends itself properly.
    ScriptedReceiver rx(line, true);
    rx.start('C', now());
    EXPECT_EQ(send(YMODEM, {}), 1);
    ASSERT_EQ(rx.pieces.size(), 1u);
    EXPECT_EQ(rx.pieces[0].data, std::vector<uint8_t>(128, 0));
    expect_port_restored();
}

}  // namespace
