// Reading one block: what each line input gives, what it leaves unread, and when it returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/com.h"
#include "tests/support/xmodem_peer.h"
#include "tests/support/machine_fixture.h"
#include "xfer/xfer.h"

using namespace testing_support;

namespace {

// The allowance on both sides of a case's return time: where 1'000'000 is expected, a call may
// take from 945'000 to 1'055'000 microseconds.
constexpr uint64_t TICK_US = 55'000;  // the clock count's resolution

struct Piece {
    std::string bytes;
    uint64_t at_us = 0;  // from the start of the case
};

// A row can leave off the fields that have defaults: an empty data skips the look at the buffer,
// and a repeat of -1 matches no block number.
struct BlockCase {
    const char* what;
    std::vector<Piece> pieces;
    int expected;
    int use_crc;
    int16_t result;
    std::string left;        // what the call leaves in the ring and on the line
    uint64_t returns_us;     // when the call returns, from the start of the case
    std::string data = "";   // the buffer's first bytes after a good block
    int repeat = -1;         // the block taken last, whose repeat is told apart
};

std::string bytes(size_t n, char c) { return std::string(n, c); }

class BlockTest : public MachineTest {
protected:
    BlockTest() {
        line.modem.dcd = true;
        com_open(2, 4096);
        com_set_port(115200, 8, 0, 1);
    }

    // Everything that is still to come, read after the call.
    std::string unread() {
        // A call that returns after one second may have a piece due at three and still expect it
        // here, so settle() has to bring that in before the ring is emptied. Emptying the ring
        // also keeps one case's leftovers out of the next.
        settle();
        std::string got;
        while (com_ready()) got.push_back(static_cast<char>(com_getc()));
        return got;
    }
};

TEST_F(BlockTest, EachInputGivesItsResult) {
    const std::string a128 = bytes(128, 'a');
    const std::string k1 = bytes(1024, 'k');
    const std::string good = data_block(1, a128);
    // Only the lowest bit of the last byte is flipped, so the number, the complement and the data
    // stay good and the check alone can fail.
    const std::string wrong_crc = good.substr(0, good.size() - 1) + static_cast<char>(good.back() ^ 1);
    // 128 times 255 is 32640, or 0x7F80; the low byte, 0x80, is the checksum.
    const std::string ff = bytes(128, '\xFF');
    const std::string zeros = bytes(128, '\0');
    // Block number 1 goes with the complement 0xFE and gets 0 here. The length 3 is given because
    // the literal holds a zero byte, where a plain C string would end. Three bytes of header and
    // 128 of data come before the CRC, hence substr(131).
    const std::string bad_complement = std::string("\x01\x01\x00", 3) + a128 + good.substr(131);

    // What is left shows how far a call read: two bytes for a wrong number, three for a wrong
    // complement, the whole block for a wrong check. In the last row 3 + 128 + 1 = 132 bytes come
    // where a CRC makes it 133, so the call waits out its second.
    const std::vector<BlockCase> cases = {
        {"EOT first: nothing more is read", {{"\x04rest"}}, 1, 1, BLK_EOT, "rest", 0},
        {"CAN CAN cancels", {{"\x18\x18rest"}}, 1, 1, BLK_CANCEL, "rest", 0},
        {"CAN and another byte: that byte is consumed", {{"\x18xrest"}}, 1, 1, BLK_SHORT, "rest", 0},
        {"CAN and a second of nothing", {{"\x18"}, {"late", 3'000'000}}, 1, 1, BLK_SHORT, "late", 1'000'000},
        {"a stray first byte is read alone", {{"Crest"}}, 1, 1, BLK_SHORT, "rest", 0},
        {"line noise as first byte", {{"\xFF\x01"}}, 1, 1, BLK_SHORT, "\x01", 0},
        {"ten seconds of nothing", {{"late", 12'000'000}}, 1, 1, BLK_SHORT, "late", 10'000'000},
        {"block 0 with 255 is a header", {{data_block(0, a128)}}, 0, 1, BLK_128, "", 0, a128},
        {"a good 128-byte block", {{good + "next"}}, 1, 1, BLK_128, "next", 0, a128},
        {"a wrong number: the complement is not read", {{good}}, 5, 1, BLK_BAD_NUMBER, good.substr(2), 0},
        {"a repeated block", {{data_block(1, a128)}}, 2, 1, BLK_BAD_NUMBER, good.substr(2), 0},
        {"the block taken last again, whole", {{good + "next"}}, 2, 1, BLK_REPEAT, "next", 0, "", 1},
        {"the block taken last again, damaged", {{wrong_crc}}, 2, 1, BLK_BAD_CHECK, "", 0, "", 1},
        {"a block before the last is no repeat", {{good}}, 3, 1, BLK_BAD_NUMBER, good.substr(2), 0, "", 2},
        {"a bad complement leaves the data unread", {{bad_complement}}, 1, 1, BLK_BAD_NUMBER,
         bad_complement.substr(3), 0},
        {"a data byte a second late", {{good.substr(0, 50)}, {good.substr(50), 3'000'000}}, 1, 1, BLK_SHORT,
         good.substr(50), 1'000'000},
        {"the CRC a second late", {{good.substr(0, 131)}, {good.substr(131), 3'000'000}}, 1, 1, BLK_SHORT,
         good.substr(131), 1'000'000},
        {"a wrong CRC", {{wrong_crc + "next"}}, 1, 1, BLK_BAD_CHECK, "next", 0},
        {"0xFF bytes have the checksum 0x80", {{"\x01\x01\xFE" + ff + "\x80"}}, 1, 0, BLK_128, "", 0, ff},
        {"a checksum that does not match", {{"\x01\x01\xFE" + ff + "\x7F"}}, 1, 0, BLK_BAD_CHECK, "", 0},
        {"zero bytes have the checksum 0", {{std::string("\x01\x01\xFE", 3) + zeros + '\0'}}, 1, 0, BLK_128, "", 0,
         zeros},
        {"zero bytes have the CRC 0 0", {{std::string("\x01\x01\xFE", 3) + zeros + std::string(2, '\0')}}, 1, 1,
         BLK_128, "", 0, zeros},
        {"STX read with a checksum", {{data_block(7, k1, Check::CHECKSUM)}}, 7, 0, BLK_1K, "", 0, k1},
        {"STX read with a CRC", {{data_block(7, k1)}}, 7, 1, BLK_1K, "", 0, k1},
        {"SOH read with a checksum when a CRC was asked for: short of one byte",
         {{data_block(1, a128, Check::CHECKSUM)}}, 1, 1, BLK_SHORT, "", 1'000'000},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock runs on from case to case, so the pieces and the return are timed from here.
        uint64_t start = now();
        for (const Piece& p : c.pieces) line.deliver(p.bytes, start + p.at_us);
        int16_t result = 0;
        // ASSERT ends the test, since the later cases share this port and clock and would start
        // from an unknown state.
        ASSERT_EQ(run([&] { result = xfer_get_block(c.expected, c.use_crc, c.repeat); }).kind, Outcome::RETURNED);
        uint64_t took = now() - start;
        EXPECT_EQ(result, c.result);
        EXPECT_LE(took, c.returns_us + TICK_US);
        // The times are unsigned: taking the tick off a return time of 0 would wrap round to a
        // huge number, so it is added on the other side.
        EXPECT_GE(took + TICK_US, c.returns_us);
        if (!c.data.empty()) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(xfer_buffer.data()), c.data.size()), c.data);
        }
        EXPECT_EQ(unread(), c.left);
    }
}

TEST_F(BlockTest, LostCarrierEndsTheBlockShort) {
    const std::string good = data_block(1, bytes(128, 'a'));
    line.deliver(good.substr(0, 60));
    // The 60 bytes, three of header and 57 of data, must be in the ring before the carrier drops.
    settle();
    line.modem.dcd = false;  // the bytes already in the ring are still read
    uint64_t start = now();
    int16_t result = 0;
    ASSERT_EQ(run([&] { result = xfer_get_block(1, 1); }).kind, Outcome::RETURNED);
    EXPECT_EQ(result, BLK_SHORT);
    EXPECT_LE(now() - start, TICK_US) << "no waiting for bytes once the carrier is gone";
    EXPECT_EQ(com_ready(), 0);
}

}  // namespace
