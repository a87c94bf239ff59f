// YMODEM-G on a real 115200 bit/s line, and on a board console's 921600: build/morvex
// (driven by keys in tmux) and `sb -k` each send to the minimal G receiver through the pacing
// relay. The line, not the CPU, sets the pace, so all rounds of both run at once. Figures: the
// sender's CPU seconds per MiB, and the efficiency, the payload's rate against the line's.
// And (long) ZMODEM both ways at 115200: Morvex to `rz` and from `sz`, beside `sz` to `rz` on
// a relay of its own, efficiency only.
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "bench/pacing_relay.h"
#include "bench/pane_program.h"
#include "bench/rig.h"
#include "bench/sender.h"
#include "bench/stream_receiver.h"
#include "tests/support/test_data.h"

namespace {

using namespace std::chrono_literals;
using namespace bench;

// One paced line: its rate, and a file of about 23 s on it at 115200 and 11 s at 921600, long
// enough that the senders' buffers are full most of the time.
struct Pace {
    int bits_per_second;
    size_t file_size;
    std::string morvex_options;  // what Morvex is told of the line's speed
};
constexpr int ROUNDS = 3;
constexpr auto SETTLE = 200ms;
const std::string NAME = "PACED.BIN";

struct Rig {
    explicit Rig(int bits_per_second) : relay(bits_per_second) {}
    PacingRelay relay;
    Sender sender;
    std::optional<double> seconds, cpu;
};

// Receives the file on end b and takes the sender's CPU time at the moment it is whole.
void receive(Rig& rig, const std::string& content) {
    if (rig.sender.pid <= 0) return;
    Tty line(rig.relay.b());
    CpuWatch cpu{rig.sender.pid};
    StreamReceiver receiver(line.fd(), content);
    rig.seconds = receiver.receive();
    if (!rig.seconds) return;
    rig.cpu = cpu.spent();
}

std::optional<double> per_mib(const Rig& rig, size_t file_size) {
    if (!rig.cpu) return std::nullopt;
    return *rig.cpu / (static_cast<double>(file_size) / MIB);
}

std::optional<double> efficiency(const Rig& rig, size_t file_size) {
    if (!rig.seconds) return std::nullopt;
    return static_cast<double>(file_size) / rig.relay.bytes_per_second() / *rig.seconds;
}

void paced_stream(const Pace& pace) {
    Scratch scratch;
    std::string content = testing_support::pattern(pace.file_size, 3);
    write_file(scratch.path() + "/" + NAME, content);
    // Made one after another (each tmux, each key); received all at once.
    std::vector<std::unique_ptr<Rig>> ours, theirs;
    for (int round = 0; round < ROUNDS; ++round) {
        ours.push_back(std::make_unique<Rig>(pace.bits_per_second));
        ours.back()->sender = morvex_upload(ours.back()->relay.a(), scratch.path(), 'g', NAME, pace.morvex_options);
        theirs.push_back(std::make_unique<Rig>(pace.bits_per_second));
        theirs.back()->sender = lrzsz_sender({"sb", "-k", NAME}, theirs.back()->relay.a(), scratch.path());
    }
    std::this_thread::sleep_for(SETTLE);
    std::vector<std::thread> receivers;
    for (auto* side : {&ours, &theirs})
        for (std::unique_ptr<Rig>& rig : *side) receivers.emplace_back([&rig, &content] { receive(*rig, content); });
    for (std::thread& t : receivers) t.join();

    std::vector<std::optional<double>> cpu[2], used[2];
    for (int side = 0; side < 2; ++side)
        for (const std::unique_ptr<Rig>& rig : side == 0 ? ours : theirs) {
            std::printf("  %-6s %s s, CPU %s s, efficiency %s\n", side == 0 ? "Morvex" : "sb -k",
                        format(rig->seconds, 2).c_str(), format(rig->cpu, 3).c_str(),
                        format(efficiency(*rig, pace.file_size), 3).c_str());
            cpu[side].push_back(per_mib(*rig, pace.file_size));
            used[side].push_back(efficiency(*rig, pace.file_size));
        }
    std::string figure = "YMODEM-G upload at a paced " + std::to_string(pace.bits_per_second) + " bit/s, " +
                         std::to_string(pace.file_size >> 10) + " KiB";
    add_row({figure + ", CPU s/MiB", format(median(cpu[0]), 3), "sb -k", format(median(cpu[1]), 3),
             times(median(cpu[0]), median(cpu[1]))});
    add_row({figure + ", efficiency", format(median(used[0]), 3), "sb -k", format(median(used[1]), 3),
             times(median(used[0]), median(used[1]))});
}

// ZMODEM's 1 MiB is about 91 s of the line; a round that has not made it whole in twice that
// has failed.
constexpr size_t ZMODEM_SIZE = 1u << 20;
constexpr auto ZMODEM_LIMIT = 182s;

// rz on end b, in out: the seconds from its start until the file is whole.
std::optional<double> rz_receives(const PacingRelay& relay, const std::string& out, const std::string& content) {
    Clock::time_point start = Clock::now();
    Process rz({"rz", "-b"}, relay.b(), out);
    return wait_whole(out + "/" + NAME, content, start, ZMODEM_LIMIT);
}

// Morvex on end a receives in dir from sz on end b, started by sz's first frame as a user's
// download is: the seconds from sz's start. Its start takes its turn with the other rounds'
// (starts holds them off meanwhile).
std::optional<double> morvex_receives(const PacingRelay& relay, const std::string& dir, const std::string& from,
                                      const std::string& content, std::mutex& starts) {
    std::unique_lock<std::mutex> turn(starts);
    PaneProgram morvex(morvex_command(relay.a()), MORVEX_READY, dir);
    turn.unlock();
    if (!morvex.ready()) return std::nullopt;
    Clock::time_point start = Clock::now();
    Process sz({"sz", "-b", NAME}, relay.b(), from);
    return wait_whole(dir + "/" + NAME, content, start, ZMODEM_LIMIT);
}

void paced_zmodem() {
    constexpr int BITS_PER_SECOND = 115200;
    Scratch scratch;
    const std::string content = testing_support::pattern(ZMODEM_SIZE, 4);
    write_file(scratch.path() + "/" + NAME, content);
    enum { UPLOAD, DOWNLOAD, LRZSZ, WAYS };
    const char* const who[WAYS] = {"Morvex to rz", "Morvex from sz", "sz to rz"};
    std::vector<std::optional<double>> used[WAYS];
    std::mutex figures, starts;
    // Morvex's downloads go after the rest: at once with them, Morvex's uploads fell far behind
    // the line.
    const std::vector<std::vector<int>> phases = {{UPLOAD, LRZSZ}, {DOWNLOAD}};
    for (const std::vector<int>& phase : phases) {
        std::vector<std::thread> rounds;
        for (int round = 0; round < ROUNDS; ++round)
            for (int way : phase)
                rounds.emplace_back([&, round, way] {
                    PacingRelay relay(BITS_PER_SECOND);
                    std::string out = scratch.fresh_dir("zmodem" + std::to_string(round) + "-" + std::to_string(way));
                    std::optional<double> seconds;
                    if (way == DOWNLOAD) {
                        seconds = morvex_receives(relay, out, scratch.path(), content, starts);
                    } else {
                        std::unique_lock<std::mutex> turn(starts);
                        Sender sender = way == UPLOAD ? morvex_upload(relay.a(), scratch.path(), 'z', NAME)
                                                      : lrzsz_sender({"sz", "-b", NAME}, relay.a(), scratch.path());
                        turn.unlock();
                        std::this_thread::sleep_for(SETTLE);
                        if (sender.pid > 0) seconds = rz_receives(relay, out, content);
                    }
                    std::optional<double> efficiency;
                    if (seconds) efficiency = static_cast<double>(ZMODEM_SIZE) / relay.bytes_per_second() / *seconds;
                    std::lock_guard<std::mutex> hold(figures);
                    std::printf("  %-14s %s s, efficiency %s\n", who[way], format(seconds, 2).c_str(),
                                format(efficiency, 3).c_str());
                    used[way].push_back(efficiency);
                });
        for (std::thread& t : rounds) t.join();
    }
    const std::string figure = "ZMODEM at a paced 115200 bit/s, 1024 KiB, efficiency";
    add_row({figure + ", upload", format(median(used[UPLOAD]), 3), "sz to rz", format(median(used[LRZSZ]), 3),
             times(median(used[UPLOAD]), median(used[LRZSZ]))});
    add_row({figure + ", download", format(median(used[DOWNLOAD]), 3), "sz to rz", format(median(used[LRZSZ]), 3),
             times(median(used[DOWNLOAD]), median(used[LRZSZ]))});
}

const Register reg("paced", 20, false, [] { paced_stream({115200, 256u << 10, ""}); });
const Register fast_reg("paced_921600", 21, false, [] { paced_stream({921600, 1u << 20, "-b 921600"}); });
const Register zmodem_reg("paced_zmodem", 104, true, paced_zmodem);

}  // namespace
