// The ZMODEM sender against lrzsz's rz on a pty, through the emulated UART on the real clock:
// batches (fifty files, 16 MiB) arrive byte for byte with their names and times, with every
// control byte escaped, with a window, resumed from a partial file rz holds, and past a file
// rz already has.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <iterator>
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
constexpr std::string_view COMPLETED = "Transfer Successfully Completed";
constexpr std::string_view SKIPPED = "Skipped by the receiver";

// What the sender reported: its errors and messages, the files completed and skipped, and
// where the data of each file began (the first progress after its announcement).
std::string g_reports;
size_t g_completed = 0, g_skipped = 0;
std::vector<int64_t> g_first_progress;
bool g_announced = false;
int16_t note(int16_t event, int64_t value, const char* text) {
    if (event == XS_SENDING) g_announced = true;
    if (event == XS_SENT && g_announced) {
        g_first_progress.push_back(value);
        g_announced = false;
    }
    if (event != XS_ERROR && event != XS_MESSAGE && event != XS_NOTE) return 1;
    g_reports += std::string(text) + " " + std::to_string(value) + "\n";
    if (text == COMPLETED) ++g_completed;
    if (text == SKIPPED) ++g_skipped;
    return 1;
}

class LrzszZmodemSendTest : public PeerTest {
protected:
    void SetUp() override { ASSERT_TRUE(on_path("rz")) << "rz (lrzsz) is missing"; }

    // Sends names to rz with its options, started in inbox; the sender's result.
    int16_t send_to(const std::vector<std::string>& options, const std::string& inbox,
                    const std::vector<std::string>& names) {
        g_reports.clear();
        g_completed = g_skipped = 0;
        g_first_progress.clear();
        std::filesystem::create_directories(inbox);
        std::vector<std::string> argv = {"rz"};
        argv.insert(argv.end(), options.begin(), options.end());
        start_peer(argv, inbox);
        open_port(false);
        std::vector<std::string> paths;
        for (const std::string& n : names) paths.push_back(path(n));
        std::vector<const char*> list;
        for (const std::string& p : paths) list.push_back(p.c_str());
        list.push_back(nullptr);
        int16_t result = within(120, [&] { return xfer_send(ZMODEM, note, list.data()); });
        if (peer->wait_exit(10'000) < 0) peer->kill();
        com_close();
        g_reports += read_file(inbox + "/peer.log");
        return result;
    }

    std::string offer(const std::string& name, size_t size, int64_t stamp) {
        std::string data = pattern(size, static_cast<unsigned>(size + name.size()));
        write_file(path(name), data);
        utimbuf times{static_cast<time_t>(stamp), static_cast<time_t>(stamp)};
        ::utime(path(name).c_str(), &times);
        return data;
    }
};

// Batches at the edges: sizes around the subpacket's and a larger one, fifty files of those
// sizes, and one 16 MiB file. Names, exact sizes and times, and nothing else in rz's directory.
TEST_F(LrzszZmodemSendTest, BatchesArriveWithTheirNamesAndTimes) {
    const std::vector<size_t> edges = {0, 1, 1023, 1024, 1025};
    std::vector<size_t> fifty;
    for (size_t i = 0; i < 50; ++i) fifty.push_back(edges[i % edges.size()]);
    std::vector<size_t> with_a_large_one = edges;
    with_a_large_one.push_back(1'048'576);
    struct Case {
        const char* what;
        std::vector<size_t> sizes;
    };
    const Case cases[] = {{"edges", with_a_large_one}, {"fifty", fifty}, {"sixteen-MiB", {16u << 20}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> names, contents;
        std::vector<int64_t> stamps;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            names.push_back("Batch-" + std::to_string(i) + ".dat");
            stamps.push_back(FIRST_STAMP + static_cast<int64_t>(i) * 86'401);
            contents.push_back(offer(names.back(), c.sizes[i], stamps.back()));
        }
        std::string inbox = path(c.what);
        EXPECT_EQ(send_to({"-b"}, inbox, names), 1) << g_reports;
        EXPECT_EQ(g_completed, names.size()) << g_reports;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(inbox), {}),
                  static_cast<std::ptrdiff_t>(names.size()) + 1)
            << "the files and rz's log, nothing else";
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_TRUE(same_bytes(read_file(inbox + "/" + names[i]), contents[i]));
            struct stat st {};
            ASSERT_EQ(::stat((inbox + "/" + names[i]).c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, stamps[i] - stamps[i] % 2) << "to the DOS stamp's two seconds";
        }
    }
}

// rz asking for every control byte escaped (-e), and with a window (-w): the file whole.
TEST_F(LrzszZmodemSendTest, EscapedAndWindowedReceivers) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
    };
    const Case cases[] = {{"escape all", {"-b", "-e"}}, {"window", {"-b", "-w", "2048"}}};
    std::string data = offer("every.bin", 300'000, FIRST_STAMP);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string inbox = path(c.what);
        EXPECT_EQ(send_to(c.options, inbox, {"every.bin"}), 1) << g_reports;
        EXPECT_TRUE(same_bytes(read_file(inbox + "/every.bin"), data));
    }
}

// rz -r holds the first part of the file: the data goes from where its part ends. With -p
// (protect) rz skips a file it already has, and the batch goes on.
TEST_F(LrzszZmodemSendTest, ResumedAndSkippedFiles) {
    std::string data = offer("big.bin", 200'000, FIRST_STAMP);
    std::string next = offer("next.bin", 5000, FIRST_STAMP);
    std::string inbox = path("resume");
    std::filesystem::create_directories(inbox);
    write_file(inbox + "/big.bin", data.substr(0, 81'920));
    EXPECT_EQ(send_to({"-b", "-r"}, inbox, {"big.bin"}), 1) << g_reports;
    EXPECT_TRUE(same_bytes(read_file(inbox + "/big.bin"), data));
    ASSERT_FALSE(g_first_progress.empty());
    EXPECT_GT(g_first_progress[0], 81'920 - 1024) << "the data began where rz's part ended";

    std::string kept = "what rz has already";
    std::string skip_box = path("skip");
    std::filesystem::create_directories(skip_box);
    write_file(skip_box + "/big.bin", kept);
    EXPECT_EQ(send_to({"-b", "-p"}, skip_box, {"big.bin", "next.bin"}), 1) << g_reports;
    EXPECT_EQ(g_skipped, 1u) << g_reports;
    EXPECT_EQ(g_completed, 1u) << g_reports;
    EXPECT_EQ(read_file(skip_box + "/big.bin"), kept);
    EXPECT_TRUE(same_bytes(read_file(skip_box + "/next.bin"), next));
}

}  // namespace
