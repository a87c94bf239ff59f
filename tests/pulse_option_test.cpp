// --pulse on the command line: the steps it gives, in order, and each mistake said.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/options.h"

using platform::LinePulse;
using Pin = platform::LinePulse::Pin;

namespace {

// Runs each command line through parse_options and compares either the parsed steps or the whole
// error text, so a change to a message's wording fails here too.
TEST(PulseOption, StepsInOrderOrTheReason) {
    // One step and sixteen more make 17, one over the limit of 16. The last case keeps a pointer
    // into this string, so it must outlive the cases and stay unchanged.
    std::string seventeen = "dtr:1";
    for (int i = 0; i < 16; ++i) seventeen += ",rts:1";
    struct Case {
        std::vector<const char*> args;
        // Empty when the parse must fail; error is compared only then.
        std::optional<std::vector<LinePulse>> pulses;
        std::string error;
    };
    // The accepted rows reach both ends of the range, 1 and 10000; 0 and 10001 fall just outside.
    // A trailing comma counts as an empty step.
    const Case cases[] = {
        {{"--pulse", "dtr:100,rts:50"}, std::vector<LinePulse>{{Pin::DTR, 100}, {Pin::RTS, 50}}, ""},
        {{"--pulse=rts:10000"}, std::vector<LinePulse>{{Pin::RTS, 10000}}, ""},
        {{"--pulse", "dtr:1", "--pulse", "rts:2"}, std::vector<LinePulse>{{Pin::RTS, 2}}, ""},  // the last one counts
        {{"--pulse"}, std::nullopt, "option --pulse needs a value"},
        {{"--pulse="}, std::nullopt, "--pulse '': no steps"},
        {{"--pulse", "dtr"}, std::nullopt, "--pulse 'dtr': step 'dtr': dtr:MS or rts:MS"},
        {{"--pulse", "cts:5"}, std::nullopt, "--pulse 'cts:5': step 'cts:5': dtr:MS or rts:MS"},
        {{"--pulse", "DTR:5"}, std::nullopt, "--pulse 'DTR:5': step 'DTR:5': dtr:MS or rts:MS"},
        {{"--pulse", "dtr:5,"}, std::nullopt, "--pulse 'dtr:5,': step '': dtr:MS or rts:MS"},
        {{"--pulse", "dtr:"}, std::nullopt, "--pulse 'dtr:': step 'dtr:': MS from 1 to 10000"},
        {{"--pulse", "dtr:0"}, std::nullopt, "--pulse 'dtr:0': step 'dtr:0': MS from 1 to 10000"},
        {{"--pulse", "rts:10001"}, std::nullopt, "--pulse 'rts:10001': step 'rts:10001': MS from 1 to 10000"},
        {{"--pulse", "rts:99999999"}, std::nullopt,
         "--pulse 'rts:99999999': step 'rts:99999999': MS from 1 to 10000"},
        {{"--pulse", "dtr:1x"}, std::nullopt, "--pulse 'dtr:1x': step 'dtr:1x': MS from 1 to 10000"},
        {{"--pulse", "dtr:-5"}, std::nullopt, "--pulse 'dtr:-5': step 'dtr:-5': MS from 1 to 10000"},
        {{"--pulse", seventeen.c_str()}, std::nullopt, "--pulse '" + seventeen + "': at most 16 steps"},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<platform::Options> options = platform::parse_options(c.args, error);
        SCOPED_TRACE(c.args.back());
        // Stops the test on a mismatch, so the expected steps are dereferenced below only when
        // they exist.
        ASSERT_EQ(options.has_value(), c.pulses.has_value()) << error;
        if (options)
            EXPECT_EQ(options->pulses, *c.pulses);
        else
            EXPECT_EQ(error, c.error + " (morvex --help lists the options)");
    }
}

}  // namespace
