// A scratch directory for a test or a benchmark: $TMPDIR/morvex-WHAT-XXXXXX (/tmp when TMPDIR
// is unset or empty), made fresh and removed with everything in it when the object goes.
#pragma once

#include <string>

namespace testing_support {

// Makes the directory and gives its path; aborts when it cannot (nothing can run without it).
std::string make_scratch_dir(const std::string& what);

class ScratchDir {
public:
    explicit ScratchDir(const std::string& what) : path_(make_scratch_dir(what)) {}
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace testing_support
