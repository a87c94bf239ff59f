// The sender in process, without the program around it: xfer_send on an emulated PC whose
// COM2 is a host descriptor. 16 MiB with YMODEM to lrzsz rb beside lrzsz sb -k to rb (until
// the file is whole on disk), and with YMODEM-G to the minimal streaming receiver beside
// sb -k to the same receiver.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "bench/bench.h"
#include "bench/rig.h"
#include "bench/stream_receiver.h"
#include "host/host_clock.h"
#include "host/pty_line.h"
#include "main/program_machine.h"
#include "serial/com.h"
#include "tests/support/test_data.h"
#include "xfer/xfer.h"

namespace {

using namespace std::chrono_literals;
using bench::Clock;

constexpr size_t FILE_SIZE = 16u << 20;
constexpr int RUNS = 3;
constexpr auto GIVE_UP = 90s;
const std::string NAME = "BENCH.BIN";

struct Source {
    bench::Scratch scratch;
    std::string content = testing_support::pattern(FILE_SIZE, 12345);
    Source() { bench::write_file(scratch.path() + "/" + NAME, content); }
};

// xfer_send on an emulated PC whose COM2 is the host descriptor fd (taken over), reporting
// through the program's own progress display. The watcher reports when the far end's file
// is whole.
std::optional<double> morvex_send(int16_t protocol, int fd, const Source& source,
                                  const std::function<std::optional<double>(Clock::time_point)>& watch) {
    platform::HostClock clock;
    platform::ProgramMachine program(clock, platform::HOST_SCHEDULE);
    program.dos().set_files_root(source.scratch.path());
    platform::PtyLine line(fd);
    program.machine().wire_com(2, line);
    com_open(2, RX_RING_SIZE);
    com_set_port(115200, 8, 0, 1);
    std::optional<double> result;
    Clock::time_point start = Clock::now();
    std::thread watcher([&] { result = watch(start); });
    const char* list[] = {NAME.c_str(), nullptr};
    xfer_send(protocol, xfer_status, list);
    watcher.join();
    com_close();
    return result;
}

// rb keeps the upper-case name only with -u: a header without a file mode looks to it like
// one from DOS, whose names it would turn to lower case.
const std::vector<std::string> RB = {"rb", "-u"};

// COM2 on a pty whose slave rb has.
std::optional<double> morvex_to_rb(const Source& source, int run) {
    std::string out = source.scratch.fresh_dir("direct" + std::to_string(run));
    bench::Pty pty;
    bench::Process rb(RB, pty.slave(), out);
    if (!pty.wait_opened(5s)) return std::nullopt;
    return morvex_send(YMODEM, ::dup(pty.master()), source, [&](Clock::time_point start) {
        return bench::wait_whole(out + "/" + NAME, source.content, start, GIVE_UP);
    });
}

// COM2 on one end of a socat pair, rb on the other: the same road as lrzsz's below.
std::optional<double> morvex_via_socat(const Source& source, int run) {
    std::string out = source.scratch.fresh_dir("socat" + std::to_string(run));
    bench::SocatPair pair(out);
    bench::Tty line(pair.a);
    bench::Process rb(RB, pair.b, out);
    return morvex_send(YMODEM, ::dup(line.fd()), source, [&](Clock::time_point start) {
        return bench::wait_whole(out + "/" + NAME, source.content, start, GIVE_UP);
    });
}

std::optional<double> sb_via_socat(const Source& source, int run) {
    std::string out = source.scratch.fresh_dir("lrzsz" + std::to_string(run));
    bench::SocatPair pair(out);
    Clock::time_point start = Clock::now();
    bench::Process rb(RB, pair.b, out);
    bench::Process sb({"sb", "-k", NAME}, pair.a, source.scratch.path());
    return bench::wait_whole(out + "/" + NAME, source.content, start, GIVE_UP);
}

std::optional<double> morvex_stream(const Source& source) {
    bench::Pty pty;
    std::optional<bench::Tty> line(std::in_place, pty.slave());  // open before the sender looks at the carrier
    return morvex_send(YMODEM_G, ::dup(pty.master()), source, [&](Clock::time_point) {
        bench::StreamReceiver receiver(line->fd(), source.content);
        std::optional<double> seconds = receiver.receive();
        if (seconds) receiver.finish_batch();
        line.reset();  // closing the slave ends the sender's wait for anything more
        return seconds;
    });
}

std::optional<double> sb_stream(const Source& source) {
    bench::Pty pty;
    bench::Process sb({"sb", "-k", NAME}, pty.slave(), source.scratch.path());
    std::this_thread::sleep_for(200ms);  // listening before the G comes
    bench::StreamReceiver receiver(pty.master(), source.content);
    return receiver.receive();
}

std::string figures(const std::vector<std::optional<double>>& v) {
    std::string s;
    for (const std::optional<double>& x : v) s += (s.empty() ? "" : " ") + bench::format(x, 2);
    return s;
}

struct Side {
    const char* name;
    std::function<std::optional<double>(int run)> run;
};

// Runs each side RUNS times, one after another in turn, and gives their medians.
std::vector<std::optional<double>> measure(const std::vector<Side>& sides) {
    std::vector<std::vector<std::optional<double>>> times(sides.size());
    for (int run = 0; run < RUNS; ++run)
        for (size_t i = 0; i < sides.size(); ++i) times[i].push_back(sides[i].run(run));
    std::vector<std::optional<double>> medians;
    for (size_t i = 0; i < sides.size(); ++i) {
        medians.push_back(bench::median(times[i]));
        std::printf("  %-34s %s s (median %s)\n", sides[i].name, figures(times[i]).c_str(),
                    bench::format(medians.back(), 2).c_str());
    }
    return medians;
}

// lrzsz's receiver empties its input right after each answer it sends; a block that
// arrives before that is lost and costs a 5 s time-out. The socat hop between the two
// ptys delays every block: the like-for-like comparison goes over the same hop.
void ymodem_against_lrzsz() {
    Source source;
    auto m = measure({
        {"Morvex YMODEM to rb, socat pair", [&](int run) { return morvex_via_socat(source, run); }},
        {"lrzsz sb -k to rb, socat pair", [&](int run) { return sb_via_socat(source, run); }},
        {"Morvex YMODEM to rb, one pty", [&](int run) { return morvex_to_rb(source, run); }},
    });
    std::printf("16 MiB YMODEM until whole on disk: Morvex %s s, lrzsz %s s, ratio %s (goal at most 1.0); "
                "Morvex over one pty %s s\n",
                bench::format(m[0], 2).c_str(), bench::format(m[1], 2).c_str(), bench::times(m[0], m[1]).c_str(),
                bench::format(m[2], 2).c_str());
}

void ymodem_g_stream() {
    Source source;
    auto m = measure({
        {"Morvex YMODEM-G", [&](int) { return morvex_stream(source); }},
        {"lrzsz sb -k, asked with G", [&](int) { return sb_stream(source); }},
    });
    auto rate = [](std::optional<double> s) {
        return bench::format(s ? std::optional<double>(FILE_SIZE / bench::MIB / *s) : std::nullopt, 1);
    };
    std::printf("16 MiB YMODEM-G to a minimal receiver, in process: Morvex %s MiB/s, lrzsz sb -k %s MiB/s, "
                "ratio of times %s\n",
                rate(m[0]).c_str(), rate(m[1]).c_str(), bench::times(m[0], m[1]).c_str());
}

const bench::Register stream("xfer_send_ymodem_g", 3, false, ymodem_g_stream);
const bench::Register ymodem("xfer_send_ymodem", 102, true, ymodem_against_lrzsz);

}  // namespace
