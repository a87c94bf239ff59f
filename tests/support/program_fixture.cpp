/*
 * Runs the program's entry point on the fixture's machine and picks its sent bytes from the
 * scripted line's record by time.
 */
#include "tests/support/program_fixture.h"

#include "app/commands.h"

namespace testing_support {

Outcome ProgramTest::run_program() {
    return run([] { morvex_main(); });
}

std::vector<Timed> ProgramTest::sent_from(uint64_t at_us) const {
    std::vector<Timed> bytes;
    for (const TestLine::Sent& s : line.sent)
        if (s.at_us >= at_us) bytes.emplace_back(s.at_us, s.byte);
    return bytes;
}

}  // namespace testing_support
