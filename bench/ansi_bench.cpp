// Bytes a second through ansi_putc into the console model: typical BBS output, text with
// colour changes, cursor moves and line erases, as the main loop hands it over.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "bench/bench.h"
#include "pc/clock.h"
#include "main/program_machine.h"
#include "term/ansi.h"

namespace {

// A line that is wired but quiet, as COM2 is while a screen is drawn.
class QuietLine : public platform::SerialLine {
public:
    int receive(uint64_t) override { return -1; }
    void send(uint8_t, uint64_t) override {}
    platform::ModemStatus status(uint64_t) override { return {true, true, false, true}; }
};

// One screen of a BBS menu: a cleared screen, a coloured frame, positioned entries and
// a status line.
std::string bbs_screen(unsigned seed) {
    static const char* const COLOURS[] = {"\x1b[0;1;33;44m", "\x1b[0;36m", "\x1b[1;37m", "\x1b[0;32;40m",
                                          "\x1b[35m",        "\x1b[0m",    "\x1b[1;31m", "\x1b[0;34;47m"};
    std::string s = "\x1b[2J\x1b[H";
    char line[160];
    for (int row = 1; row <= 22; ++row) {
        unsigned c = (seed + static_cast<unsigned>(row)) % 8;
        std::snprintf(line, sizeof line, "\x1b[%d;%dH%s[%c]%s %-28s%s%6u bytes  %s\x1b[K\r\n", row,
                      1 + (row * 3) % 12, COLOURS[c], 'A' + row, COLOURS[(c + 3) % 8],
                      "Files for the discerning user", COLOURS[(c + 5) % 8], seed * 977 + static_cast<unsigned>(row),
                      "The quick brown fox jumps over");
        s += line;
    }
    s += "\x1b[s\x1b[24;1H\x1b[0;30;47m Time left: 42 min \x1b[0m\x1b[u\x1b[3A\x1b[12C>";
    return s;
}

void ansi_putc_path() {
    platform::VirtualClock clock;
    platform::ProgramMachine program(clock, platform::VIRTUAL_SCHEDULE);
    QuietLine line;
    program.machine().wire_com(2, line);

    std::string text;
    for (unsigned seed = 0; text.size() < (4u << 20); ++seed) text += bbs_screen(seed);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());

    // The best round is the path's own speed; the median shows what a busy host leaves of it.
    constexpr int ROUNDS = 9;
    std::array<double, ROUNDS> rate{};
    for (double& r : rate) {
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < text.size(); ++i) ansi_putc(bytes[i]);
        r = static_cast<double>(text.size()) / bench::seconds_since(start) / 1e6;
    }
    std::sort(rate.begin(), rate.end());
    std::printf("ansi_putc into the console: best %.1f MB/s, median %.1f MB/s (%d rounds of %.1f MB, goal 50 MB/s, "
                "best %.2fx the goal)\n",
                rate.back(), rate[ROUNDS / 2], ROUNDS, static_cast<double>(text.size()) / 1e6, rate.back() / 50);
    if (ansi_state != 0) std::printf("(ended inside a sequence)\n");
}

bench::Register reg("ansi_putc", ansi_putc_path);

}  // namespace
