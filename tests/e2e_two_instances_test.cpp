// Our own sender to our own receiver: two Morvex processes, the first making a pty and the
// second opening it as a device, each driven by keys in a tmux of its own. The files, and
// the batch protocols' times, survive unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <cctype>
#include <random>

#include "tests/support/e2e_tmux.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using e2e::Tmux;

constexpr auto START = 15s;
constexpr int64_t STAMP = 1'748'779'203;  // 2025-06-01 12:00:03, an odd second

class TwoInstances : public ::testing::Test {
protected:
    TwoInstances() {
        std::filesystem::create_directory(dir + "/a");
        std::filesystem::create_directory(dir + "/b");
    }
    void start_both() {
        std::string link = dir + "/link";
        ASSERT_TRUE(sender.start("cd '" + dir + "/a' && MORVEX_COM2='pty:" + link + "' '" MORVEX_BINARY "'"));
        ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(link); }, START));
        ASSERT_TRUE(receiver.start("cd '" + dir + "/b' && MORVEX_COM2='" + link + "' '" MORVEX_BINARY "'"));
        ASSERT_TRUE(receiver.screen_has("Already connected", START)) << receiver.screen();
        ASSERT_TRUE(sender.screen_has("Initializing Modem.....", START)) << sender.screen();
    }
    std::string offer(const std::string& name, size_t size) {
        std::mt19937 random(static_cast<unsigned>(size));
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(random());
        std::string path = dir + "/a/" + name;
        std::ofstream(path, std::ios::binary) << data;
        utimbuf times{static_cast<time_t>(STAMP), static_cast<time_t>(STAMP)};
        ::utime(path.c_str(), &times);
        return data;
    }
    // The menus take a key each; the sender goes first, so no request of the receiver's is
    // taken by the sender's terminal before its transfer starts.
    void transfer(char key, const std::string& name) {
        sender.send_keys({"PageUp"});
        ASSERT_TRUE(sender.screen_has("Please make a selection:", START));
        sender.send_text(std::string(1, key));
        ASSERT_TRUE(sender.screen_has("Please enter the filename:", START));
        sender.send_text(name);
        sender.send_keys({"Enter"});
        receiver.send_keys({"PageDown"});
        ASSERT_TRUE(receiver.screen_has("Please make a selection:", START));
        receiver.send_text(std::string(1, key));
        if (key == 'x' || key == 'k') {
            ASSERT_TRUE(receiver.screen_has("Please enter the filename:", START));
            receiver.send_text(name);
            receiver.send_keys({"Enter"});
        }
        std::string upper = name;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        ASSERT_TRUE(completed_after(receiver, upper, 60s)) << receiver.screen();
        ASSERT_TRUE(completed_after(sender, "Sending: " + upper, START)) << sender.screen();
    }
    // The success message below the line that names this file: earlier transfers' messages
    // are still on the screen.
    static bool completed_after(const Tmux& tmux, const std::string& marker, std::chrono::milliseconds within) {
        return e2e::wait_until(
            [&] {
                std::string screen = tmux.screen();
                size_t at = screen.rfind(marker);
                return at != std::string::npos &&
                       screen.find("Transfer Successfully Completed", at) != std::string::npos;
            },
            within);
    }
    int64_t mtime(const std::string& path) const {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
    }

    testing_support::ScratchDir scratch{"two"};
    const std::string dir = scratch.path();
    Tmux sender, receiver;
};

TEST_F(TwoInstances, EveryProtocolCarriesTheFileAcross) {
    start_both();
    struct Case {
        char key;
        const char* name;
        size_t size;
        bool batch;
    };
    for (const Case& c : {Case{'g', "STREAM.BIN", 1'000'000, true}, Case{'y', "BATCH.BIN", 200'001, true},
                          Case{'k', "ONEK.BIN", 70'000, false}, Case{'x', "PLAIN.BIN", 10'000, false}}) {
        SCOPED_TRACE(c.name);
        std::string data = offer(c.name, c.size);
        transfer(c.key, c.name);
        std::string got = e2e::read_text(dir + "/b/" + c.name);
        if (c.batch) {
            EXPECT_TRUE(got == data) << got.size() << " bytes";
            EXPECT_EQ(mtime(dir + "/b/" + c.name), STAMP - 1) << "to the DOS stamp's two seconds";
        } else {
            // XMODEM carries whole blocks: the file and its padding.
            ASSERT_GE(got.size(), data.size());
            EXPECT_TRUE(got.compare(0, data.size(), data) == 0);
            EXPECT_EQ(got.find_first_not_of('\x1a', data.size()), std::string::npos);
            EXPECT_LT(got.size() - data.size(), 1024u);
        }
    }
}

// ZMODEM started from one side only: the receiving terminal sees the sender's start and
// downloads at once; the sending terminal sees the receiver's and asks for the file to send.
TEST_F(TwoInstances, ZmodemStartsTheOtherEndItself) {
    start_both();
    std::string up = offer("ZUP.BIN", 300'000);
    sender.send_keys({"PageUp"});
    ASSERT_TRUE(sender.screen_has("Please make a selection:", START));
    sender.send_text("z");
    ASSERT_TRUE(sender.screen_has("Please enter the filename:", START));
    sender.send_text("ZUP.BIN");
    sender.send_keys({"Enter"});
    ASSERT_TRUE(completed_after(receiver, "Zmodem download", 60s)) << receiver.screen();
    ASSERT_TRUE(completed_after(sender, "Sending: ZUP.BIN", START)) << sender.screen();
    EXPECT_TRUE(e2e::read_text(dir + "/b/ZUP.BIN") == up);
    EXPECT_EQ(mtime(dir + "/b/ZUP.BIN"), STAMP - 1);

    std::string asked = offer("ZASKED.BIN", 50'000);
    receiver.send_keys({"PageDown"});
    ASSERT_TRUE(receiver.screen_has("Please make a selection:", START));
    receiver.send_text("z");
    ASSERT_TRUE(sender.screen_has("Zmodem upload", START)) << sender.screen();
    ASSERT_TRUE(e2e::wait_until([&] { return sender.screen().rfind("Please enter the filename:") >
                                             sender.screen().rfind("Zmodem upload"); }, START));
    sender.send_text("ZASKED.BIN");
    sender.send_keys({"Enter"});
    ASSERT_TRUE(completed_after(sender, "Sending: ZASKED.BIN", 60s)) << sender.screen();
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::read_text(dir + "/b/ZASKED.BIN") == asked; }, START));
}

}  // namespace
