// The ZMODEM receiver against lrzsz's sz on a pty, through the emulated UART on the real
// clock: every file must arrive byte for byte with its name and time, with each of sz's
// framings and in batches of fifty files and of 16 MiB, and a file whose line was cut must go
// on from where it stopped.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "serial/com.h"
#include "tests/support/lrzsz_receive_fixture.h"
#include "xfer/xfer.h"

using namespace testing_support;

namespace {

constexpr int64_t FIRST_STAMP = 726'410'097;  // 1993-01-08 12:34:57 UTC, an odd second
const std::vector<size_t> EDGES = {0, 1, 1023, 1024, 1025};

std::string g_log;
int g_cut_at_block = 0;  // the XS_RECEIVED at which the line is cut; 0 for never
PtyPeer* g_peer = nullptr;
int16_t log_event(int16_t event, int64_t value, const char* text) {
    if (event != XS_RECEIVED) g_log += std::to_string(event) + " " + std::to_string(value) + " " + text + "\n";
    if (event == XS_RECEIVED && --g_cut_at_block == 0 && g_peer) g_peer->kill();
    return 1;
}

class LrzszZmodemReceiveTest : public LrzszReceiveFixture {
protected:
    void SetUp() override { ASSERT_TRUE(on_path("sz")) << "sz (lrzsz) is missing"; }

    int16_t receive_from(const std::vector<std::string>& argv, int limit_s) {
        int16_t result = LrzszReceiveFixture::receive_from(argv, limit_s, [&] {
            g_peer = peer.get();
            return xfer_receive(ZMODEM, log_event, ".");
        });
        g_peer = nullptr;
        com_close();
        return result;
    }
};

const std::string DONE = "6 0 Transfer Successfully Completed\n";

// Every framing with sizes around the subpacket's and a larger one; then, plain, fifty files
// of those sizes and one 16 MiB file.
TEST_F(LrzszZmodemReceiveTest, BatchesInEveryFraming) {
    std::vector<size_t> fifty;
    for (size_t i = 0; i < 50; ++i) fifty.push_back(EDGES[i % EDGES.size()]);
    std::vector<size_t> edges = EDGES;
    edges.push_back(1 << 20);
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<size_t> sizes;
    };
    const Case cases[] = {{"plain", {}, edges},          {"-e", {"-e"}, edges},  {"-8", {"-8"}, edges},
                          {"-o", {"-o"}, edges},         {"-w", {"-w", "4096"}, edges},
                          {"fifty", {}, fifty},          {"sixteen MiB", {}, {16u << 20}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> names, contents;
        std::vector<int64_t> stamps;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            names.push_back("Z" + std::to_string(i) + ".DAT");
            stamps.push_back(FIRST_STAMP + static_cast<int64_t>(i) * 86'401);
            contents.push_back(offer(names.back(), c.sizes[i], stamps.back()));
        }
        std::filesystem::remove_all(inbox);
        std::filesystem::create_directory(inbox);
        std::vector<std::string> argv = {"sz", "-b"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), names.begin(), names.end());
        g_log.clear();
        EXPECT_EQ(receive_from(argv, 60), 1) << g_log;
        std::string expected_log;
        for (size_t i = 0; i < names.size(); ++i)
            expected_log += "2 " + std::to_string(c.sizes[i]) + " .\\" + names[i] + "\n" + DONE;
        EXPECT_EQ(g_log, expected_log);
        EXPECT_EQ(exit_status, 0) << read_file(outbox + "/peer.log");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(inbox), {}),
                  static_cast<std::ptrdiff_t>(names.size()))
            << "the files, nothing else";
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_TRUE(same_bytes(received(names[i]), contents[i]));
            EXPECT_EQ(mtime(names[i]), stamps[i] - stamps[i] % 2);
        }
    }
}

// The line cut in the middle of a file keeps what came under the partial name; sz -r
// offering the same file again is answered with that length, and the file is completed.
TEST_F(LrzszZmodemReceiveTest, ResumeAfterTheLineWasCut) {
    const size_t size = 4 << 20;
    std::string data = offer("R.BIN", size, FIRST_STAMP);
    g_log.clear();
    g_cut_at_block = 300;
    EXPECT_EQ(receive_from({"sz", "-b", "R.BIN"}, 60), 0) << g_log;
    g_cut_at_block = 0;
    EXPECT_EQ(g_log.substr(0, g_log.find('\n') + 1), "2 4194304 .\\R.BIN\n");
    EXPECT_NE(g_log.find("Loss of Carrier Detected!"), std::string::npos) << g_log;
    ASSERT_TRUE(std::filesystem::exists(inbox + "/R.BIN.part"));
    auto kept = static_cast<size_t>(std::filesystem::file_size(inbox + "/R.BIN.part"));
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, size);
    EXPECT_TRUE(same_bytes(received("R.BIN.part"), data.substr(0, kept)));

    g_log.clear();
    EXPECT_EQ(receive_from({"sz", "-b", "-r", "R.BIN"}, 60), 1) << g_log;
    EXPECT_EQ(g_log, "2 4194304 .\\R.BIN\n-2 " + std::to_string(kept) + " Resuming .\\R.BIN at " +
                         std::to_string(kept) + "\n" + DONE);
    EXPECT_TRUE(same_bytes(received("R.BIN"), data));
    EXPECT_EQ(mtime("R.BIN"), FIRST_STAMP - FIRST_STAMP % 2);
    EXPECT_FALSE(std::filesystem::exists(inbox + "/R.BIN.part"));
}

}  // namespace
