// The session log: every byte the far end sends, raw and appended; a file that cannot be
// opened is refused; a write that fails stops the log once and leaves the line working.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/session_log.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_line.h"

using platform::SessionLog;
using testing_support::TestLine;

namespace {

class SessionLogTest : public ::testing::Test {
protected:
    // The log takes ownership of the TestLine, and far is only a borrowed pointer to it, valid as
    // long as the returned log lives.
    std::unique_ptr<SessionLog> log_to(const std::string& path) {
        auto inner = std::make_unique<TestLine>();
        far = inner.get();
        std::string error;
        int fd = SessionLog::open_file(path, error);
        EXPECT_GE(fd, 0) << error;
        return std::make_unique<SessionLog>(std::move(inner), fd, path);
    }
    // Stops early when receive returns a negative value, so a missing byte gives a short string
    // and not an endless wait.
    std::string received(SessionLog& log, size_t count) {
        std::string bytes;
        for (size_t i = 0; i < count; ++i) {
            int byte = log.receive(0);
            if (byte < 0) break;
            bytes.push_back(static_cast<char>(byte));
        }
        return bytes;
    }
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Must stay above dir, which is initialised from it: members are built in the order they are
    // declared.
    testing_support::ScratchDir scratch{"log"};
    const std::string dir = scratch.path();
    TestLine* far = nullptr;
};

TEST_F(SessionLogTest, AppendsEveryReceivedByteRaw) {
    std::string path = dir + "/session.log";
    // The temporary stream closes at the end of this statement, so the old text is in the file
    // before the log opens it.
    std::ofstream(path, std::ios::binary) << "earlier\n";
    auto log = log_to(path);
    std::string all;
    // Three full batches and 7 bytes more, so the tail reaches the file only through flush().
    for (int i = 0; i < 3 * static_cast<int>(SessionLog::BATCH) + 7; ++i) all.push_back(static_cast<char>(i * 7));
    far->deliver(all);
    EXPECT_EQ(received(*log, all.size()), all);
    log->send('x', 0);  // what the program sends is not the far end's
    EXPECT_EQ(far->sent_text(), "x");
    log->flush();
    EXPECT_EQ(contents(path), "earlier\n" + all);
    // The length is given because the text starts with a zero byte, which would otherwise end it
    // at once.
    far->deliver(std::string("\0\xff\r\n", 4));
    EXPECT_EQ(received(*log, 4).size(), 4u);
    // No flush() comes first: finish() itself must write the four bytes still waiting.
    log->finish();
    EXPECT_EQ(contents(path), "earlier\n" + all + std::string("\0\xff\r\n", 4));
    EXPECT_EQ(log->failure(), "");
}

TEST_F(SessionLogTest, AFileThatCannotBeOpenedIsRefused) {
    std::string error;
    EXPECT_LT(SessionLog::open_file(dir + "/no/such/dir/session.log", error), 0);
    EXPECT_EQ(error, "log " + dir + "/no/such/dir/session.log: No such file or directory");
}

TEST_F(SessionLogTest, AFailedWriteStopsTheLogOnceAndTheLineGoesOn) {
    // On Linux this device opens normally and refuses every write for want of space, so the
    // failure comes at the first batch and not at the opening.
    auto log = log_to("/dev/full");
    far->deliver(std::string(SessionLog::BATCH + 10, 'a'));
    EXPECT_EQ(received(*log, SessionLog::BATCH), std::string(SessionLog::BATCH, 'a'));
    std::string failure = log->failure();
    EXPECT_EQ(failure, "log /dev/full: No space left on device; logging stopped");
    EXPECT_EQ(received(*log, 10), std::string(10, 'a')) << "the line still works";
    // Both calls come after the log has stopped, and neither may replace the first message.
    log->flush();
    log->finish();
    EXPECT_EQ(log->failure(), failure) << "told once, as it first happened";
}

}  // namespace
