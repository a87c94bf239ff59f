// What the far ends are told of the user's terminal as the emulation goes on and off and the
// window changes size.
#include "main/far_terminal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Carries no traffic: receive has nothing to give and sent bytes are dropped, so only
// tell_terminal leaves a trace.
class ToldLine : public platform::SerialLine {
public:
    explicit ToldLine(std::vector<std::string>& told) : told_(told) {}
    int receive(uint64_t) override { return -1; }
    void send(uint8_t, uint64_t) override {}
    platform::ModemStatus status(uint64_t) override { return {}; }
    void tell_terminal(const char* type, int rows, int cols) override {
        // Columns come first in the text, the reverse of the parameters.
        told_.push_back(std::string(type) + " " + std::to_string(cols) + "x" + std::to_string(rows));
    }

private:
    // The test's own vector, which must outlive the line.
    std::vector<std::string>& told_;
};

TEST(FarTerminalTest, ToldOnceTheUserLeavesTheConsoleAndAtEachChange) {
    std::vector<std::string> told;
    std::vector<std::unique_ptr<platform::SerialLine>> lines;
    lines.push_back(std::make_unique<ToldLine>(told));
    // tell must pass over a null entry.
    lines.push_back(nullptr);  // an unwired port
    platform::FarTerminal far(lines);
    struct Step {
        bool xterm;
        int rows, cols;
    };
    // Steps 1, 2, 4 and 7 add no entry: console before any xterm, an unchanged repeat, and a
    // resize while back on the console, which stays ANSI 80x25 whatever the window's size.
    for (Step s : {Step{false, 24, 80}, Step{false, 50, 132}, Step{true, 24, 80}, Step{true, 24, 80},
                   Step{true, 43, 132}, Step{false, 43, 132}, Step{false, 60, 200}, Step{true, 60, 200}})
        far.tell(s.xterm, s.rows, s.cols);
    EXPECT_EQ(told, (std::vector<std::string>{"XTERM 80x24", "XTERM 132x43", "ANSI 80x25", "XTERM 200x60"}));
}

}  // namespace
