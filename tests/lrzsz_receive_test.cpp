// The receiver against lrzsz's senders on a pty, through the emulated UART on the real
// clock: every file must arrive byte for byte, with its name and (for a batch) its time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "serial/com.h"
#include "tests/support/lrzsz_receive_fixture.h"
#include "xfer/xfer.h"

using namespace testing_support;

namespace {

constexpr int64_t FIRST_STAMP = 726'410'097;  // 1993-01-08 12:34:57 UTC, an odd second
const std::vector<size_t> SIZES = {0, 1, 127, 128, 129, 1023, 1024, 1025, 3'000'000};

std::string g_log;
int g_esc_at_block = 0;  // the XS_RECEIVED at which the user presses Esc; 0 for never
int16_t log_event(int16_t event, int64_t value, const char* text) {
    if (event != XS_RECEIVED) g_log += std::to_string(event) + " " + std::to_string(value) + " " + text + "\n";
    return event == XS_RECEIVED && --g_esc_at_block == 0 ? 0 : 1;
}

class LrzszReceiveTest : public LrzszReceiveFixture {
protected:
    void SetUp() override {
        for (const char* program : {"sx", "sb"}) ASSERT_TRUE(on_path(program)) << program << " (lrzsz) is missing";
    }

    int16_t receive_from(const std::vector<std::string>& argv, int16_t protocol, const char* target, int limit_s) {
        return LrzszReceiveFixture::receive_from(argv, limit_s,
                                                 [&] { return xfer_receive(protocol, log_event, target); });
    }
};

std::string padded(std::string data) {
    if (data.size() % 128) data.append(128 - data.size() % 128, static_cast<char>(SUB));
    return data;
}

TEST_F(LrzszReceiveTest, XmodemFromSx) {
    // sx follows the receiver: C gives CRC-16, NAK checksums. Our receiver asks for
    // checksums after its third failed try, so a stand-in answers the first three requests
    // with line noise before sx itself starts. What sx sends is kept (tee) to show the check
    // form it used: 131 bytes and 1 or 2 check bytes a block, and the EOT.
    const std::string noise_first = "for i in 1 2 3; do dd bs=1 count=1 of=/dev/null 2>/dev/null; printf x; done; ";
    struct Case {
        const char* what;
        std::string command;
        int16_t protocol;
        size_t check_bytes;  // 0: blocks of both sizes, not counted
    };
    const std::vector<Case> cases = {
        {"checksum", noise_first + "sx -b F.BIN | tee sent.raw", XMODEM, 1},
        {"CRC-16", "sx -b F.BIN | tee sent.raw", XMODEM, 2},
        {"1K blocks", "exec sx -b -k F.BIN", XMODEM_1K, 0},
    };
    for (const Case& c : cases) {
        for (size_t size : SIZES) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(size));
            std::string data = offer("F.BIN", size, FIRST_STAMP);
            std::string target = "R" + std::to_string(size) + ".BIN";
            g_log.clear();
            EXPECT_EQ(receive_from({"sh", "-c", c.command}, c.protocol, target.c_str(), 30), 1) << g_log;
            EXPECT_EQ(exit_status, 0) << read_file(outbox + "/peer.log");
            EXPECT_TRUE(same_bytes(received(target), padded(data)));
            if (c.check_bytes) {
                size_t blocks = (size + 127) / 128;
                EXPECT_EQ(read_file(outbox + "/sent.raw").size(), blocks * (131 + c.check_bytes) + 1);
            }
            std::filesystem::remove(inbox + "/" + target);
            com_close();
        }
    }
}

TEST_F(LrzszReceiveTest, BatchFromSb) {
    // One batch of every size, each file with its own odd-second time: the DOS stamp keeps
    // times to the even second below.
    std::vector<std::string> names, contents;
    std::vector<int64_t> stamps;
    for (size_t i = 0; i < SIZES.size(); ++i) {
        names.push_back("S" + std::to_string(i) + ".DAT");
        stamps.push_back(FIRST_STAMP + static_cast<int64_t>(i) * 86'401);
        contents.push_back(offer(names.back(), SIZES[i], stamps.back()));
    }
    struct Case {
        const char* what;
        const char* options;
        int16_t protocol;
    };
    for (const Case& c : {Case{"YMODEM, 128-byte blocks", "", YMODEM}, Case{"YMODEM, 1K blocks", "-k", YMODEM},
                          Case{"YMODEM-G", "-k", YMODEM_G}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {"sb", "-b"};
        if (*c.options) argv.push_back(c.options);
        argv.insert(argv.end(), names.begin(), names.end());
        g_log.clear();
        int16_t result = receive_from(argv, c.protocol, ".", 60);
        std::string expected_log;
        for (size_t i = 0; i < names.size(); ++i)
            expected_log += "2 " + std::to_string(SIZES[i]) + " .\\" + names[i] + "\n6 0 Transfer Successfully Completed\n";
        EXPECT_EQ(g_log, expected_log);
        EXPECT_EQ(exit_status, 0) << read_file(outbox + "/peer.log");
        if (c.protocol == YMODEM_G && result != 1) {
            // sb in G mode exits on its last block, the end of the batch, and its exit can
            // take that block off the line: the receiver then sees the far end go where it
            // waits for the next header, and ends with no message. Judged then by the files,
            // the messages above (every file complete, nothing else) and sb's own success;
            // the result is 0, with the line gone.
            EXPECT_EQ(result, 0);
            EXPECT_EQ(com_carrier(), 0);
        } else {
            EXPECT_EQ(result, 1);
        }
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_TRUE(same_bytes(received(names[i]), contents[i]));
            EXPECT_EQ(mtime(names[i]), stamps[i] - stamps[i] % 2);
            std::filesystem::remove(inbox + "/" + names[i]);
        }
        com_close();
    }
}

// sb streaming YMODEM-G reads only now and then: cancelled by Esc, it stops only because the
// receiver drains the line and repeats the cancel while data keeps coming. Then it has
// ended, nothing of its blocks is left for the screen, and no partial file is left.
// sb run from a shell, as on a board: once it has sent the last file it exits, in G mode often
// taking the end of the batch off the line as it goes, and the shell prints its prompt. Every
// run ends in success with the prompt whole for the screen, and nothing is sent after the
// batch (a G asking again would be typed into the shell).
TEST_F(LrzszReceiveTest, ABatchFromAShellEndsCleanWithThePromptWhole) {
    std::string a = offer("A.DAT", 2000, FIRST_STAMP), b = offer("B.DAT", 3000, FIRST_STAMP);
    const std::string shell = "sb -b -k A.DAT B.DAT; printf 'bbs$ '; exec timeout 1 cat > after.txt";
    struct Case {
        const char* what;
        int16_t protocol;
        int runs;
    };
    for (const Case& c : {Case{"YMODEM-G", YMODEM_G, 10}, Case{"YMODEM", YMODEM, 2}}) {
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(std::string(c.what) + ", run " + std::to_string(run));
            std::filesystem::remove_all(inbox);
            std::filesystem::create_directory(inbox);
            g_log.clear();
            EXPECT_EQ(receive_from({"sh", "-c", shell}, c.protocol, ".", 60), 1) << g_log;
            EXPECT_EQ(g_log, "2 2000 .\\A.DAT\n6 0 Transfer Successfully Completed\n"
                             "2 3000 .\\B.DAT\n6 0 Transfer Successfully Completed\n");
            EXPECT_TRUE(same_bytes(received("A.DAT"), a));
            EXPECT_TRUE(same_bytes(received("B.DAT"), b));
            std::string screen;
            for (int16_t byte; (byte = com_getc()) >= 0;) screen.push_back(static_cast<char>(byte));
            EXPECT_EQ(screen, "bbs$ ");
            EXPECT_EQ(read_file(outbox + "/after.txt").find('G'), std::string::npos);
            com_close();
        }
    }
}

// A file past 4 GiB from sb: its whole length taken from the header, never one cut to 32 bits
// (which would stop the file short and call it complete).
TEST_F(LrzszReceiveTest, AFilePast32BitsKeepsItsWholeLength) {
    write_file(outbox + "/HUGE.BIN", "");
    std::filesystem::resize_file(outbox + "/HUGE.BIN", (uint64_t{1} << 32) + 1000);  // sparse: no disk
    g_log.clear();
    g_esc_at_block = 4;
    EXPECT_EQ(receive_from({"sb", "-b", "-k", "HUGE.BIN"}, YMODEM, ".", 60), 0) << g_log;
    g_esc_at_block = 0;
    EXPECT_EQ(g_log, "2 4294968296 .\\HUGE.BIN\n");
    EXPECT_STREQ(xfer_failure, "Transfer Aborted By User");
    com_close();
}

TEST_F(LrzszReceiveTest, ACancelledStreamStops) {
    offer("BIG.BIN", 24'000'000, FIRST_STAMP);
    g_log.clear();
    g_esc_at_block = 200;
    EXPECT_EQ(receive_from({"sb", "-k", "-b", "BIG.BIN"}, YMODEM_G, ".", 60), 0);
    g_esc_at_block = 0;
    EXPECT_EQ(g_log, "2 24000000 .\\BIG.BIN\n");
    std::string log = read_file(outbox + "/peer.log");
    EXPECT_GE(exit_status, 0) << "sb is still streaming: " << log.substr(log.size() > 300 ? log.size() - 300 : 0);
    // What reaches the terminal afterwards: nothing of the stream.
    size_t after = 0;
    int32_t start = elapsed_clock();
    while (elapsed_clock() - start < 18)
        if (com_ready()) {
            com_getc();
            ++after;
        }
    EXPECT_LE(after, 16u) << "bytes after the cancel";
    EXPECT_TRUE(std::filesystem::is_empty(inbox));
    com_close();
}

}  // namespace
