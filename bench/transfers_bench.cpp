// Morvex's real binary against lrzsz, in turn in the same rounds, over a socat pty pair (the
// topology lrzsz's own pairs use): build/morvex in tmux on end a, driven by keys as a user
// drives it, the other program on end b. YMODEM-G both ways against a minimal G receiver and
// `sb -k`; XMODEM-1K to `rx -c` against `sx -k`, and from `sx -k` against `rx -c`; YMODEM to
// `rb` against `sb -k`, and from `sb -k` against `rb`; ZMODEM to `rz` against `sz`, and from
// `sz` against `rz`. A round is timed from the receiver's
// start (for Morvex's download, from its last key) until the file is
// whole, and the CPU time (user and system) the measured program spent meanwhile is taken
// from /proc. Each CPU figure is compared with the program doing the same job: a sender's with
// lrzsz's sender's, a receiver's with lrzsz's receiver's, and Morvex's G download with the
// minimal G receiver's, which takes the same sb -k stream on the benchmark's own thread.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "bench/bench.h"
#include "bench/pane_program.h"
#include "bench/rig.h"
#include "bench/sender.h"
#include "bench/stream_receiver.h"
#include "tests/support/test_data.h"

namespace {

using namespace std::chrono_literals;
using namespace bench;

constexpr size_t STREAM_SIZE = 16u << 20;
// XMODEM-1K and YMODEM wait for an answer after every block, and lrzsz's receivers lose a
// block now and then (below): 1 MiB keeps their rounds short.
constexpr size_t BLOCKS_SIZE = 1u << 20;
constexpr int ROUNDS = 3;
constexpr auto ROUND_LIMIT = 30s;
// A sender started before its receiver gets this long to be listening.
constexpr auto SETTLE = 200ms;
const std::string STREAM_NAME = "STREAM.BIN", BLOCKS_NAME = "BLOCKS.BIN";

// seconds: the time the figure is made of; paused: what was left out of it.
struct Measure {
    std::optional<double> seconds, cpu;
    double paused = 0;
};

using StartSender = std::function<Sender(const SocatPair&)>;
// Runs the receiver on end b until the file is whole (calling at_whole then), and gives the
// seconds from its start and the pauses left out of them.
using Receive = std::function<Measure(const SocatPair&, const std::string& out, const std::function<void()>& at_whole)>;

struct Files {
    Scratch scratch;
    std::string stream = testing_support::pattern(STREAM_SIZE, 1), blocks = testing_support::pattern(BLOCKS_SIZE, 2);
    Files() {
        write_file(scratch.path() + "/" + STREAM_NAME, stream);
        write_file(scratch.path() + "/" + BLOCKS_NAME, blocks);
    }
};

// A sender on end a and a receiver on end b; the CPU time is the sender's, or with
// receivers_cpu the one the receiver measured of itself.
Measure pair_round(const Files& files, int round, const StartSender& start_sender, const Receive& receive,
                   bool receivers_cpu = false) {
    std::string dir = files.scratch.fresh_dir("pair" + std::to_string(round));
    std::string out = files.scratch.fresh_dir("pair" + std::to_string(round) + "/out");
    SocatPair pair(dir);
    Sender sender = start_sender(pair);
    if (sender.pid <= 0) return {};
    std::this_thread::sleep_for(SETTLE);
    CpuWatch cpu{sender.pid};
    std::optional<double> spent;
    Measure m = receive(pair, out, [&] { spent = cpu.spent(); });
    if (!m.seconds) m.cpu.reset();
    else if (!receivers_cpu) m.cpu = spent;
    return m;
}

StartSender morvex_sends(const Files& files, char protocol, const std::string& name) {
    return [&files, protocol, name](const SocatPair& pair) {
        return morvex_upload(pair.a, files.scratch.path(), protocol, name);
    };
}

StartSender lrzsz_sends(const Files& files, const std::vector<std::string>& argv) {
    return [&files, argv](const SocatPair& pair) { return lrzsz_sender(argv, pair.a, files.scratch.path()); };
}

Receive stream_receiver(const std::string& content) {
    return [&content](const SocatPair& pair, const std::string&, const std::function<void()>& at_whole) {
        Tty line(pair.b);
        StreamReceiver receiver(line.fd(), content);
        Measure m;
        m.seconds = receiver.receive();
        at_whole();
        return m;
    };
}

// An lrzsz receiver in the output directory, ended once the file is whole. It empties its
// input right after each answer it sends: a block that came before that is lost, and the
// receiver asks again after a time-out of 5 to 13 s; rx takes an EOT only after a second of
// silence, rb asks for the header only after a second. The pauses (the file not growing for
// over half a second) are the receiver's own and are left out of the time, for both senders.
// The CPU time is the receiver's own.
Receive lrzsz_receives(const std::vector<std::string>& argv, const std::string& name, const std::string& content,
                       bool padded) {
    return [argv, name, &content, padded](const SocatPair& pair, const std::string& out,
                                          const std::function<void()>& at_whole) {
        Clock::time_point start = Clock::now();
        Process receiver(argv, pair.b, out);
        CpuWatch cpu{receiver.pid()};
        Measure m;
        m.seconds = wait_whole(out + "/" + name, content, start, ROUND_LIMIT, padded, &m.paused);
        at_whole();
        m.cpu = cpu.spent();
        if (m.seconds) *m.seconds -= m.paused;
        return m;
    };
}

// Morvex receives from an lrzsz sender on end b, started by PgDn and the protocol's keys. Its
// time is its own, pauses and all.
Measure morvex_downloads(const Files& files, int round, const std::vector<std::string>& sender, char protocol,
                         const std::string& name, const std::string& content, bool padded) {
    std::string dir = files.scratch.fresh_dir("down" + std::to_string(round));
    SocatPair pair(dir);
    PaneProgram morvex(morvex_command(pair.a), MORVEX_READY, dir);
    // The sender starts once the menu is open: sz's ZRQINIT on the terminal screen would
    // start the download by itself, before the round's start and the menu's keys.
    if (!morvex.ready() || !open_download_menu(morvex)) return {};
    Process lrzsz(sender, pair.b, files.scratch.path());
    std::this_thread::sleep_for(SETTLE);
    CpuWatch cpu{morvex.pid()};
    std::optional<Clock::time_point> start = choose_download(morvex, protocol, name);
    if (!start) return {};
    Measure m;
    m.seconds = wait_whole(dir + "/" + name, content, *start, ROUND_LIMIT, padded);
    if (m.seconds) m.cpu = cpu.spent();
    return m;
}

// The same sb -k to the minimal receiver; the CPU time is the receiver's, as Morvex's is.
Measure sb_streams(const Files& files, int round) {
    std::string dir = files.scratch.fresh_dir("down" + std::to_string(round));
    SocatPair pair(dir);
    Process sb({"sb", "-k", STREAM_NAME}, pair.b, files.scratch.path());
    std::this_thread::sleep_for(SETTLE);
    Tty line(pair.a);
    StreamReceiver receiver(line.fd(), files.stream);
    ThreadCpuWatch cpu;
    Measure m;
    m.seconds = receiver.receive();
    if (m.seconds) m.cpu = cpu.spent();
    return m;
}

struct Figure {
    const char* what;
    const char* peer;
    size_t size;
    std::function<Measure(int)> morvex, theirs;
    const char* cpu_peer;  // whose CPU time the peer's rounds measure
    const char* note = "";
};

std::string rate(size_t size, std::optional<double> seconds) {
    return format(seconds ? std::optional<double>(static_cast<double>(size) / MIB / *seconds) : std::nullopt, 2,
                  " MiB/s");
}

std::optional<double> per_mib(const Measure& m, size_t size) {
    if (!m.cpu) return std::nullopt;
    return *m.cpu / (static_cast<double>(size) / MIB);
}

void print_round(const char* side, int round, const Measure& m) {
    std::printf("    %-26s round %d: %s s", side, round + 1, format(m.seconds, 2).c_str());
    if (m.paused > 0) std::printf(" (and %.2f s of the receiver's pauses)", m.paused);
    std::printf(", CPU %s s\n", format(m.cpu, 3).c_str());
    std::fflush(stdout);
}

void transfers() {
    Files files;
    std::vector<Figure> figures = {
        {"YMODEM-G upload to a minimal G receiver", "sb -k to the same receiver", STREAM_SIZE,
         [&](int r) {
             return pair_round(files, r, morvex_sends(files, 'g', STREAM_NAME), stream_receiver(files.stream));
         },
         [&](int r) {
             return pair_round(files, r, lrzsz_sends(files, {"sb", "-k", STREAM_NAME}),
                               stream_receiver(files.stream));
         },
         "sb -k"},
        {"YMODEM-G download from sb -k", "minimal G receiver", STREAM_SIZE,
         [&](int r) {
             return morvex_downloads(files, r, {"sb", "-k", STREAM_NAME}, 'g', STREAM_NAME, files.stream, false);
         },
         [&](int r) { return sb_streams(files, r); },
         "minimal G receiver"},
        {"XMODEM-1K upload to rx -c", "sx -k", BLOCKS_SIZE,
         [&](int r) {
             return pair_round(files, r, morvex_sends(files, 'k', BLOCKS_NAME),
                               lrzsz_receives({"rx", "-c", BLOCKS_NAME}, BLOCKS_NAME, files.blocks, true));
         },
         [&](int r) {
             return pair_round(files, r, lrzsz_sends(files, {"sx", "-k", BLOCKS_NAME}),
                               lrzsz_receives({"rx", "-c", BLOCKS_NAME}, BLOCKS_NAME, files.blocks, true));
         },
         "sx -k", ", less rx's pauses"},
        {"YMODEM upload to rb", "sb -k", BLOCKS_SIZE,
         [&](int r) {
             return pair_round(files, r, morvex_sends(files, 'y', BLOCKS_NAME),
                               lrzsz_receives({"rb", "-u"}, BLOCKS_NAME, files.blocks, false));
         },
         [&](int r) {
             return pair_round(files, r, lrzsz_sends(files, {"sb", "-k", BLOCKS_NAME}),
                               lrzsz_receives({"rb", "-u"}, BLOCKS_NAME, files.blocks, false));
         },
         "sb -k", ", less rb's pauses"},
        {"XMODEM-1K download from sx -k", "rx -c", BLOCKS_SIZE,
         [&](int r) {
             return morvex_downloads(files, r, {"sx", "-k", BLOCKS_NAME}, 'k', BLOCKS_NAME, files.blocks, true);
         },
         [&](int r) {
             return pair_round(files, r, lrzsz_sends(files, {"sx", "-k", BLOCKS_NAME}),
                               lrzsz_receives({"rx", "-c", BLOCKS_NAME}, BLOCKS_NAME, files.blocks, true), true);
         },
         "rx -c", ", less rx's pauses"},
        {"YMODEM download from sb -k", "rb", BLOCKS_SIZE,
         [&](int r) {
             return morvex_downloads(files, r, {"sb", "-k", BLOCKS_NAME}, 'y', BLOCKS_NAME, files.blocks, false);
         },
         [&](int r) {
             return pair_round(files, r, lrzsz_sends(files, {"sb", "-k", BLOCKS_NAME}),
                               lrzsz_receives({"rb", "-u"}, BLOCKS_NAME, files.blocks, false), true);
         },
         "rb", ", less rb's pauses"},
        {"ZMODEM upload to rz", "sz to the same rz", STREAM_SIZE,
         [&](int r) {
             return pair_round(files, r, morvex_sends(files, 'z', STREAM_NAME),
                               lrzsz_receives({"rz", "-b"}, STREAM_NAME, files.stream, false));
         },
         [&](int r) {
             return pair_round(files, r, lrzsz_sends(files, {"sz", "-b", STREAM_NAME}),
                               lrzsz_receives({"rz", "-b"}, STREAM_NAME, files.stream, false));
         },
         "sz"},
        {"ZMODEM download from sz", "rz from the same sz", STREAM_SIZE,
         [&](int r) {
             return morvex_downloads(files, r, {"sz", "-b", STREAM_NAME}, 'z', STREAM_NAME, files.stream, false);
         },
         [&](int r) {
             return pair_round(files, r, lrzsz_sends(files, {"sz", "-b", STREAM_NAME}),
                               lrzsz_receives({"rz", "-b"}, STREAM_NAME, files.stream, false), true);
         },
         "rz"},
    };
    std::vector<Row> cpu_rows;
    // MORVEX_TRANSFERS_ONLY=ZMODEM runs the figures whose name holds it: one protocol's
    // rounds, measured again and again while it is tuned.
    const char* only = std::getenv("MORVEX_TRANSFERS_ONLY");
    for (const Figure& f : figures) {
        if (only && std::string(f.what).find(only) == std::string::npos) continue;
        std::printf("  %s, %zu MiB:\n", f.what, f.size >> 20);
        auto started = Clock::now();
        std::vector<std::optional<double>> ours, theirs, our_cpu, their_cpu;
        for (int round = 0; round < ROUNDS; ++round) {
            Measure m = f.morvex(round), p = f.theirs(round);
            print_round("Morvex", round, m);
            print_round(f.peer, round, p);
            ours.push_back(m.seconds);
            theirs.push_back(p.seconds);
            our_cpu.push_back(per_mib(m, f.size));
            their_cpu.push_back(per_mib(p, f.size));
        }
        std::printf("    (%.0f s)\n", seconds_since(started));
        std::string figure = std::string(f.what) + ", " + std::to_string(f.size >> 20) + " MiB" + f.note;
        add_row({figure, rate(f.size, median(ours)), f.peer, rate(f.size, median(theirs)),
                 times(median(ours), median(theirs), "its time")});
        cpu_rows.push_back({std::string("CPU s/MiB, ") + f.what, format(median(our_cpu), 3), f.cpu_peer,
                            format(median(their_cpu), 3), times(median(our_cpu), median(their_cpu))});
    }
    for (Row& r : cpu_rows) add_row(std::move(r));
}

const Register reg("transfers", 10, false, transfers);

}  // namespace
