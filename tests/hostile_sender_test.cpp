// A batch sender is not to be trusted: whatever it names, nothing is written outside the
// download directory or over a file already there; whatever it streams, the receiver gives
// up within its retry limits and grows nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "serial/com.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_memory.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/xmodem_peer.h"
#include "xfer/xfer.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr char ACK_C = static_cast<char>(ACK);
const std::string EOT_BYTE = "\x04";
const std::string CANCEL(8, static_cast<char>(CAN));
const std::string SETTINGS = "the user's settings";
const std::string KEPT = "kept outside";

std::string d128(uint8_t n, char c) { return data_block(n, std::string(128, c)); }
std::string bad_crc(std::string frame) {
    frame.back() = static_cast<char>(frame.back() ^ 0x55);
    return frame;
}
// A header block of 1024 bytes: room for a name no 128-byte block can carry.
std::string long_header(const std::string& name) {
    std::string data = name.substr(0, XFER_BLOCK_SIZE);
    data.resize(XFER_BLOCK_SIZE, '\0');
    return data_block(0, data);
}

int16_t never_abort(int16_t, int64_t, const char*) { return 1; }

std::string g_shown;  // the names the receiver reported, one a line
int16_t note_names(int16_t event, int64_t, const char* text) {
    if (event == XS_RECEIVING) g_shown += std::string(text) + "\n";
    return 1;
}

// The lowest free descriptor: the same before and after a transfer, or it left one open.
int lowest_free_fd() {
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd >= 0) ::close(fd);
    return fd;
}

// Every file under root, by path relative to it: its bytes, "->TARGET" for a link, "/" for
// a directory.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(e.path(), root).string();
        if (e.is_symlink()) {
            found[name] = "->" + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            found[name] = "/";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            found[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return found;
}

class HostileSenderTest : public MachineTest {
protected:
    HostileSenderTest() {
        std::array<char, 80> dos_dir{};
        if (!dir_current(dos_dir.data(), dos_dir.size())) std::abort();
        download_dir = dos_dir.data();
        line.modem.dcd = true;
    }

    // The download directory is the current one, as the menu has it: the settings file is
    // there, with an earlier download, a directory and links that lead outside.
    void plant() {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(outside)) fs::remove_all(e.path());
        write_file("MORVEX.CFG", SETTINGS);
        write_file("Y.DAT", "an earlier download");
        fs::create_directory(path("SUB"));
        std::ofstream(outside + "/keep.txt") << KEPT;
        fs::create_symlink(outside + "/target", path("LINK"));
        fs::create_symlink(outside + "/keep.txt", path("LINKF"));
        fs::create_symlink(outside, path("DIRLINK"));
    }

    // One transfer on COM2 as it is wired now, the port opened for it and closed after; a
    // receiver still at it after limit_s has hung.
    int16_t receive(int16_t protocol, double limit_s) {
        com_open(2, 4096);
        com_set_port(115200, 8, 0, 1);
        int16_t result = -1;
        const char* path = protocol <= XMODEM_1K ? "X.BIN" : download_dir.c_str();
        clock.stop_at(now() + static_cast<uint64_t>(limit_s * 1e6) + 1);
        EXPECT_EQ(run([&] { result = xfer_receive(protocol, note_names, path); }).kind, Outcome::RETURNED);
        com_close();
        return result;
    }

    ScratchDir outside_scratch{"outside"};
    const std::string outside = outside_scratch.path();
    std::string download_dir;
};

struct NameCase {
    const char* what;
    std::string header;  // the header block the sender opens with
    int16_t result;
    std::map<std::string, std::string> made;  // what appears besides what was planted
};

TEST_F(HostileSenderTest, NamesStayInTheDownloadDirectory) {
    const std::string a(128, 'a');
    // What is left of a name when the directory (C:'s root, with its backslash) and the name
    // fill 79 characters.
    const size_t room = 79 - download_dir.size();
    std::vector<NameCase> cases = {
        {"a parent directory", header_block("../evil"), 1, {{"evil", a}}},
        {"parents the DOS way", header_block("..\\..\\evil"), 1, {{"evil", a}}},
        {"an absolute path outside", header_block(outside + "/evil"), 1, {{"evil", a}}},
        {"a drive and a root", header_block("C:\\evil"), 1, {{"evil", a}}},
        {"a drive without a root", header_block("C:evil"), 1, {{"evil", a}}},
        {"a network path", header_block("\\\\server\\share\\evil"), 1, {{"evil", a}}},
        {"through a link to a directory", header_block("DIRLINK/evil"), 1, {{"evil", a}}},
        {"an empty name ends the batch", header_block(""), 1, {}},
        {"a name that ends in a separator", header_block("evil/"), 0, {}},
        {"a name that is only dots", header_block(".."), 0, {}},
        {"dots after a separator", header_block("a\\.."), 0, {}},
        {"200 characters in a 1K header", long_header(std::string(200, 'N')), 1, {{std::string(room, 'N'), a}}},
        {"no NUL in a 128-byte header", data_block(0, std::string(128, 'A')), 1, {{std::string(room, 'A'), a}}},
        {"no NUL in a 1K header", long_header(std::string(1024, 'B')), 1, {{std::string(room, 'B'), a}}},
        {"the settings file", header_block("MORVEX.CFG", "128 0"), 1, {{"MORVEX1.CFG", a}}},
        {"an earlier download", header_block("Y.DAT"), 1, {{"Y1.DAT", a}}},
        {"a dangling link out", header_block("LINK"), 1, {{"LINK1", a}}},
        {"a link to a file outside", header_block("LINKF"), 1, {{"LINKF1", a}}},
        {"a link to a directory outside", header_block("DIRLINK"), 1, {{"DIRLINK1", a}}},
        {"a directory", header_block("SUB"), 1, {{"SUB1", a}}},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        plant();
        std::map<std::string, std::string> inside = tree(dir), beyond = tree(outside);
        line = TestLine();  // a fresh sender on a fresh chip: nothing left from the case before
        line.modem.dcd = true;
        machine.wire_com(2, line);
        script_sender(line, {{'C', c.header}, {'C', d128(1, 'a')}, {ACK_C, EOT_BYTE}, {'C', end_of_batch()}});
        EXPECT_EQ(receive(YMODEM, 60), c.result);
        for (const auto& [name, bytes] : c.made) inside[name] = bytes;
        EXPECT_EQ(tree(dir), inside);
        EXPECT_EQ(tree(outside), beyond);
        EXPECT_EQ(line.sent_text().ends_with(CANCEL), c.result == 0);
    }
}

// A name is made plain before it is shown or created: no byte of it can act on a terminal
// that lists it or on a shell that reads it, and none can make a hidden file.
TEST_F(HostileSenderTest, NamesArePlainBeforeTheyAreShownOrCreated) {
    struct Case {
        std::string sent, made;
    };
    std::vector<Case> cases = {
        {"\x1b[2J\x1b[1;1H Transfer Successfully Complet.txt", "__2J__1_1H_Transfer_Successfully_Complet.txt"},
        {"a\r\nb\b\x7f\xff.txt", "a__b___.txt"},
        {".bashrc", "_bashrc"},
        {".profile", "_profile"},
        {"...", "_.."},
        {"-rf", "_rf"},
        {"~root", "_root"},
        {"$(reboot);`id`|x&y>z<w*?[]{}!#'\"=%@+,", "__reboot___id__x_y_z_w_______________"},
        {"a b\tc", "a_b_c"},
        {"Plain-name_1.2.tar", "Plain-name_1.2.tar"},
    };
    // Every byte in the middle of a name: NUL ends it, a separator leaves what follows.
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        bool plain = std::isalnum(b) && b < 128;
        std::string made = b == 0 ? "A" : c == '/' || c == '\\' || c == ':' ? "B.TXT"
                                     : plain || c == '.' || c == '_' || c == '-' ? std::string("A") + c + "B.TXT"
                                                                                   : "A_B.TXT";
        cases.push_back({std::string("A") + c + "B.TXT", made});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sent));
        plant();
        std::map<std::string, std::string> inside = tree(dir);
        line = TestLine();
        line.modem.dcd = true;
        machine.wire_com(2, line);
        script_sender(line, {{'C', header_block(c.sent)}, {'C', d128(1, 'a')}, {ACK_C, EOT_BYTE}, {'C', end_of_batch()}});
        g_shown.clear();
        EXPECT_EQ(receive(YMODEM, 60), 1);
        inside[c.made] = std::string(128, 'a');
        EXPECT_EQ(tree(dir), inside);
        EXPECT_EQ(g_shown, download_dir + c.made + "\n") << "what is shown is the name as written";
    }
}

TEST_F(HostileSenderTest, EveryNumberTakenIsRefused) {
    plant();
    line.modem.dcd = true;
    for (int n = 1; n <= 99; ++n) write_file("Y" + std::to_string(n) + ".DAT", "taken");
    std::map<std::string, std::string> before = tree(dir);
    script_sender(line, {{'C', header_block("Y.DAT")}, {'C', d128(1, 'a')}});
    EXPECT_EQ(receive(YMODEM, 60), 0);
    EXPECT_TRUE(line.sent_text().ends_with(CANCEL));
    EXPECT_EQ(tree(dir), before);
}

constexpr uint64_t AT_115200_US = 87;  // one character time

// A sender that never listens: its opening at the line's rate, then one pattern for ever,
// a byte every pace_us.
class EndlessSender : public platform::SerialLine {
public:
    EndlessSender(std::string opening, std::string pattern, uint64_t pace_us)
        : opening_(std::move(opening)), pattern_(std::move(pattern)), pace_us_(pace_us) {}
    // A sender that reads only now and then stops once it has seen this many CAN bytes.
    size_t stop_after_cans = SIZE_MAX;
    int receive(uint64_t now_us) override {
        if (now_us < next_us_ || stopped()) return -1;
        size_t i = given_++;
        bool opening = i < opening_.size();
        next_us_ = now_us + (i + 1 < opening_.size() ? AT_115200_US : pace_us_);
        return static_cast<uint8_t>(opening ? opening_[i] : pattern_[(i - opening_.size()) % pattern_.size()]);
    }
    void send(uint8_t byte, uint64_t now_us) override {
        answers.push_back(static_cast<char>(byte));
        if (byte == CAN && ++cans_ == stop_after_cans) stopped_us = now_us;
    }
    platform::ModemStatus status(uint64_t) override { return {true, true, false, true}; }
    uint64_t next_event_us(uint64_t now_us) override {
        return next_us_ > now_us && !stopped() ? next_us_ : platform::NEVER_US;
    }
    bool stopped() const { return cans_ >= stop_after_cans; }
    uint64_t stopped_us = 0;
    size_t given() const { return given_; }
    std::string answers;

private:
    std::string opening_, pattern_;
    uint64_t pace_us_;
    uint64_t next_us_ = 0;
    size_t given_ = 0;
    size_t cans_ = 0;
};

struct StreamCase {
    const char* what;
    int16_t protocol;
    std::string opening, pattern;
    uint64_t pace_us;
    double within_s;   // the retry limit, after the opening: ten tries of what the stream makes each cost
    bool cancels;      // the receiver ends with the cancel sequence
};

TEST_F(HostileSenderTest, EndlessStreamsEndWithinTheRetryLimits) {
    const std::string header = header_block("H.DAT");
    const std::string first = d128(1, 'a');
    const double block_s = 133 * AT_115200_US / 1e6;
    // A stream that never pauses: each of the ten tries reads its block and then drops what
    // follows it closely, for ten seconds at the most, before the sender is answered.
    auto endless = [](double block_time_s) { return 10 * (block_time_s + 10 + 1 / 18.2); };
    std::vector<StreamCase> cases = {
        {"garbage for a first block", XMODEM, "", "garbage", AT_115200_US, endless(0), false},
        {"garbage for a header", YMODEM_G, "", "garbage", AT_115200_US, 0.01, false},
        {"garbage for the first data block", YMODEM, header, "garbage", AT_115200_US, endless(0), true},
        {"garbage after the first data block", YMODEM, header + first, "garbage", AT_115200_US, endless(0), true},
        {"blocks with a bad CRC", XMODEM_1K, "", bad_crc(first), AT_115200_US, endless(block_s), false},
        {"bad CRCs in the data", YMODEM, header + first, bad_crc(d128(2, 'b')), AT_115200_US, endless(block_s), true},
        {"bad CRCs in a stream", YMODEM_G, header + first, bad_crc(d128(2, 'b')), AT_115200_US, block_s, true},
        {"the first block again and again", XMODEM, "", first, AT_115200_US, endless(block_s), true},
        {"headers for data", YMODEM, "", header, AT_115200_US, endless(block_s), true},
        {"a header and an end of file for ever", YMODEM, "", header + EOT_BYTE, AT_115200_US, endless(block_s), true},
        {"end of file for a header", YMODEM, "", EOT_BYTE, AT_115200_US, endless(0), false},
        {"a cancel cut short", YMODEM, "", "\x18x", AT_115200_US, endless(0), false},
        {"a byte every 9.9 s", XMODEM, "", "x", 9'900'000, 100, false},
        {"a byte every 9.9 s in the data", YMODEM, header + first, "x", 9'900'000, 100, true},
        {"a bad block at 0.9 s a byte", XMODEM, "", bad_crc(first), 900'000, 10 * 133 * 0.9 + 1, false},
        {"silence after the header", YMODEM, header, std::string(1, '\0'), 1'000'000'000'000, 101, true},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.what);
        plant();
        std::map<std::string, std::string> before = tree(dir);
        EndlessSender sender(c.opening, c.pattern, c.pace_us);
        machine.wire_com(2, sender);
        const int free_fd = lowest_free_fd();
        uint64_t start = now();
        // The opening at the line's rate, then the limit, give or take a tick of the clock, and
        // after a cancel the drain of what still comes, ten seconds at the most.
        double limit_s = static_cast<double>(c.opening.size() * AT_115200_US) / 1e6 + c.within_s + 1 / 18.2 +
                         (c.cancels ? 10 + 1 / 18.2 : 0);
        EXPECT_EQ(receive(c.protocol, limit_s), 0);
        EXPECT_LE(static_cast<double>(now() - start) / 1e6, limit_s);
        EXPECT_EQ(sender.answers.ends_with(CANCEL), c.cancels);
        std::map<std::string, std::string> after = tree(dir);
        std::vector<std::string> made;
        for (const auto& [name, bytes] : after)
            if (!before.count(name)) made.push_back(name);
        EXPECT_EQ(made, std::vector<std::string>{}) << "a failed transfer leaves no file";
        EXPECT_EQ(dos.heap_blocks(), 0u);
        EXPECT_EQ(lowest_free_fd(), free_fd) << "a descriptor left open";
    }
}

// A stream that does not hear the first cancel (lrzsz's sb reads only between bursts): the
// receiver drains the line, sends the cancel again while data keeps coming, and returns once
// the sender has stopped and the line has been quiet for a second, with nothing of the
// stream left for the screen.
TEST_F(HostileSenderTest, AStreamThatIgnoresTheCancelIsDrainedUntilItStops) {
    plant();
    const std::string stream = d128(1, 'a') + bad_crc(d128(2, 'b'));
    for (size_t heard_at : {size_t{8}, size_t{16}, size_t{24}}) {
        SCOPED_TRACE(heard_at);
        EndlessSender sender(header_block("H.DAT"), stream, AT_115200_US);
        sender.stop_after_cans = heard_at;
        machine.wire_com(2, sender);
        com_open(2, 4096);
        com_set_port(115200, 8, 0, 1);
        int16_t result = -1;
        bool left_for_screen = true;
        clock.stop_at(now() + 60 * 1'000'000);
        EXPECT_EQ(run([&] {
                      result = xfer_receive(YMODEM_G, never_abort, download_dir.c_str());
                      left_for_screen = com_ready() != 0;
                  }).kind,
                  Outcome::RETURNED);
        com_close();
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(sender.stopped());
        EXPECT_FALSE(left_for_screen);
        EXPECT_EQ(std::count(sender.answers.begin(), sender.answers.end(), static_cast<char>(CAN)),
                  static_cast<std::ptrdiff_t>(heard_at));
        // Quiet for a second (18 ticks of the clock) after the stop, and the last byte's way.
        double after_stop_s = static_cast<double>(now() - sender.stopped_us) / 1e6;
        EXPECT_GE(after_stop_s, 18 / 18.2 - 1 / 18.2);
        EXPECT_LE(after_stop_s, 1.2);
        EXPECT_EQ(tree(dir).count("H.DAT"), 0u);
    }
}

// Empty files under one name, for ever, from a sender that answers each request: a header
// for each C that asks for one, an EOT for each C that asks for data. A hundred files are
// made, and then the names run out.
TEST_F(HostileSenderTest, EndlessFilesUnderOneNameRunOutOfNames) {
    long before_kb = 0;
    for (int round = 0; round < 4; ++round) {
        plant();
        line = TestLine();
        line.modem.dcd = true;
        machine.wire_com(2, line);
        line.on_send = [this, header = true](uint8_t byte, uint64_t at) mutable {
            if (byte != 'C') return;
            line.deliver(header ? header_block("H.DAT") : EOT_BYTE, at);
            header = !header;
        };
        EXPECT_EQ(receive(YMODEM, 60), 0);
        EXPECT_TRUE(line.sent_text().ends_with(CANCEL));
        std::map<std::string, std::string> after = tree(dir);
        EXPECT_EQ(after.count("H.DAT") + after.count("H1.DAT") + after.count("H99.DAT"), 3u);
        EXPECT_EQ(after.size(), 6u + 100u);  // what was planted, and the hundred
        EXPECT_EQ(tree(outside), (std::map<std::string, std::string>{{"keep.txt", KEPT}}));
        if (round == 0) before_kb = process_memory_kb("VmRSS");
    }
    if (RESIDENT_MEMORY_MEANINGFUL) {
        EXPECT_LE(process_memory_kb("VmRSS") - before_kb, 1024);
    }
}

}  // namespace
