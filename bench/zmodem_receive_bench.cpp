// The ZMODEM receiver in process: 16 MiB from lrzsz's `sz` over a pty, through the emulated
// UART, the driver and the receiver, beside `sz` to `rz` over a socat pty pair: the time
// until the file is whole, and the receiver's CPU time.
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

// 16u << 20 is 16,777,216 bytes, the 16 MiB that the printed lines and the table rows name in
// words, so a change here must be made there too.
constexpr size_t FILE_SIZE = 16u << 20;
constexpr int RUNS = 3;
const std::string NAME = "ZBENCH.DAT";

using bench::Clock;

// The members are built in the order they stand: path needs scratch, and the constructor's body
// then writes content to path. One Source serves all the runs, and content stays in memory to be
// compared with what arrives.
struct Source {
    bench::Scratch scratch;
    std::string content = testing_support::pattern(FILE_SIZE, 54321);
    std::string path = scratch.path() + "/" + NAME;
    Source() { bench::write_file(path, content); }
};

// An empty value means that the run gave no figure, which keeps a failed transfer from counting as
// zero seconds.
struct Figures {
    std::optional<double> seconds, cpu;
};

// The status callback is a plain function with no argument for the caller's own data, so the time
// it notes goes through this global.
Clock::time_point g_file_done;
// Stamps the clock at XS_MESSAGE, then hands the event on to xfer_status and returns its answer. A
// later message overwrites the stamp, so the last one counts.
int16_t timed_status(int16_t event, int64_t value, const char* text) {
    if (event == XS_MESSAGE) g_file_done = Clock::now();
    return xfer_status(event, value, text);
}

Figures ours(const Source& source, int run) {
    std::string inbox = source.scratch.fresh_dir("in" + std::to_string(run));
    platform::HostClock clock;
    platform::ProgramMachine program(clock, platform::HOST_SCHEDULE);
    program.dos().set_files_root(inbox);
    testing_support::PtyPeer peer({"sz", "-b", source.path}, inbox);
    // The line gets a duplicate descriptor, leaving the peer's own in place.
    platform::PtyLine line(::dup(peer.master_fd()));
    program.machine().wire_com(2, line);
    com_open(2, 4096);
    com_set_port(115200, 8, 0, 1);
    com_set_cts_flow(1);
    com_set_rts_flow(1);

    bench::ThreadCpuWatch cpu;
    Clock::time_point start = Clock::now();
    // Clears the stamp of the run before, which would otherwise pass for this run's if no message
    // came.
    g_file_done = {};
    int16_t result = xfer_receive(ZMODEM, timed_status, ".");
    std::optional<double> spent = cpu.spent();
    com_close();
    // A zero stamp means no message came, and the content check is then skipped.
    bool whole = g_file_done != Clock::time_point{} &&
                 bench::wait_whole(inbox + "/" + NAME, source.content, start, std::chrono::seconds(1));
    if (!whole) {
        std::printf("  (ZMODEM: the file did not arrive whole, result %d)\n", result);
        return {};
    }
    // The time ends at the stamp, so neither the comparison of the content nor what xfer_receive
    // does after its last message is in it.
    return {std::chrono::duration<double>(g_file_done - start).count(), spent};
}

Figures theirs(const Source& source, int run) {
    std::string box = source.scratch.fresh_dir("lrzsz" + std::to_string(run));
    bench::SocatPair pair(box);
    Clock::time_point start = Clock::now();
    // The receiver starts before the sender, and only its pid is watched: the sender's CPU time
    // stays out of the figure.
    bench::Process receiver({"rz", "-b"}, pair.b, box);
    bench::CpuWatch cpu{receiver.pid()};
    bench::Process sender({"sz", "-b", source.path}, pair.a, box);
    std::optional<double> seconds = bench::wait_whole(box + "/" + NAME, source.content, start, std::chrono::seconds(120));
    if (!seconds) std::printf("  (lrzsz: the file did not arrive whole)\n");
    receiver.wait_exit(std::chrono::seconds(2));
    return {seconds, cpu.spent()};
}

// Without a time there is no rate; 2 seconds for the 16 MiB give 8 MiB/s.
std::string rate(std::optional<double> seconds) {
    return bench::format(seconds ? std::optional<double>(FILE_SIZE / bench::MIB / *seconds) : std::nullopt, 1);
}

void zmodem_from_sz() {
    // With one program missing the benchmark ends here, before the source file is written or a row
    // added.
    for (const char* program : {"sz", "rz", "socat"})
        if (!testing_support::on_path(program)) {
            std::printf("%s is missing: install lrzsz and socat\n", program);
            return;
        }
    Source source;
    std::vector<std::optional<double>> our_time, our_cpu, their_time, their_cpu;
    for (int run = 0; run < RUNS; ++run) {
        // The two sides take turns within a run, so a slow spell of the machine is likelier to
        // touch both than to fall on one.
        Figures o = ours(source, run), t = theirs(source, run);
        our_time.push_back(o.seconds);
        our_cpu.push_back(o.cpu);
        their_time.push_back(t.seconds);
        their_cpu.push_back(t.cpu);
    }
    std::optional<double> ot = bench::median(our_time), tt = bench::median(their_time);
    std::optional<double> oc = bench::median(our_cpu), tc = bench::median(their_cpu);
    std::printf("16 MiB ZMODEM from sz, median of %d runs:\n", RUNS);
    std::printf("  ours, in process: %s s  %s MiB/s  CPU %s s\n", bench::format(ot, 2).c_str(), rate(ot).c_str(),
                bench::format(oc, 2).c_str());
    std::printf("  lrzsz sz to rz:   %s s  %s MiB/s  CPU %s s (rz)\n", bench::format(tt, 2).c_str(), rate(tt).c_str(),
                bench::format(tc, 2).c_str());
    // Both ratios put our figure over theirs: 3 s against 4 s is 0.75, within the time goal.
    std::printf("  time ratio ours/lrzsz: %s (goal 1.0 or less), CPU ratio: %s (goal 2.0 or less)\n",
                bench::times(ot, tt).c_str(), bench::times(oc, tc).c_str());
    bench::add_row({"ZMODEM receive, MiB/s", rate(ot), "sz to rz", rate(tt), bench::times(ot, tt, "its time")});
    bench::add_row({"CPU s, ZMODEM receive of 16 MiB", bench::format(oc, 3), "rz", bench::format(tc, 3),
                    bench::times(oc, tc)});
}

// Registers the benchmark while static objects are set up; nothing in this file calls
// zmodem_from_sz directly.
const bench::Register zmodem("xfer_receive_zmodem", 5, false, zmodem_from_sz);

}  // namespace
