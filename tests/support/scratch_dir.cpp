#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace testing_support {

std::string make_scratch_dir(const std::string& what) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/morvex-" + what + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// A program the test ran can still be going, and adding or taking away its files (its pty
// link as it exits): a removal that fails is tried again for a moment.
ScratchDir::~ScratchDir() {
    for (int tries = 0; tries < 50; ++tries) {
        std::error_code failed;
        std::filesystem::remove_all(path_, failed);
        if (!failed) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace testing_support
