// A scratch directory for a fuzz target: made once per process under $TMPDIR (or /tmp),
// emptied by the target between runs, removed when the process ends normally, and left
// behind for a look when a run crashes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace fuzz_support {

inline std::vector<std::string>& scratch_dirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

inline std::string make_scratch_dir() {
    std::string made = testing_support::make_scratch_dir("fuzz");
    if (scratch_dirs().empty())
        std::atexit([] {
            std::error_code ignored;
            for (const std::string& dir : scratch_dirs()) std::filesystem::remove_all(dir, ignored);
        });
    scratch_dirs().push_back(made);
    return made;
}

// Removes everything in dir but the names keep says to keep.
template <typename Keep>
void empty_dir(const std::string& dir, Keep keep) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (!keep(entry.path().filename().string())) std::filesystem::remove_all(entry.path());
}

// Descriptors open on files under dir: none once a run is over, or it left one open. (Not
// "the lowest free descriptor": libFuzzer's own threads open and close files meanwhile.)
inline int descriptors_under(const std::string& dir) {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.compare(0, dir.size(), dir) == 0) ++count;
    }
    return count;
}

}  // namespace fuzz_support
