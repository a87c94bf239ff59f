// The first bytes of a small file, without the C++ streams: as much as is asked, no more,
// and nothing for a file that cannot be read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "host/file_head.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(FileHead, ReadsUpToWhatIsAskedAndTheFirstLine) {
    testing_support::ScratchDir scratch("file_head");
    const std::string path = scratch.path() + "/f";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string text = "first line\nsecond";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    struct Case {
        size_t max;
        const char* head;
        const char* line;
    };
    const Case cases[] = {
        {0, "", ""},
        {5, "first", "first"},
        {12, "first line\ns", "first line"},
        {4096, "first line\nsecond", "first line"},
    };
    for (const Case& c : cases) {
        std::string head = platform::read_file_head(path, c.max);
        EXPECT_EQ(head, c.head) << c.max;
        EXPECT_EQ(platform::first_line(head), c.line) << c.max;
    }
    EXPECT_EQ(platform::read_file_head(scratch.path() + "/none", 100), "");
    EXPECT_EQ(platform::read_file_head(scratch.path(), 100), "") << "a directory reads as nothing";
}

}  // namespace
