// Long runs at full size: the port opened and closed 10,000 times, and 1 GiB of text and
// escape sequences through the screen. Memory must stay flat: the peak resident memory of
// each run against its start, the goal being within 1 MB.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench.h"
#include "pc/clock.h"
#include "main/program_machine.h"
#include "serial/com.h"
#include "term/ansi.h"
#include "tests/support/mixed_screen.h"
#include "tests/support/process_memory.h"
#include "tests/support/test_line.h"

namespace {

using testing_support::process_memory_kb;

constexpr int REOPENS = 10'000;
constexpr size_t SCREEN_BYTES = size_t{1} << 30;
constexpr size_t CHUNK_BYTES = size_t{1} << 20;
constexpr long GOAL_KB = 1024;

// From here on VmHWM counts the peak of this run alone.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void report(const char* what, long start_kb, double seconds, const std::string& rate) {
    long peak_kb = process_memory_kb("VmHWM"), end_kb = process_memory_kb("VmRSS");
    long grew = peak_kb - start_kb;
    std::printf("%-34s %8.2f s  %s  start %ld kB, peak %ld kB (+%ld kB), end %ld kB: %s\n", what, seconds,
                rate.c_str(), start_kb, peak_kb, grew, end_kb, grew <= GOAL_KB ? "within 1 MB" : "OVER 1 MB");
}

void no_reply(int16_t) {}

void reopen_the_port() {
    platform::VirtualClock clock;
    platform::ProgramMachine program(clock, platform::VIRTUAL_SCHEDULE);
    testing_support::TestLine line;
    program.machine().wire_com(2, line);
    for (int i = 0; i < 100; ++i) {  // whatever the first opens allocate once
        com_open(2, 4096);
        com_close();
    }
    reset_peak();
    long start_kb = process_memory_kb("VmRSS");
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < REOPENS; ++i) {
        com_open(2, 4096);
        line.deliver("x");
        while (com_getc() < 0) com_carrier();
        com_close();
    }
    char rate[64];
    std::snprintf(rate, sizeof rate, "%6.0f opens/s", REOPENS / bench::seconds_since(started));
    report("10,000 re-opens of COM2", start_kb, bench::seconds_since(started), rate);
}

void gigabyte_to_the_screen() {
    platform::VirtualClock clock;
    platform::ProgramMachine program(clock, platform::VIRTUAL_SCHEDULE);
    ansi_reply = no_reply;
    std::mt19937 random(7);
    std::string chunk = testing_support::mixed_screen_text(random, CHUNK_BYTES);
    for (char c : chunk) ansi_putc(static_cast<unsigned char>(c));
    reset_peak();
    long start_kb = process_memory_kb("VmRSS");
    auto started = std::chrono::steady_clock::now();
    for (size_t done = 0; done < SCREEN_BYTES; done += chunk.size())
        for (char c : chunk) ansi_putc(static_cast<unsigned char>(c));
    double seconds = bench::seconds_since(started);
    char rate[64];
    std::snprintf(rate, sizeof rate, "%6.1f MB/s", static_cast<double>(SCREEN_BYTES) / 1e6 / seconds);
    report("1 GiB of text and escapes, screen", start_kb, seconds, rate);
}

const bench::Register reopen_bench("long_run", [] {
    reopen_the_port();
    gigabyte_to_the_screen();
});

}  // namespace
