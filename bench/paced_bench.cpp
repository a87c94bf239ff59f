// YMODEM-G on a real 115200 bit/s line, and on a board console's 921600: build/morvex
// (driven by keys in tmux) and `sb -k` each send to the minimal G receiver through the pacing
// relay. The line, not the CPU, sets the pace, so all rounds of both run at once. Figures: the
// sender's CPU seconds per MiB, and the efficiency, the payload's rate against the line's.
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "bench/pacing_relay.h"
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

const Register reg("paced", 20, false, [] { paced_stream({115200, 256u << 10, ""}); });
const Register fast_reg("paced_921600", 21, false, [] { paced_stream({921600, 1u << 20, "-b 921600"}); });

}  // namespace
