// The layer check that CI and the build run: the tree as it stands passes, and a source that
// includes across a layer the wrong way fails it, named with its line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/e2e_tmux.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// The check's findings go to standard error; the runner reads standard output.
e2e::Result check(const std::string& root) {
    return e2e::run({"sh", "-c", std::string(MORVEX_SOURCE_DIR) + "/scripts/check-layers.sh '" + root + "' 2>&1"});
}

TEST(Layers, TheSourceTreeKeepsItsLayers) {
    e2e::Result result = check(MORVEX_SOURCE_DIR);
    EXPECT_EQ(result.status, 0) << result.out;
}

TEST(Layers, AWrongIncludeFailsTheCheck) {
    struct Case {
        const char* file;
        const char* include;
    };
    const Case cases[] = {
        {"xfer/x.cpp", "#include \"host/fd_line.h\""},      // design code reaching the host
        {"term/x.cpp", "#include \"pc/machine.h\""},        // design code reaching the machine
        {"app/x.cpp", "#include <unistd.h>"},               // design code doing host I/O
        {"pc/x.h", "#include \"host/curses_screen.h\""},    // the machine reaching up
        {"pc/x.cpp", "#include <thread>"},                  // threads in the machine
        {"host/x.cpp", "#include \"modem/telnet.h\""},      // host reaching the modem
        {"modem/x.cpp", "#include \"pc/machine.h\""},       // the modem in the machine's insides
        {"serial/x.cpp", "  #  include \"main/wiring.h\""}, // spacing does not hide it
        {"host/x.cpp", "#include <sstream>"},               // the streams, in any layer
        {"main/x.cpp", "#include <fstream>"},
    };
    for (const Case& c : cases) {
        testing_support::ScratchDir scratch("layers");
        fs::path root = scratch.path();
        fs::create_directories((root / c.file).parent_path());
        std::ofstream(root / c.file) << "// a source\n#include <cstdio>\n" << c.include << "\n";
        e2e::Result result = check(root.string());
        EXPECT_NE(result.status, 0) << c.file << ": " << c.include;
        EXPECT_NE(result.out.find(std::string(c.file) + ":3:"), std::string::npos) << result.out;
    }
}

}  // namespace
