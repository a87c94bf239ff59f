// ZMODEM's frame layer on the virtual clock: what goes on the line for each header kind and
// subpacket end, the escaping of every byte value, and what the reader makes of good,
// damaged, cut, noisy and cancelled frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/zmodem_frames.h"

using namespace testing_support;

namespace {

// All 256 values in order, so a payload holds both halves of the control range as well as the
// printable bytes.
std::string every_byte() {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    return all;
}

// Both helpers put the bytes on the line first and then run the reader under the virtual clock, so
// a read that waits for more costs virtual seconds. What a read does not take stays for the next
// one; tests that refuse a frame part way clear the rest themselves.
class ZmodemFrameTest : public ZmodemMachineTest {
protected:
    // The bytes delivered now, then one header read; its result.
    int16_t read_header(const std::string& bytes, zm_header& header, int16_t seconds = 10) {
        line.deliver(bytes, now());
        int16_t result = 0;
        EXPECT_EQ(run([&] { result = zm_read_header(header, seconds); }).kind, Outcome::RETURNED);
        return result;
    }

    // The payload lands in the shared zm_buffer and is copied out by its reported length, not up
    // to a NUL, as data may hold zeros. Length starts at 0, so a read that fails without setting
    // it gives an empty string. The timeout is fixed at 10 seconds, which CutFramesTimeOut counts
    // on.
    int16_t read_data(const std::string& bytes, std::string& data, bool crc32, size_t max = ZM_DATA_MAX) {
        line.deliver(bytes, now());
        int16_t result = 0;
        size_t length = 0;
        EXPECT_EQ(run([&] { result = zm_read_data(zm_buffer.data(), max, length, crc32, 10); }).kind,
                  Outcome::RETURNED);
        data.assign(reinterpret_cast<const char*>(zm_buffer.data()), length);
        return result;
    }
};

const uint8_t KINDS[] = {ZHEX, ZBIN, ZBIN32};

TEST_F(ZmodemFrameTest, HeadersRoundTrip) {
    const zm_header headers[] = {
        zm_position_header(ZRPOS, 0x12345678),
        zm_position_header(ZDATA, 0xFFFFFFFF),
        zm_flags_header(ZRINIT, CANFDX | CANOVIO | CANFC32 | ESCCTL),
        zm_flags_header(ZFILE, ZCRESUM, 0x18, 0x11, 0x8D),  // bytes that must be escaped
        zm_position_header(ZFIN, 0),
    };
    for (uint8_t kind : KINDS)
        for (bool escape_all : {false, true})
            for (const zm_header& sent : headers) {
                SCOPED_TRACE(std::to_string(kind) + " type " + std::to_string(sent.type) + (escape_all ? " all" : ""));
                zm_set_escape_all(escape_all);
                std::string frame = header_frame(sent, kind);
                zm_header got;
                EXPECT_EQ(read_header(frame, got), sent.type);
                EXPECT_EQ(got.kind, kind);
                EXPECT_EQ(got.data, sent.data);
                EXPECT_FALSE(zm_input_waiting()) << "a hex header's line end and XON are taken with it";
            }
    EXPECT_EQ(zm_position(zm_position_header(ZRPOS, 0x12345678)), 0x12345678u);
    // The position is stored low byte first, so 0x12345678 begins with 0x78.
    EXPECT_EQ(zm_position_header(ZRPOS, 0x12345678).data[ZP0], 0x78);
    EXPECT_EQ(zm_flags_header(ZRINIT, CANFC32).data[ZF0], CANFC32);
}

TEST_F(ZmodemFrameTest, HexHeaderAsTheProtocolWritesIt) {
    std::string frame = header_frame(zm_flags_header(ZRINIT, CANFDX | CANOVIO | CANFC32), ZHEX);
    // Two pads, ZDLE and B make four characters; then come two digits for type 01 and eight for
    // the data, 14 in all. The flags sit in the last data byte: 0x01, 0x02 and 0x20 give 23. The
    // literal is split because B would otherwise be read as part of the hex escape.
    EXPECT_EQ(frame.substr(0, 14), "**\x18" "B0100000023");
    // Four CRC digits take 14 to 17, so the line end starts at 18: CR, LF with its high bit set,
    // then XON.
    EXPECT_EQ(frame.substr(18), "\r\x8a\x11");
    EXPECT_EQ(header_frame(zm_position_header(ZFIN, 0), ZHEX).substr(18), "\r\x8a") << "no XON after ZFIN";
}

TEST_F(ZmodemFrameTest, SubpacketsRoundTrip) {
    // The extremes of length on the line: nothing at all, and a full subpacket of ZDLEs, where
    // each byte becomes two. The last payload puts a CR behind "@" in both parities, the case
    // where escaping depends on the byte before.
    const std::string payloads[] = {"", every_byte(), std::string(ZM_DATA_MAX, '\x18'), std::string(ZM_DATA_MAX, 'z'),
                                    "@\r@\x8d\xc0\r"};
    for (bool crc32 : {false, true})
        for (bool escape_all : {false, true})
            for (uint8_t end : {ZCRCE, ZCRCG, ZCRCQ, ZCRCW})
                for (const std::string& data : payloads) {
                    SCOPED_TRACE(std::string(1, static_cast<char>(end)) + (crc32 ? " crc32" : " crc16") +
                                 (escape_all ? " all" : "") + " length " + std::to_string(data.size()));
                    zm_set_escape_all(escape_all);
                    std::string frame = data_frame(data, end, crc32);
                    std::string got;
                    EXPECT_EQ(read_data(frame, got, crc32), end);
                    EXPECT_EQ(got, data);
                    // A ZCRCW's XON behind it is noise the next read skips.
                    zm_drop_waiting();
                    // Each case must start on an empty line, or the tail of this frame would be
                    // read as the head of the next.
                    settle();
                    com_flush();
                }
}

TEST_F(ZmodemFrameTest, EscapingOfEveryByte) {
    for (bool escape_all : {false, true}) {
        zm_set_escape_all(escape_all);
        for (int c = 0; c < 256; ++c) {
            SCOPED_TRACE(std::to_string(c) + (escape_all ? " all" : ""));
            std::string frame = data_frame(std::string(1, static_cast<char>(c)), ZCRCE, false);
            // The high bit is dropped first, so 0x98 is treated as 0x18 is, and likewise for 0x10,
            // 0x11 and 0x13.
            int low = c & 0x7F;
            bool always = low == 0x18 || low == 0x10 || low == 0x11 || low == 0x13;
            std::string expected(1, static_cast<char>(c));
            // An escaped byte goes out as ZDLE and the byte with bit 6 turned over: 0x11 becomes
            // 0x18 0x51. The mask 0x60 picks 0x00 to 0x1F and 0x80 to 0x9F. 0x7F and 0xFF lie
            // outside it and have codes of their own, l and m.
            if (always || (escape_all && (c & 0x60) == 0)) expected = std::string("\x18") + static_cast<char>(c ^ 0x40);
            else if (escape_all && c == 0x7F) expected = "\x18l";
            else if (escape_all && c == 0xFF) expected = "\x18m";
            EXPECT_EQ(frame.substr(0, expected.size()), expected);
            // The end mark right behind the expected bytes shows that nothing more was sent for
            // this one; h is ZCRCE.
            EXPECT_EQ(frame.substr(expected.size(), 2), "\x18h");
        }
    }
    // The loop ends with the setting on, which would escape the first CR below too.
    zm_set_escape_all(false);
    // A CR only after "@", of either parity, as a network's escape would take it.
    EXPECT_EQ(data_frame("a\r@\r\xc0\x8d", ZCRCE, false).substr(0, 8), "a\r@\x18M\xc0\x18\xcd");
}

TEST_F(ZmodemFrameTest, DamagedFramesRefused) {
    for (uint8_t kind : KINDS) {
        SCOPED_TRACE(kind);
        std::string frame = header_frame(zm_position_header(ZRPOS, 1234), kind);
        // The damage goes into the CRC itself: in a hex header its digits are at 14 to 17, so 15
        // is the second of them, while a binary header ends with its CRC.
        size_t crc_at = kind == ZHEX ? 15 : frame.size() - 1;
        frame[crc_at] = static_cast<char>(frame[crc_at] == '1' ? '2' : frame[crc_at] ^ 0x01);
        zm_header got;
        EXPECT_EQ(read_header(frame, got), ZM_BAD_CRC);
        zm_drop_waiting();
        settle();
        com_flush();
    }
    for (bool crc32 : {false, true}) {
        SCOPED_TRACE(crc32);
        std::string frame = data_frame("some data", ZCRCG, crc32);
        // The m of "some" becomes l, an ordinary letter, so the framing stays whole and the CRC
        // alone can tell.
        frame[2] ^= 0x01;
        std::string got;
        EXPECT_EQ(read_data(frame, got, crc32), ZM_BAD_CRC);
        // A reader expecting CRC-32 finds the two bytes of a CRC-16 and needs two more; "zz"
        // supplies them, so the result is a bad CRC and not a time-out.
        EXPECT_EQ(read_data(data_frame("x", ZCRCG, !crc32) + "zz", got, crc32), ZM_BAD_CRC) << "the other CRC";
        EXPECT_EQ(read_data("ab\x18\x01", got, crc32), ZM_BAD_CRC) << "an escape of nothing";
        zm_drop_waiting();
        settle();
        com_flush();
    }
    std::string got;
    // The frame is good, but its 100 bytes are one more than the caller's limit of 99.
    EXPECT_EQ(read_data(data_frame(std::string(100, 'a'), ZCRCG, false), got, false, 99), ZM_TOO_LONG);
}

TEST_F(ZmodemFrameTest, CutFramesTimeOut) {
    std::string header = header_frame(zm_position_header(ZDATA, 0), ZBIN32);
    std::string data = data_frame(std::string(1000, 'd'), ZCRCE, true);
    // Cut before the start, inside the opening bytes, and one byte short of a full CRC.
    const std::string cuts[] = {"", header.substr(0, 2), header.substr(0, header.size() - 1)};
    for (const std::string& cut : cuts) {
        SCOPED_TRACE(cut.size());
        uint64_t start = now();
        zm_header got;
        EXPECT_EQ(read_header(cut, got, 10), ZM_TIMEOUT);
        EXPECT_GE(now() - start, 10 * SEC);
        // A reader that began its ten seconds afresh once the cut bytes were in and waited them
        // twice would pass this bound.
        EXPECT_LT(now() - start, 12 * SEC);
    }
    std::string got;
    uint64_t start = now();
    // All the data and the end mark arrive, but the CRC is incomplete, so the subpacket must not
    // be reported as received.
    EXPECT_EQ(read_data(data.substr(0, data.size() - 2), got, true), ZM_TIMEOUT);
    EXPECT_GE(now() - start, 10 * SEC);
    EXPECT_LT(now() - start, 12 * SEC);
}

TEST_F(ZmodemFrameTest, GarbageBeforeAHeaderSkipped) {
    std::string header = header_frame(zm_position_header(ZRPOS, 77), ZHEX);
    std::string binary = header_frame(zm_position_header(ZDATA, 88), ZBIN);
    // The rest of an interrupted stream, a stray pad, a ZDLE of nothing, XONs.
    std::string garbage = std::string(5000, 'q') + "*x*\x18z\x11\x13" + data_frame("old", ZCRCG, false);
    zm_header got;
    EXPECT_EQ(read_header(garbage + header + "\x11" + binary, got), ZRPOS);
    EXPECT_EQ(zm_position(got), 77u);
    EXPECT_EQ(read_header("", got), ZDATA) << "what came behind the first waits for the next read";
    EXPECT_EQ(zm_position(got), 88u);
    // Past the limit the reader gives up, even though a good header stands right behind the
    // garbage.
    EXPECT_EQ(read_header(std::string(ZM_GARBAGE_MAX + 1, 'g') + header, got), ZM_GARBAGE);
}

TEST_F(ZmodemFrameTest, FiveCansCancel) {
    zm_header got;
    EXPECT_EQ(read_header("junk\x18\x18\x18\x18\x18", got), ZM_CANCEL);
    EXPECT_EQ(read_header("**\x18\x18\x18\x18\x18", got), ZM_CANCEL) << "after a pad, its ZDLE counts";
    // Four are not enough: the header behind them stands.
    EXPECT_EQ(read_header("\x18\x18\x18\x18" + header_frame(zm_position_header(ZACK, 5), ZHEX), got), ZACK);
    std::string data;
    // Inside data an 0x18 begins an escape, so a second one must be counted towards a cancel and
    // not refused at once as an escape of nothing.
    EXPECT_EQ(read_data("abc\x18\x18\x18\x18\x18", data, false), ZM_CANCEL);
    // The cancel as we send it is read as one by the frame reader either way.
    std::string cancel = sent_by([] { zm_cancel(); });
    EXPECT_GE(cancel.size(), 5u);
    EXPECT_EQ(cancel.find_first_not_of('\x18'), std::string::npos);
    EXPECT_EQ(read_header(cancel, got), ZM_CANCEL);
}

}  // namespace
