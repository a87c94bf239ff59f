// What the sender and the receiver share: check values on the line, the header block,
// base names, the timed read, block filling, the cancel sequence.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>

#include "serial/com.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scripted_receiver.h"
#include "xfer/xfer.h"

using namespace testing_support;

namespace {

// Answers 1 to whatever it is told, so the course of a transfer is left to the far end.
int16_t carry_on(int16_t, int64_t, const char*) { return 1; }

// Opening the port is left to each test, as some need only files or memory and one goes on to open
// it with settings of its own.
class FrameworkTest : public MachineTest {
protected:
    void open_port() {
        com_open(2, 4096);
        com_set_port(9600, 8, 0, 1);
        line.modem.dcd = true;
    }
    // Sends one file and returns what the receiver saw.
    void send(int16_t protocol, const std::string& name) {
        const char* list[] = {name.c_str(), nullptr};
        // Starts at a value other than the 1 checked below, so a run that never sets it cannot
        // pass.
        int16_t result = -1;
        Outcome o = run([&] { result = xfer_send(protocol, carry_on, list); });
        // A failed ASSERT leaves only this helper, not the test that called it. The tests
        // therefore check the number of blocks or headers before they index into them.
        ASSERT_EQ(o.kind, Outcome::RETURNED) << o.why;
        ASSERT_EQ(result, 1);
    }
    void set_mtime(const std::string& name, int64_t seconds) {
        // utimensat takes the access time first and the modification time second; both are set
        // alike, in whole seconds.
        timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
    }
};

TEST_F(FrameworkTest, CrcTableAndValue) {
    // The entry for 1 is the CRC's polynomial itself, and the entry for 2 is that shifted left by
    // one bit.
    EXPECT_EQ(crc16_table[1], 0x1021);
    EXPECT_EQ(crc16_table[2], 0x2042);
    EXPECT_EQ(crc16_table[128], 0x9188);
    EXPECT_EQ(crc16_table[255], 0x1EF0);
    const char* digits = "123456789";
    // 0x31C3 is the well-known check value of the nine digits for this polynomial with a start
    // value of 0; a start of 0xFFFF would give another.
    EXPECT_EQ(xfer_crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0x31C3);
    std::vector<uint8_t> any;
    // The shifted term keeps the pattern from repeating every 256 bytes: each stretch of 256 is 32
    // higher, modulo 256, than the one before.
    for (int i = 0; i < 1024; ++i) any.push_back(static_cast<uint8_t>(i * 37 + (i >> 3)));
    EXPECT_EQ(xfer_crc16(any.data(), any.size()), reference_crc16(any));
    // Eight bytes a step with a tail of any length, and a check carried on across runs.
    for (size_t length = 0; length <= 17; ++length) {
        // Lengths 0 to 17 take in no step, one and two steps of eight, and each tail from 0 to 7
        // bytes.
        std::vector<uint8_t> part(any.begin(), any.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(xfer_crc16(part.data(), length), reference_crc16(part)) << length;
        // The CRC of the first 1000 bytes is the start value for the rest. At most 1017 bytes are
        // used, within the 1024 made above.
        uint16_t carried = xfer_crc16_run(xfer_crc16(any.data(), 1000), any.data() + 1000, length);
        std::vector<uint8_t> whole(any.begin(), any.begin() + 1000 + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(carried, reference_crc16(whole)) << length;
    }
}

// Leading zero bytes leave this CRC unchanged, so a block of 119 zeros and the nine digits
// carries the digits' own CRC.
TEST_F(FrameworkTest, CrcGoesOnTheLineHighByteFirst) {
    // 119 and 9 make exactly 128 bytes, so no padding follows the digits to change the CRC.
    write_file("DIGITS", std::string(119, '\0') + "123456789");
    open_port();
    ScriptedReceiver rx(line, false);
    rx.start('C');
    send(XMODEM, "DIGITS");
    ASSERT_EQ(rx.blocks().size(), 1u);
    EXPECT_EQ(rx.blocks()[0].check, (std::vector<uint8_t>{0x31, 0xC3}));
}

TEST_F(FrameworkTest, ChecksumBlockOfNineDigits) {
    write_file("DIGITS", "123456789");
    open_port();
    ScriptedReceiver rx(line, false);
    // Starting with NAK asks for checksums, where C asks for CRCs.
    rx.start(NAK);
    send(XMODEM, "DIGITS");
    ASSERT_EQ(rx.blocks().size(), 1u);
    EXPECT_EQ(rx.blocks()[0].text(), "123456789" + std::string(119, '\x1A'));
    // The digits add up to 477 and the 119 padding bytes of 26 to 3094. The sum 3571 is 0xDF3, of
    // which the low byte is sent.
    EXPECT_EQ(rx.blocks()[0].check, std::vector<uint8_t>{0xF3});
}

TEST_F(FrameworkTest, HeaderBlockOnTheLine) {
    write_file("FILE.TXT", std::string(1500, 'h'));
    set_mtime("FILE.TXT", 699712496);  // 1992-03-04 12:34:56 UTC
    open_port();
    ScriptedReceiver rx(line, true);
    rx.start('C');
    send(YMODEM, "FILE.TXT");
    ASSERT_EQ(rx.headers().size(), 2u);
    // The literal is in two parts because \0 followed directly by 15 would be read as one octal
    // escape, \015. The count 24 is 8 for the name, 1 for the zero byte, 4 for the size, 1 for the
    // space and 10 for the time in octal.
    std::string expected = std::string("FILE.TXT\0" "1500 5155141760", 24);
    expected.resize(128, '\0');
    EXPECT_EQ(rx.headers()[0].text(), expected);
    EXPECT_EQ(rx.headers()[0].check.size(), 2u);
    EXPECT_TRUE(rx.headers()[0].check_ok);
    EXPECT_EQ(rx.headers()[1].text(), std::string(128, '\0')) << "the end of the batch";
}

TEST_F(FrameworkTest, HeaderBlockFields) {
    struct Case {
        const char* name;
        std::string content;
        int64_t mtime;
        const char* numbers;
    };
    // The numbers are the size in decimal and the time in octal. 2263523000 is 315532800, the
    // start of 1980 in UTC, and 37777777777 is 4294967295, all 32 bits set. The percent signs in a
    // name must come through unchanged.
    const Case cases[] = {
        {"FILE.TXT", std::string(1500, 'x'), 699712496, "1500 5155141760"},
        {"SUMMER.TXT", "", 710253296, "0 5225315360"},  // no daylight-saving hour
        {"100%.TXT", "%s%n", 0, "4 2263523000"},          // before 1980: the DOS stamp's floor
        {"LATE.BIN", "1", 2208988800, "1 37777777777"},   // 2040 does not fit 32 bits
    };
    open_port();
    for (const Case& c : cases) {
        write_file(c.name, c.content);
        set_mtime(c.name, c.mtime);
        dos_file* file = nullptr;
        ASSERT_EQ(run([&] {
                      file = file_open(c.name, "rb");
                      ASSERT_NE(file, nullptr);
                      // Moved off the start on purpose, so that the position of 0 checked below is
                      // the work of xfer_header_block and not just that of a newly opened file.
                      file_seek(file, 0, SEEK_END);
                      xfer_header_block(c.name, file);
                  }).kind,
                  Outcome::RETURNED);
        std::string expected = std::string(c.name) + '\0' + c.numbers;
        expected.resize(128, '\0');
        EXPECT_EQ(std::string(xfer_buffer.begin(), xfer_buffer.begin() + 128), expected) << c.name;
        EXPECT_EQ(file_tell(file), 0) << "left at the start";
        file_close(file);
    }
    // A filler other than zero shows which bytes the call writes: without a name or a file it
    // clears the first 128 and leaves the next one alone.
    xfer_buffer.fill(0x55);
    xfer_header_block(nullptr, nullptr);
    EXPECT_EQ(std::string(xfer_buffer.begin(), xfer_buffer.begin() + 128), std::string(128, '\0'));
    EXPECT_EQ(xfer_buffer[128], 0x55);
}

TEST_F(FrameworkTest, BaseNames) {
    struct Case {
        const char* path;
        const char* base;
    };
    // The last backslash, slash or colon counts, whichever it is, so A\B:C gives C. A path that
    // ends in one gives an empty name, and a long name is cut to 12 characters to leave room for
    // the closing zero.
    const Case cases[] = {
        {"C:\\TOOLS\\ARCHIVE.ZIP", "ARCHIVE.ZIP"},
        {"B:README", "README"},
        {"VERYLONGNAME.TXT", "VERYLONGNAME"},
        {"C:", ""},
        {"DIR/FILE", "FILE"},
        {"/home/me/fw.bin", "fw.bin"},
        {"A\\B:C", "C"},
        {"C:\\DOCS\\", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The four spare bytes filled with # catch a write past the size the function may use.
        std::array<char, XFER_BASE_NAME_SIZE + 4> out;
        out.fill('#');
        xfer_base_name(c.path, out.data());
        EXPECT_STREQ(out.data(), c.base) << c.path;
        EXPECT_EQ(out[XFER_BASE_NAME_SIZE], '#') << "13 bytes at most";
    }
}

TEST_F(FrameworkTest, TimedRead) {
    open_port();
    Outcome o = run([&] {
        EXPECT_EQ(xfer_timed_getc(0), -1);
        EXPECT_EQ(now(), 0u) << "a limit of 0 does not wait";

        line.deliver("A");
        settle();
        EXPECT_EQ(xfer_timed_getc(0), 'A');

        // Due after two seconds with a limit of five: the read must return when the byte comes,
        // not when the limit is up.
        line.deliver("B", now() + 2 * SEC);
        uint64_t start = now();
        EXPECT_EQ(xfer_timed_getc(5), 'B');
        EXPECT_NEAR(static_cast<double>(now() - start), 2.0 * SEC, 0.06 * SEC);

        start = now();
        EXPECT_EQ(xfer_timed_getc(3), -1);
        // The 60 ms on either side is a little over one clock of about 55 ms, the step in which
        // time-outs are counted.
        EXPECT_GE(now() - start, 3 * SEC - 60 * MS);
        EXPECT_LE(now() - start, 3 * SEC + 60 * MS);

        // A byte already in the ring is returned after the carrier is gone; then -1 at once.
        line.deliver("C");
        // The byte has to be in the ring before the carrier goes, or the first read below would
        // have nothing to return.
        settle();
        line.modem.dcd = false;
        start = now();
        EXPECT_EQ(xfer_timed_getc(10), 'C');
        EXPECT_EQ(xfer_timed_getc(10), -1);
        EXPECT_LT(now() - start, 60 * MS);
    });
    EXPECT_EQ(o.kind, Outcome::RETURNED) << o.why;
}

// A wait with nothing to do by the clock but its time-out and the callback's asks sleeps
// between them, unless the modem lines change unseen (a device's, read when the machine
// looks): then it looks at every tick, for a carrier that goes. Either way it ends on time,
// having asked as often.
int waiting_asks = 0;
int16_t count_asks(int16_t event, int64_t, const char*) {
    if (event == XS_WAITING) ++waiting_asks;
    return 1;
}

TEST_F(FrameworkTest, AWaitSleepsBetweenItsTimeOutAndItsAsks) {
    open_port();
    struct Row {
        const char* what;
        xfer_status_fn status;
        bool changes_unseen;
        int most_waits, fewest_waits;
    };
    // Ten seconds are about 182 clocks. An ask every 9 clocks makes 20 of them, so sleeping from
    // ask to ask takes 18 to 30 waits, and a look at each tick 181 to 200. With neither, a few
    // waits are enough.
    const Row rows[] = {
        {"no callback", nullptr, false, 3, 1},
        {"a callback", count_asks, false, 30, 18},
        {"modem lines to look at", count_asks, true, 200, 181},
    };
    Outcome o = run([&] {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            // The callback reaches the timed read through this call, as xfer_timed_getc is given
            // only its limit.
            xfer_port_settings saved = xfer_take_port(row.status);
            line.changes_unseen = row.changes_unseen;
            line.waits = waiting_asks = 0;
            uint64_t start = now();
            EXPECT_EQ(xfer_timed_getc(10), -1);
            EXPECT_GE(now() - start, 10 * SEC - 60 * MS);
            EXPECT_LE(now() - start, 10 * SEC + 60 * MS);
            EXPECT_LE(line.waits, row.most_waits);
            EXPECT_GE(line.waits, row.fewest_waits);
            EXPECT_EQ(waiting_asks, row.status ? 20 : 0) << "an ask every 9 clocks";
            // Handed back in each round, so the next row takes over a port with its own settings
            // again.
            xfer_hand_back(saved);
        }
    });
    EXPECT_EQ(o.kind, Outcome::RETURNED) << o.why;
}

TEST_F(FrameworkTest, FillBlock) {
    std::string content;
    // 1124 bytes are one block of 1024 and 100 bytes more, so the second fill has to pad 28 bytes.
    for (int i = 0; i < 1124; ++i) content.push_back(static_cast<char>(i % 200));
    write_file("DATA", content);
    Outcome o = run([&] {
        dos_file* file = file_open("DATA", "rb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(xfer_fill_block(1024, file), 1);
        EXPECT_EQ(std::string(xfer_buffer.begin(), xfer_buffer.end()), content.substr(0, 1024));
        EXPECT_EQ(xfer_fill_block(128, file), 1);
        EXPECT_EQ(std::string(xfer_buffer.begin(), xfer_buffer.begin() + 100), content.substr(1024));
        EXPECT_EQ(std::string(xfer_buffer.begin() + 100, xfer_buffer.begin() + 128), std::string(28, '\x1A'));
        // This byte is left from the first fill, which the shorter second one must not touch.
        EXPECT_EQ(xfer_buffer[128], static_cast<uint8_t>(content[128])) << "beyond the block nothing changes";
        // A copy to compare with: at the end of the file the call returns 0 and writes no padding
        // either.
        auto before = xfer_buffer;
        EXPECT_EQ(xfer_fill_block(128, file), 0);
        EXPECT_EQ(xfer_buffer, before);
        // 1025 is one more than the buffer holds.
        for (int16_t bad : {int16_t{0}, int16_t{-1}, int16_t{1025}}) EXPECT_EQ(xfer_fill_block(bad, file), 0);
        file_close(file);
    });
    EXPECT_EQ(o.kind, Outcome::RETURNED) << o.why;
}

TEST_F(FrameworkTest, CancelIsEightCans) {
    open_port();
    xfer_cancel();
    // The whole of what was sent is compared, so nothing may come before or after the eight.
    EXPECT_EQ(line.sent_text(), std::string(8, '\x18'));
}

TEST_F(FrameworkTest, TakeOverForces8N1WithoutXonAndHandBackRestores) {
    com_open(2, 4096);
    // Data bits, parity, stop bits and XON flow all differ from what a transfer uses, so both the
    // change and its undoing can be seen.
    com_set_port(2400, 7, 2, 2);
    com_set_xon_flow(1);
    com_set_cts_flow(1);
    xfer_port_settings saved = xfer_take_port();
    EXPECT_EQ(line.params.data_bits, 8);
    EXPECT_EQ(line.params.parity, platform::Parity::NONE);
    EXPECT_EQ(line.params.stop_bits, 1);
    EXPECT_EQ(com_get_xon_flow(), 0);
    // 0x13 is XOFF and 0x11 is XON; with XON flow still on they would be taken as flow control and
    // not counted as received data.
    line.deliver("\x13\x11");
    settle();
    EXPECT_EQ(com_rx_count(), 2) << "XON and XOFF are data now";
    xfer_hand_back(saved);
    EXPECT_EQ(com_get_data_bits(), 7);
    EXPECT_EQ(com_get_parity(), 2);
    EXPECT_EQ(com_get_stop_bits(), 2);
    EXPECT_EQ(com_get_xon_flow(), 1);
    EXPECT_EQ(com_get_cts_flow(), 1);
    EXPECT_EQ(com_get_baud(), 2400);
}

}  // namespace
