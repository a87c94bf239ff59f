// The receiver in process, without the program around it: 16 MiB from lrzsz's `sb -k` over
// a pty, through the emulated UART, the driver and the receiver. YMODEM-G alone is quick;
// YMODEM, with lrzsz's own `sb -k` to `rb` over a socat pty pair as the figure to beat, is
// a long run. Each time runs until the file is whole on disk.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/commands.h"
#include "bench/bench.h"
#include "bench/rig.h"
#include "host/host_clock.h"
#include "host/pty_line.h"
#include "main/program_machine.h"
#include "serial/com.h"
#include "tests/support/pty_peer.h"
#include "tests/support/test_data.h"
#include "xfer/xfer.h"

namespace {

constexpr size_t FILE_SIZE = 16u << 20;
constexpr int RUNS = 3;
const std::string NAME = "BENCH.DAT";

using bench::Clock;

struct Source {
    bench::Scratch scratch;
    std::string content = testing_support::pattern(FILE_SIZE, 12345);
    std::string path = scratch.path() + "/" + NAME;
    Source() { bench::write_file(path, content); }
};

Clock::time_point g_file_done;
// The application's display, timed: a file is whole once the receiver reports it complete.
int16_t timed_status(int16_t event, int64_t value, const char* text) {
    if (event == XS_MESSAGE) g_file_done = Clock::now();
    return xfer_status(event, value, text);
}

// Our receiver, in an emulated PC on the wall clock, against `sb -k` on a pty.
std::optional<double> ours(int16_t protocol, const Source& source, int run) {
    std::string inbox = source.scratch.fresh_dir("in" + std::to_string(run));
    platform::HostClock clock;
    platform::ProgramMachine program(clock, platform::HOST_SCHEDULE);
    program.dos().set_files_root(inbox);
    testing_support::PtyPeer peer({"sb", "-k", source.path}, inbox);
    platform::PtyLine line(::dup(peer.master_fd()));
    program.machine().wire_com(2, line);
    com_open(2, 4096);
    com_set_port(115200, 8, 0, 1);
    com_set_cts_flow(1);
    com_set_xon_flow(1);
    com_set_rts_flow(1);
    com_set_xoff_flow(1);

    Clock::time_point start = Clock::now();
    g_file_done = {};
    int16_t result = xfer_receive(protocol, timed_status, ".");
    com_close();
    bool whole = g_file_done != Clock::time_point{} &&
                 bench::wait_whole(inbox + "/" + NAME, source.content, start, std::chrono::seconds(1));
    if (!whole) {
        std::printf("  (%s: the file did not arrive whole, result %d)\n", protocol == YMODEM ? "YMODEM" : "YMODEM-G",
                    result);
        return std::nullopt;
    }
    return std::chrono::duration<double>(g_file_done - start).count();
}

// lrzsz to lrzsz over a socat pty pair, timed until rb's file has all its bytes.
std::optional<double> theirs(const Source& source, int run) {
    std::string box = source.scratch.fresh_dir("lrzsz" + std::to_string(run));
    bench::SocatPair pair(box);
    Clock::time_point start = Clock::now();
    bench::Process receiver({"rb", "-b"}, pair.b, box);
    bench::Process sender({"sb", "-b", "-k", source.path}, pair.a, box);
    std::optional<double> seconds = bench::wait_whole(box + "/" + NAME, source.content, start, std::chrono::seconds(120));
    if (!seconds) std::printf("  (lrzsz: the file did not arrive whole)\n");
    return seconds;
}

std::string rate(std::optional<double> seconds) {
    return bench::format(seconds ? std::optional<double>(FILE_SIZE / bench::MIB / *seconds) : std::nullopt, 1);
}

bool peers_there() {
    for (const char* program : {"sb", "rb", "socat"})
        if (!testing_support::on_path(program)) {
            std::printf("%s is missing: install lrzsz and socat\n", program);
            return false;
        }
    return true;
}

void stream_from_sb() {
    if (!peers_there()) return;
    Source source;
    std::vector<std::optional<double>> stream;
    for (int run = 0; run < RUNS; ++run) stream.push_back(ours(YMODEM_G, source, run));
    std::optional<double> g = bench::median(stream);
    std::printf("16 MiB YMODEM-G from sb -k, in process, median of %d runs: %s s, %s MiB/s\n", RUNS,
                bench::format(g, 2).c_str(), rate(g).c_str());
}

void ymodem_from_sb() {
    if (!peers_there()) return;
    Source source;
    std::vector<std::optional<double>> ymodem, lrzsz;
    for (int run = 0; run < RUNS; ++run) {
        ymodem.push_back(ours(YMODEM, source, run));
        lrzsz.push_back(theirs(source, run));
    }
    std::optional<double> y = bench::median(ymodem), l = bench::median(lrzsz);
    std::printf("16 MiB from sb -k, median of %d runs:\n", RUNS);
    std::printf("  ours, YMODEM:     %s s  %s MiB/s\n", bench::format(y, 2).c_str(), rate(y).c_str());
    std::printf("  lrzsz sb -k | rb: %s s  %s MiB/s\n", bench::format(l, 2).c_str(), rate(l).c_str());
    std::printf("  YMODEM time ratio ours/lrzsz: %s (goal 0.5 or less)\n", bench::times(y, l).c_str());
}

const bench::Register stream("xfer_receive_ymodem_g", 4, false, stream_from_sb);
const bench::Register ymodem("xfer_receive", 103, true, ymodem_from_sb);

}  // namespace
