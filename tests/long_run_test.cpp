// Long runs keep memory flat: re-opening the port again and again, and a stream of text and
// escape sequences through the screen. Shortened here; bench/long_run_bench.cpp runs them full.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "serial/com.h"
#include "term/ansi.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/mixed_screen.h"
#include "tests/support/process_memory.h"

using namespace testing_support;

namespace {

using LongRun = MachineTest;

void no_reply(int16_t) {}

TEST_F(LongRun, ReopeningThePortKeepsMemoryFlat) {
    for (int i = 0; i < 200; ++i) {
        com_open(2, 4096);
        com_close();
    }
    long before = process_memory_kb("VmRSS");
    for (int i = 0; i < 10000; ++i) {
        com_open(2, 4096);
        line.deliver("x");
        settle();
        com_close();
    }
    EXPECT_EQ(dos.heap_blocks(), 0u);
    if (RESIDENT_MEMORY_MEANINGFUL) {
        EXPECT_LE(process_memory_kb("VmRSS") - before, 1024);
    }
}

TEST_F(LongRun, ScreenStreamKeepsMemoryFlat) {
    ansi_reply = no_reply;
    std::mt19937 random(7);
    std::string chunk = mixed_screen_text(random, 1 << 20);
    for (char c : chunk) ansi_putc(static_cast<unsigned char>(c));
    long before = process_memory_kb("VmRSS");
    for (int pass = 0; pass < 16; ++pass)
        for (char c : chunk) ansi_putc(static_cast<unsigned char>(c));
    if (RESIDENT_MEMORY_MEANINGFUL) {
        EXPECT_LE(process_memory_kb("VmRSS") - before, 1024);
    }
    EXPECT_GE(machine.console().where_x(), 1);
    EXPECT_LE(machine.console().where_y(), 25);
}

}  // namespace
