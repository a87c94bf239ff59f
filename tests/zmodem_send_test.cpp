// The ZMODEM sender against a scripted receiver on the virtual clock: the far end cuts what
// the program sends into headers and subpackets, checks each, and answers as the test says:
// a clean stream, a position asked for again, a skip, a window, silence, a cancel, an Esc.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "serial/com.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/morvex_pair.h"
#include "tests/support/test_data.h"
#include "tests/support/zmodem_frames.h"
#include "tests/support/zmodem_script.h"
#include "xfer/xfer_send.h"
#include "xfer/zmodem.h"

using namespace testing_support;

namespace {

constexpr const char* COMPLETED = "Transfer Successfully Completed";
constexpr const char* CANCELLED = "Transfer Cancelled By Receiver";
constexpr const char* ABORTED = "Transfer Aborted By User";
constexpr const char* NO_ANSWER = "No Answer from Receiver";
constexpr const char* SKIPPED = "Skipped by the receiver";
constexpr uint8_t STREAMS = CANFDX | CANOVIO | CANFC32;

struct Event {
    int16_t code;
    int64_t value;
    std::string text;
};
std::vector<Event> events;
int16_t refuse_code = 0;  // the callback answers 0 at the first event of this code
int16_t record(int16_t code, int64_t value, const char* text) {
    if (code == XS_WAITING) return 1;
    events.push_back({code, value, text});
    if (code != refuse_code) return 1;
    refuse_code = 0;
    return 0;
}
std::vector<std::string> texts(int16_t code) {
    std::vector<std::string> out;
    for (const Event& e : events)
        if (e.code == code) out.push_back(e.text);
    return out;
}

class ZmodemSendTest : public ZmodemMachineTest {
protected:
    ZmodemSendTest() {
        com_set_xon_flow(1);  // the terminal's, which the transfer takes over and hands back
        events.clear();
        refuse_code = 0;
    }
    void receive_as(uint8_t flags, uint16_t buffer = 0, std::function<std::string(const ZPiece&)> first = nullptr) {
        far.receive_as(flags, buffer, std::move(first));
    }
    bool after_header(uint8_t type) const { return far.after_header(type); }
    std::string offer(const std::string& name, size_t size) {
        std::string data = pattern(size, static_cast<unsigned>(size));
        write_file(name, data);
        return data;
    }
    int16_t send(const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (const std::string& n : names) paths.push_back(path(n));
        std::vector<const char*> list;
        for (const std::string& p : paths) list.push_back(p.c_str());
        list.push_back(nullptr);
        int16_t result = -1;
        EXPECT_EQ(run([&] { result = xfer_send(ZMODEM, record, list.data()); }).kind, Outcome::RETURNED);
        EXPECT_EQ(com_get_xon_flow(), 1) << "the port handed back";
        return result;
    }

    ZmodemReceiverScript far{line};
};

// A stream to a receiver that takes it at full speed: the file's information, ZCRCG
// subpackets of 8 KiB and a ZCRCE, ZEOF at the length, ZFIN, OO; events as the other senders'.
TEST_F(ZmodemSendTest, AStreamToAFullSpeedReceiver) {
    std::string data = offer("report.bin", 5000 + 4 * 8192);
    receive_as(STREAMS);
    ASSERT_EQ(send({"report.bin"}), 1);
    EXPECT_EQ(far.file_data(), data);
    std::string t = far.transcript();
    EXPECT_EQ(t.substr(0, 9), " H0(0) H4") << t;  // ZRQINIT, ZFILE
    EXPECT_NE(t.find(" H10(0) D8192i D8192i D8192i D8192i D5000h H11(37768) H8(0)OO"), std::string::npos) << t;
    ASSERT_EQ(far.headers(ZFILE).size(), 1u);
    const ZPiece& info = far.pieces[2];
    ASSERT_EQ(info.kind, ZPiece::DATA);
    EXPECT_EQ(info.type, ZCRCW);
    EXPECT_EQ(info.data.substr(0, 11), std::string("report.bin\0", 11));
    unsigned long long length = 0, mtime = 0, files = 0, bytes = 0;
    unsigned mode = 0, serial = 9;
    ASSERT_EQ(std::sscanf(info.data.c_str() + 11, "%llu %llo %o %u %llu %llu", &length, &mtime, &mode, &serial, &files,
                          &bytes),
              6)
        << info.data.substr(11);
    EXPECT_EQ(length, 37768u);
    EXPECT_GT(mtime, 0u);
    EXPECT_EQ(mode, 0100644u);
    EXPECT_EQ(serial, 0u);
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(bytes, 37768u);
    EXPECT_EQ(events.front().code, XS_SENDING);
    EXPECT_EQ(events.front().value, 37768);
    EXPECT_EQ(events[events.size() - 2].code, XS_SENT);
    EXPECT_EQ(events[events.size() - 2].value, 37768);
    EXPECT_EQ(events.back().text, COMPLETED);
}

// A position asked for again: the data goes from there, in shorter subpackets that grow back
// (a stream's long ones cut to 1 KiB at once). The same ask arriving twice (the receiver had
// two copies of something) moves it only once.
TEST_F(ZmodemSendTest, APositionAskedForAgain) {
    std::string data = offer("f.bin", 200'000);
    int data_seen = 0;
    receive_as(STREAMS, 0, [&](const ZPiece& p) -> std::string {
        if (p.kind == ZPiece::DATA && after_header(ZDATA) && ++data_seen == 2) {
            std::string ask = ZmodemReceiverScript::hex_header(ZRPOS, 2048);
            return ask + ask;
        }
        return "";
    });
    ASSERT_EQ(send({"f.bin"}), 1);
    EXPECT_EQ(far.file_data(), data);
    std::vector<ZPiece> starts = far.headers(ZDATA);
    ASSERT_EQ(starts.size(), 2u) << far.transcript();
    EXPECT_EQ(starts[1].position, 2048u);
    std::string t = far.transcript();
    EXPECT_NE(t.find("H10(2048) D1024i"), std::string::npos) << "a stream's cut to 1 KiB: " << t;
    EXPECT_NE(t.find("D4096i D8192i"), std::string::npos) << "grown back: " << t;
}

// At the file's end the receiver asks again for the place the data last went back to, and
// says nothing more: a copy of the first ask would be followed by its answer, so this is an
// ask in earnest (what followed the first was damaged too), and the data goes back there
// after a short wait rather than the ten seconds of an answer lost.
TEST_F(ZmodemSendTest, AnAskAgainAtTheEndWithNothingAfterItSendsTheDataBack) {
    std::string data = offer("f.bin", 20'000);
    int data_seen = 0, ends = 0;
    receive_as(STREAMS, 0, [&](const ZPiece& p) -> std::string {
        if (p.kind == ZPiece::DATA && after_header(ZDATA) && ++data_seen == 2)
            return ZmodemReceiverScript::hex_header(ZRPOS, 2048);
        if (p.kind == ZPiece::HEADER && p.type == ZEOF && ++ends <= 2)
            return ends == 1 ? "-" : ZmodemReceiverScript::hex_header(ZRPOS, 2048);
        return "";
    });
    ASSERT_EQ(send({"f.bin"}), 1);
    EXPECT_EQ(far.file_data(), data);
    std::vector<ZPiece> starts = far.headers(ZDATA), ends_sent = far.headers(ZEOF);
    ASSERT_EQ(starts.size(), 3u) << far.transcript();
    EXPECT_EQ(starts[2].position, 2048u);
    ASSERT_GE(ends_sent.size(), 2u);
    EXPECT_LT(starts[2].at_us - ends_sent[1].at_us, 3'000'000u);
}

// A skipped file is said, and the batch goes on; the information counts what is left.
TEST_F(ZmodemSendTest, ASkippedFileAndTheNext) {
    offer("one.bin", 3000);
    std::string two = offer("two.bin", 100);
    int offers = 0;
    receive_as(STREAMS, 0, [&](const ZPiece& p) -> std::string {
        if (p.kind == ZPiece::DATA && after_header(ZFILE) && ++offers == 1) {
            EXPECT_NE(p.data.find(" 2 3100"), std::string::npos) << p.data.substr(8);
            return ZmodemReceiverScript::hex_header(ZSKIP, 0);
        }
        if (p.kind == ZPiece::DATA && after_header(ZFILE)) {
            EXPECT_NE(p.data.find(" 1 100"), std::string::npos) << p.data.substr(8);
        }
        return "";
    });
    ASSERT_EQ(send({"one.bin", "two.bin"}), 1);
    EXPECT_EQ(far.file_data(), two);
    EXPECT_EQ(texts(XS_MESSAGE), (std::vector<std::string>{SKIPPED, COMPLETED}));
}

// A receiver with a 4 KiB buffer and no overlapped I/O: no frame holds more than it, each ends
// with ZCRCW and nothing follows until its ZACK.
TEST_F(ZmodemSendTest, TheReceiversWindowIsHonoured) {
    std::string data = offer("w.bin", 20'000);
    receive_as(CANFDX | CANFC32, 4096);
    far.delay_us = 50'000;
    ASSERT_EQ(send({"w.bin"}), 1);
    EXPECT_EQ(far.file_data(), data);
    size_t in_frame = 0;
    uint64_t waited_since = 0;
    for (const ZPiece& p : far.pieces) {
        if (p.kind == ZPiece::HEADER && p.type == ZDATA) {
            in_frame = 0;
            if (waited_since) {
                EXPECT_GE(p.at_us, waited_since + 50'000) << "sent before the ZACK";
            }
            waited_since = 0;
        }
        if (p.kind != ZPiece::DATA || !after_header(ZDATA)) continue;
        in_frame += p.data.size();
        EXPECT_LE(in_frame, 4096u) << far.transcript();
        if (p.type == ZCRCW) waited_since = p.at_us;
    }
    EXPECT_EQ(far.headers(ZDATA).size(), 5u) << far.transcript();
}

// Every control byte escaped when the receiver asks (ESCCTL) or the user does, and ZSINIT
// asks the receiver to escape its own; CRC-16 frames for a receiver without CANFC32.
TEST_F(ZmodemSendTest, EscapeAllAndCrc16) {
    std::string data;
    for (int i = 0; i < 4096; ++i) data.push_back(static_cast<char>(i));
    write_file("all.bin", data);
    for (bool users : {false, true}) {
        SCOPED_TRACE(users ? "the user's option" : "the receiver's ESCCTL");
        far.reset();
        zmodem_escape_all(users);
        receive_as(CANFDX | CANOVIO | (users ? 0 : ESCCTL));
        ASSERT_EQ(send({"all.bin"}), 1);
        EXPECT_EQ(far.file_data(), data);
        std::vector<ZPiece> asks = far.headers(ZSINIT);
        ASSERT_EQ(asks.size(), 1u);
        EXPECT_EQ(asks[0].position >> 24, TESCCTL);
        for (const ZPiece& p : far.pieces)
            if (p.kind == ZPiece::DATA) {
                EXPECT_FALSE(p.raw_control) << "a control byte not escaped";
            }
        settle();
    }
    zmodem_escape_all(false);
    far.reset();
    receive_as(CANFDX | CANOVIO);
    ASSERT_EQ(send({"all.bin"}), 1);
    EXPECT_TRUE(far.headers(ZSINIT).empty()) << "no ZSINIT when nothing asks for escapes";
}

// Every exit said, with the cancel sent where the receiver may still wait: silence from the
// start or after the offer, the receiver's cancel mid-stream, the user's Esc.
TEST_F(ZmodemSendTest, EveryExitSaid) {
    struct Case {
        const char* what;
        std::function<std::string(const ZPiece&)> answer;  // "-" for silence
        int16_t refuse = 0;
        const char* said;
        int16_t said_as;
        uint64_t within_us;
    };
    int subpackets = 0;
    const Case cases[] = {
        {"a silent receiver", [](const ZPiece&) { return std::string("-"); }, 0, NO_ANSWER, XS_NOTE, 120 * SEC},
        {"silent after the offer",
         [](const ZPiece& p) { return p.kind == ZPiece::HEADER && p.type == ZRQINIT ? std::string() : std::string("-"); },
         0, NO_ANSWER, XS_ERROR, 120 * SEC},
        {"cancelled mid-stream",
         [&](const ZPiece& p) {
             return p.kind == ZPiece::DATA && ++subpackets == 3 ? std::string(5, '\x18') : std::string();
         },
         0, CANCELLED, XS_ERROR, 10 * SEC},
        {"Esc at a progress event", nullptr, XS_SENT, ABORTED, XS_NOTE, 10 * SEC},
        {"the file cut short as it goes",
         [&](const ZPiece& p) {
             if (p.kind == ZPiece::HEADER && p.type == ZDATA) std::filesystem::resize_file(path("f.bin"), 10'000);
             return std::string();
         },
         0, "The file could not be read to its end", XS_ERROR, 10 * SEC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        offer("f.bin", 50'000);
        events.clear();
        far.reset();
        line.clear_sent();
        refuse_code = c.refuse;
        receive_as(STREAMS, 0, c.answer);
        uint64_t start = now();
        EXPECT_EQ(send({"f.bin"}), 0);
        EXPECT_LT(now() - start, c.within_us);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().text, c.said);
        EXPECT_EQ(events.back().code, c.said_as);
        if (c.refuse) {
            std::string sent = line.sent_text();
            EXPECT_EQ(sent.substr(sent.size() - 13), std::string(13, '\x18')) << "the cancel";
        }
        settle();
        while (com_ready()) com_getc();
    }
}

// A receiver holding part of the file asks for the CRC of what it has, then for the rest.
TEST_F(ZmodemSendTest, AResumeFromWhatTheReceiverHolds) {
    std::string data = offer("r.bin", 10'000);
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < 6000; ++i) crc = zm_crc32_update(crc, static_cast<uint8_t>(data[i]));
    bool asked = false;
    receive_as(STREAMS, 0, [&](const ZPiece& p) -> std::string {
        if (p.kind == ZPiece::DATA && after_header(ZFILE)) {
            asked = true;
            return ZmodemReceiverScript::hex_header(ZCRC, 6000);
        }
        if (p.kind == ZPiece::HEADER && p.type == ZCRC) {
            EXPECT_EQ(p.position, ~crc);
            return ZmodemReceiverScript::hex_header(ZRPOS, 6000);
        }
        return "";
    });
    ASSERT_EQ(send({"r.bin"}), 1);
    ASSERT_TRUE(asked);
    std::vector<ZPiece> starts = far.headers(ZDATA);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].position, 6000u);
    EXPECT_EQ(far.file_data().substr(6000), data.substr(6000));
}

// Two copies of the program, the sender's ZMODEM to the receiver's, on a clean line and on
// noisy ones: the file whole with no error on the clean line; through the noise, every
// reported success whole, every end said and the port handed back.
TEST(ZmodemPair, MorvexToMorvex) {
    const std::string file = pattern(200'000, 7);
    PairOutcome clean = run_pair(PairTransfer{ZMODEM, file, Noise{}, 1});
    EXPECT_EQ(clean.sender.result, 1);
    EXPECT_EQ(clean.receiver.result, 1);
    EXPECT_EQ(clean.received, file);
    EXPECT_EQ(clean.sender.errors + clean.receiver.errors, 0u);
    // 200,000 bytes at 115200 bits a second are 17.4 s: streamed, hardly more.
    EXPECT_LT(clean.sender.took_us, 19'000'000u);
    int successes = 0;
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        PairOutcome o = run_pair(PairTransfer{ZMODEM, pattern(30'000, 8), Noise::per_byte(1e-4), seed});
        ASSERT_FALSE(o.receiver.stopped || o.sender.stopped);
        EXPECT_TRUE(o.sender.port_restored && o.receiver.port_restored);
        if (o.receiver.completed > 0) {
            ++successes;
            EXPECT_EQ(o.received, pattern(30'000, 8));
        }
    }
    EXPECT_GT(successes, 2) << "ZMODEM goes back to the damage and on";
}

}  // namespace
