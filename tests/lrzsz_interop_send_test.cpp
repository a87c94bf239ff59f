// The sender against lrzsz's receivers on a pty, through the emulated UART on the real
// clock: every file must arrive byte for byte (XMODEM: with its SUB padding), and a YMODEM
// batch with its names and times. Judged by the files, since lrzsz can lose its last ACK
// as it exits (our sender then says the end went unacknowledged): that failure, and no
// other, is excused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "serial/com.h"
#include "tests/support/pty_peer.h"
#include "tests/support/test_data.h"
#include "xfer/xfer.h"

using namespace testing_support;

namespace {

constexpr int64_t FIRST_STAMP = 726'410'097;  // 1993-01-08 12:34:57 UTC, an odd second
const std::vector<size_t> SIZES = {0, 1, 127, 128, 129, 1023, 1024, 1025, 3'000'000};

constexpr std::string_view COMPLETED = "Transfer Successfully Completed";
constexpr std::string_view END_UNANSWERED = "No acknowledgement of the end: the file most likely arrived";
constexpr std::string_view LOST_CARRIER = "Loss of Carrier Detected!";

// rx and rb exit once they have the end, and can lose their last ACK as they go: straight on
// the pty the line then hangs up, and the sender can only say so.
bool end_lost_at_exit(std::string_view last_word) { return last_word == LOST_CARRIER || last_word == END_UNANSWERED; }

// What the sender reported: its errors and messages, its last word, the files it completed,
// and the errors since a block or a file last went through (a refused block sent again is
// no fault of the end).
std::string g_errors, g_last_word;
size_t g_completed = 0, g_errors_since_progress = 0, g_refusals = 0;
int16_t note_errors(int16_t event, int64_t value, const char* text) {
    if (event == XS_SENT) g_errors_since_progress = 0;
    if (event != XS_ERROR && event != XS_MESSAGE && event != XS_NOTE) return 1;
    g_errors += std::string(text) + " " + std::to_string(value) + "\n";
    g_last_word = text;
    if (event == XS_ERROR) {
        ++g_errors_since_progress;
        if (std::string_view(text) == "NAK") ++g_refusals;
    } else if (text == COMPLETED) {
        ++g_completed;
        g_errors_since_progress = 0;
    }
    return 1;
}

void clear_reports() {
    g_errors.clear();
    g_last_word.clear();
    g_completed = g_errors_since_progress = g_refusals = 0;
}

std::string padded(std::string data) {
    if (data.size() % 128) data.append(128 - data.size() % 128, static_cast<char>(SUB));
    return data;
}

class LrzszSendTest : public PeerTest {
protected:
    void SetUp() override {
        for (const char* program : {"rx", "rb"}) ASSERT_TRUE(on_path(program)) << program << " (lrzsz) is missing";
    }

    // Sends names with protocol to the receiver argv, started in inbox; the sender's result.
    int16_t send_to(const std::vector<std::string>& argv, const std::string& inbox, int16_t protocol,
                    const std::vector<std::string>& names) {
        std::filesystem::create_directories(inbox);
        start_peer(argv, inbox);
        open_port(true);
        std::vector<std::string> paths;
        for (const std::string& n : names) paths.push_back(path(n));
        std::vector<const char*> list;
        for (const std::string& p : paths) list.push_back(p.c_str());
        list.push_back(nullptr);
        int16_t result = within(240, [&] { return xfer_send(protocol, note_errors, list.data()); });
        if (peer->wait_exit(10'000) < 0) peer->kill();
        // What the far end said after the transfer, as the terminal would show it.
        screen.clear();
        clock.stop_at(clock.now_us() + 500'000);
        try {
            for (;;)
                if (int16_t byte = com_getc(); byte >= 0)
                    screen.push_back(static_cast<char>(byte));
                else
                    com_carrier();  // a platform call, in which the machine services its line
        } catch (const platform::MachineHalt&) {
        }
        clock.stop_at(platform::NEVER_US);
        com_close();
        return result;
    }

    std::string screen;  // what came after the transfer, up to half a second after the peer ended

    std::string offer(const std::string& name, size_t size, int64_t stamp) {
        std::string data = pattern(size, static_cast<unsigned>(size + name.size()));
        write_file(path(name), data);
        utimbuf times{static_cast<time_t>(stamp), static_cast<time_t>(stamp)};
        ::utime(path(name).c_str(), &times);
        return data;
    }

    // One rx a file, every size: with checksums (rx asks with NAK) or CRC-16 (rx -c). rx
    // flushes its input after each answer; the pty line holds each block until then.
    void xmodem_to_rx(const char* what, int16_t protocol, bool crc) {
        for (size_t size : SIZES) {
            SCOPED_TRACE(std::string(what) + ", " + std::to_string(size) + " bytes");
            std::string name = "X" + std::to_string(size) + ".BIN";
            std::string data = offer(name, size, FIRST_STAMP);
            std::string inbox = path(std::string("rx-") + std::to_string(size));
            std::vector<std::string> argv = {"rx", "-b"};
            if (crc) argv.push_back("-c");
            argv.push_back("OUT.BIN");
            clear_reports();
            int16_t result = send_to(argv, inbox, protocol, {name});
            EXPECT_TRUE(same_bytes(read_file(inbox + "/OUT.BIN"), padded(data))) << g_errors;
            if (result == 1) {
                EXPECT_EQ(g_completed, 1u) << g_errors;
            } else {
                // rx took the EOT and exited, its ACK lost: the sender said the line went or
                // the end went unanswered, and nothing else.
                EXPECT_EQ(result, 0);
                EXPECT_EQ(g_completed, 0u);
                EXPECT_LE(g_errors_since_progress, 1u) << g_errors;
                EXPECT_TRUE(end_lost_at_exit(g_last_word)) << g_errors;
            }
        }
    }
};

TEST_F(LrzszSendTest, XmodemWithChecksumsToRx) { xmodem_to_rx("checksum", XMODEM, false); }
TEST_F(LrzszSendTest, XmodemWithCrcToRx) { xmodem_to_rx("CRC-16", XMODEM, true); }
TEST_F(LrzszSendTest, Xmodem1kToRx) { xmodem_to_rx("1K", XMODEM_1K, true); }

// One batch of every size with 1K blocks, to rb: names, exact sizes and times survive.
TEST_F(LrzszSendTest, YmodemBatchToRb) {
    std::vector<std::string> names, contents;
    std::vector<int64_t> stamps;
    for (size_t i = 0; i < SIZES.size(); ++i) {
        names.push_back("B" + std::to_string(i) + ".DAT");
        stamps.push_back(FIRST_STAMP + static_cast<int64_t>(i) * 86'401);
        contents.push_back(offer(names.back(), SIZES[i], stamps.back()));
    }
    std::string inbox = path("rb");
    clear_reports();
    // rb lower-cases an all-upper-case name sent without a mode field; -u keeps it as sent.
    int16_t result = send_to({"rb", "-b", "-u"}, inbox, YMODEM, names);
    EXPECT_EQ(g_completed, names.size()) << g_errors;
    if (result != 1) {
        // rb took the end of the batch and exited, its ACK lost: every file was complete,
        // and the line going or the end going unanswered is all the sender said since.
        EXPECT_EQ(result, 0);
        EXPECT_LE(g_errors_since_progress, 1u) << g_errors;
        EXPECT_TRUE(end_lost_at_exit(g_last_word)) << g_errors;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(same_bytes(read_file(inbox + "/" + names[i]), contents[i]));
        if (contents[i].empty()) continue;  // rb makes no file of an empty one
        struct stat st {};
        ASSERT_EQ(::stat((inbox + "/" + names[i]).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, stamps[i] - stamps[i] % 2) << "to the DOS stamp's two seconds";
    }
}

// rx and rb run from a shell, as on a board: once they have the end they exit, their last ACK
// often lost, and the shell prints its prompt. The sender sees that no answer is coming and
// ends in success, sends nothing more into the shell (an EOT is a Ctrl-D there), and leaves
// the prompt whole for the screen. A long name arrives whole.
TEST_F(LrzszSendTest, AnUploadToAShellEndsCleanWithThePromptWhole) {
    struct Case {
        const char* what;
        int16_t protocol;
        std::string receiver;
        std::string name, arrives_as;
    };
    const Case cases[] = {
        {"XMODEM to rx", XMODEM_1K, "rx -b -c OUT.BIN", "X.BIN", "OUT.BIN"},
        {"YMODEM to rb, a long name", YMODEM, "rb -b -u", "firmware-image-v2.3.1.bin", "firmware-image-v2.3.1.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string data = offer(c.name, 5000, FIRST_STAMP);
        std::string inbox = path(std::string("shell-") + c.arrives_as);
        clear_reports();
        std::string shell = c.receiver + "; printf 'bbs$ '; exec timeout 1 cat > after.txt";
        EXPECT_EQ(send_to({"sh", "-c", shell}, inbox, c.protocol, {c.name}), 1) << g_errors;
        EXPECT_EQ(g_last_word, COMPLETED) << g_errors;
        std::string got = read_file(inbox + "/" + c.arrives_as);
        EXPECT_TRUE(same_bytes(got, c.protocol == YMODEM ? data : padded(data)));
        EXPECT_EQ(screen, "bbs$ ") << g_errors << read_file(inbox + "/peer.log");
        EXPECT_EQ(read_file(inbox + "/after.txt"), "") << "nothing is sent after the end";
    }
}

// Straight on this program's pty, rx and rb take uploads as from lrzsz's own sender through a
// socat relay (whose two ptys give rx time to flush before the next block comes): no block is
// thrown away by the receiver's flush and refused, for every protocol, sizes to 3 MB, however
// late the receiver gets to its flush. Each lost block would show as a refused one. (lrzsz's
// own pair is timed beside ours in bench/transfers_bench.)
struct SpeedCase {
    const char* what;
    int16_t protocol;
    std::vector<std::string> receiver;  // its output file, for XMODEM, follows
};

void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.what; }

class LrzszSpeedTest : public LrzszSendTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(LrzszSpeedTest, NoBlockLostToTheReceiversFlush) {
    const SpeedCase& c = GetParam();
    for (size_t size : {size_t{100'000}, size_t{1'048'576}, size_t{3'000'000}}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        std::string name = "s" + std::to_string(size) + ".bin";
        std::string data = offer(name, size, FIRST_STAMP);
        std::string inbox = path("in-" + std::to_string(size));
        std::vector<std::string> argv = c.receiver;
        if (c.protocol <= XMODEM_1K) argv.push_back("OUT.BIN");
        std::string want = c.protocol <= XMODEM_1K ? padded(data) : data;
        std::string got_name = c.protocol <= XMODEM_1K ? "/OUT.BIN" : "/" + name;

        clear_reports();
        send_to(argv, inbox, c.protocol, {name});
        EXPECT_TRUE(same_bytes(read_file(inbox + got_name), want));
        EXPECT_EQ(g_refusals, 0u) << g_errors;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProtocol, LrzszSpeedTest,
                         ::testing::Values(SpeedCase{"XMODEM", XMODEM, {"rx", "-b"}},
                                           SpeedCase{"XMODEM-1K", XMODEM_1K, {"rx", "-b", "-c"}},
                                           SpeedCase{"YMODEM", YMODEM, {"rb", "-b", "-u"}},
                                           SpeedCase{"YMODEM-G", YMODEM_G, {"rb", "-b", "-u"}}),
                         [](const ::testing::TestParamInfo<SpeedCase>& param) {
                             std::string name = param.param.what;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
