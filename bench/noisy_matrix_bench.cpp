// The noisy-line matrix: every protocol over a line that flips bits, drops, duplicates and
// inserts bytes and drops the carrier (tests/support/noisy_line.h), at error rates from one
// byte in 10^5 to one in 10^2, Morvex to Morvex and Morvex to and from lrzsz (ZMODEM too) and
// from and to python3-xmodem (XMODEM and XMODEM-1K). Per cell:
// transfers, successes (the receiver reported the file complete), clean failures (ended
// within the time-outs with the port handed back), corrupted successes (a file reported
// complete that is not what was sent, XMODEM's padding aside), what the check's arithmetic
// predicts for those, and the median time of a success against the clean line. After each
// table, every cell's failures counted by their reason: Morvex's own last word (the receiver's,
// Morvex to Morvex), or in parentheses what stands in where it had none to give.
//
// Morvex to Morvex runs two copies of the program in two processes on virtual clocks in
// lockstep (tests/support/lockstep_link.h), the noise at the receiver's side; the real peers
// run on a pty in real time, the noise at Morvex's side of it, with smaller files and fewer
// transfers. Environment: MORVEX_NOISY_TRANSFERS (virtual cells, 300), MORVEX_NOISY_PEER_TRANSFERS
// (real-peer cells, 8), MORVEX_NOISY_JOBS (processes at once, 6), MORVEX_NOISY_ONLY ("morvex",
// "lrzsz" or "python"; "zmodem" for the ZMODEM rows of them all).
#include <poll.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "host/fd_line.h"
#include "main/program_machine.h"
#include "tests/support/morvex_pair.h"
#include "tests/support/noisy_line.h"
#include "tests/support/pty_peer.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stopping_host_clock.h"
#include "xfer/xfer.h"

namespace {

using namespace testing_support;

constexpr double RATES[] = {0, 1e-5, 1e-4, 1e-3, 1e-2};
constexpr size_t MORVEX_FILE = 8192;  // 64 blocks of 128, 8 of 1024
constexpr size_t PEER_FILE = 1500;    // not a whole number of blocks: XMODEM pads it
constexpr uint64_t PEER_LIMIT_US = 300'000'000;  // a real transfer is stopped at five minutes

int env_number(const char* name, int otherwise) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : otherwise;
}

// One row of the matrix: who sends to whom, with what.
struct Row {
    const char* pair;
    const char* name;
    int16_t protocol;      // Morvex's
    bool morvex_sends;     // with a real peer: which way the file goes
    bool checksum;         // the blocks carry an 8-bit sum
    std::vector<std::string> peer;  // the real peer's command line; empty for Morvex to Morvex
};

// What one transfer came to, as a worker process reports it.
struct Record {
    int cell = 0;
    bool success = false;    // the receiver reported the file complete
    bool corrupted = false;  // ...and it is not what was sent
    bool clean = false;      // otherwise: it ended within the time-outs, the port handed back
    bool cut = false;        // or it was stopped at the limit, still within its time-outs
    double seconds = 0;      // of a success, on the clock it ran on
    uint64_t insertions = 0; // bytes put into the data's way: chances to fool a check
    ReasonLine reason = {};  // of a failure
};

// Why a side's failure failed, in its words; where it never returned, or reported success,
// or said nothing, a stand-in that says so, so that such a case shows.
ReasonLine failure_reason(const SideOutcome& side) {
    if (side.result < 0) return reason_line(side.stopped ? "(stopped at the limit)" : "(never returned)");
    if (side.result == 1) return reason_line("(reported success, no file)");
    return side.reason[0] ? side.reason : reason_line("(no reason line)");
}

std::string random_file(size_t size, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

Record morvex_to_morvex(const Row& row, double rate, uint64_t seed) {
    PairTransfer t{row.protocol, random_file(MORVEX_FILE, seed), Noise::per_byte(rate), seed};
    PairOutcome o = run_pair(t);
    Record r;
    r.success = o.receiver.completed > 0;
    r.corrupted = r.success && !delivered_whole(t.bytes, o.received, row.protocol);
    r.clean = o.sender.port_restored && o.receiver.port_restored;
    r.cut = (o.sender.stopped || o.receiver.stopped) && !hung(o.sender) && !hung(o.receiver);
    r.seconds = static_cast<double>(o.receiver.took_us) / 1e6;
    r.insertions = o.to_receiver.insertions();
    if (!r.success) r.reason = failure_reason(o.receiver);
    return r;
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the peer made of the file: rx and python3-xmodem write the name they are given, rb
// the header's name, which it may turn to lower case.
std::string peer_file(const std::string& dir, int16_t protocol) {
    if (protocol <= XMODEM_1K) return read_whole(dir + "/OUT");
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (strcasecmp(entry.path().filename().c_str(), SENT_NAME) == 0) return read_whole(entry.path());
    return "";
}

// A receiving peer's failure where Morvex reported none: how the peer ended, wait_exit's way.
ReasonLine peer_failure(int status) {
    char text[32] = "(peer failed: no exit)";
    if (status >= 0) std::snprintf(text, sizeof text, "(peer failed: exit %d)", status);
    return reason_line(text);
}

// python3-xmodem over its standard input and output: "send FILE", "send1k FILE" or "recv
// OUT"; the exit status says whether the transfer went through. Debian puts the module in
// the system's own python.
constexpr const char* PYTHON = "/usr/bin/python3";
constexpr const char* PYTHON_XMODEM = R"(
import os, select, sys
from xmodem import XMODEM
def getc(size, timeout=1):
    data = b''
    while len(data) < size:
        if not select.select([0], [], [], timeout)[0]:
            return None
        chunk = os.read(0, size - len(data))
        if not chunk:
            return None
        data += chunk
    return data
def putc(data, timeout=1):
    return os.write(1, data)
how, name = sys.argv[1], sys.argv[2]
if how == 'recv':
    with open(name, 'wb') as out:
        ok = XMODEM(getc, putc).recv(out, crc_mode=1)
else:
    with open(name, 'rb') as f:
        ok = XMODEM(getc, putc, mode='xmodem1k' if how == 'send1k' else 'xmodem').send(f)
sys.exit(0 if ok else 1)
)";

std::vector<std::string> python_xmodem(const char* how, const std::string& name) {
    return {PYTHON, "-c", PYTHON_XMODEM, how, name};
}

// Morvex on the wall clock with the noise in front of its UART, a real peer (lrzsz,
// python3-xmodem) on the pty's far end. When Morvex receives, its verdict counts; when the
// peer does, its exit status and file.
Record morvex_and_peer(const Row& row, double rate, uint64_t seed) {
    const ScratchDir our_dir("noisy-ours"), their_dir("noisy-theirs");
    const std::string &ours = our_dir.path(), &theirs = their_dir.path();
    const std::string sent = random_file(PEER_FILE, seed);
    std::ofstream((row.morvex_sends ? ours : theirs) + "/" + SENT_NAME, std::ios::binary) << sent;
    Record r;
    {
        StoppingHostClock clock;
        platform::ProgramMachine program(clock, platform::HOST_SCHEDULE);
        program.dos().set_files_root(ours);
        clock.stop_at(clock.now_us() + PEER_LIMIT_US);
        PtyPeer peer(row.peer, theirs);
        platform::FdLine pty(::dup(peer.master_fd()));
        NoisyLine noisy(pty, Noise::per_byte(rate), seed);
        program.machine().wire_com(2, noisy);
        SideOutcome side = run_transfer(row.morvex_sends, row.protocol, clock);
        // The peer gets a little while to finish after Morvex; one that outlives that has failed.
        int status = peer.wait_exit(row.morvex_sends ? 15'000 : 1'000);
        peer.kill();
        const NoiseCount& toward_receiver = row.morvex_sends ? noisy.from_uart() : noisy.to_uart();
        r.insertions = toward_receiver.insertions();
        std::string got = row.morvex_sends ? peer_file(theirs, row.protocol) : received_file(ours, row.protocol);
        r.success = row.morvex_sends ? status == 0 : side.completed > 0;
        r.corrupted = r.success && !delivered_whole(sent, got, row.protocol);
        r.clean = side.port_restored;
        r.cut = side.stopped && !hung(side);
        r.seconds = static_cast<double>(side.took_us) / 1e6;
        // Morvex may have sent it all and said so while the peer says otherwise.
        if (!r.success) r.reason = row.morvex_sends && side.result == 1 ? peer_failure(status) : failure_reason(side);
    }
    return r;
}

// Runs count transfers in up to jobs worker processes at once, each transfer made by
// make(i) in the worker (which may fork further); the records in any order.
template <typename Make>
std::vector<Record> in_workers(int count, int jobs, Make make) {
    std::vector<int> pipes;
    std::vector<pid_t> workers;
    std::fflush(nullptr);
    for (int w = 0; w < jobs && w < count; ++w) {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        pid_t pid = ::fork();
        if (pid < 0) std::abort();
        if (pid == 0) {
            ::close(fds[0]);
            for (int i = w; i < count; i += jobs) {
                Record r = make(i);
                if (::write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        pipes.push_back(fds[0]);
        workers.push_back(pid);
    }
    std::vector<Record> records;
    std::vector<pollfd> open_pipes;
    for (int fd : pipes) open_pipes.push_back(pollfd{fd, POLLIN, 0});
    while (!open_pipes.empty()) {
        if (::poll(open_pipes.data(), open_pipes.size(), -1) < 0) continue;
        for (size_t i = 0; i < open_pipes.size();) {
            if (open_pipes[i].revents == 0) {
                ++i;
                continue;
            }
            Record r;
            if (::read(open_pipes[i].fd, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
                records.push_back(r);
                ++i;
            } else {
                ::close(open_pipes[i].fd);
                open_pipes.erase(open_pipes.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    for (pid_t pid : workers) ::waitpid(pid, nullptr, 0);
    return records;
}

struct Tally {
    int transfers = 0, successes = 0, clean_failures = 0, corrupted = 0, cut = 0, unclean = 0;
    uint64_t insertions = 0;
    std::vector<double> seconds;
    std::map<std::string, int> reasons;  // of the failures
    double median() const {
        if (seconds.empty()) return 0;
        std::vector<double> s = seconds;
        std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(s.size() / 2), s.end());
        return s[s.size() / 2];
    }
};

// A cell's failures by reason, the most frequent first, wrapped to 100 columns.
void print_reasons(const Row& row, double rate, const Tally& t) {
    if (t.reasons.empty()) return;
    std::vector<std::pair<std::string, int>> by_count(t.reasons.begin(), t.reasons.end());
    std::stable_sort(by_count.begin(), by_count.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    char head[64];
    std::snprintf(head, sizeof head, "%s %s %.0e:", row.pair, row.name, rate);
    std::string line = head;
    for (size_t i = 0; i < by_count.size(); ++i) {
        std::string item = " " + by_count[i].first + " " + std::to_string(by_count[i].second);
        if (i + 1 < by_count.size()) item += ",";
        if (line.size() + item.size() > 100) {
            std::printf("%s\n", line.c_str());
            line = "   ";
        }
        line += item;
    }
    std::printf("%s\n", line.c_str());
}

void print_rows(const std::vector<Row>& all_rows, const char* only, int per_cell, int jobs, bool virtual_time) {
    std::vector<Row> rows;
    const bool zmodem_only = only && std::strcmp(only, "zmodem") == 0;
    for (const Row& row : all_rows)
        if (!zmodem_only || row.protocol == ZMODEM) rows.push_back(row);
    if (rows.empty()) return;
    const size_t cells = rows.size() * std::size(RATES);
    auto started = std::chrono::steady_clock::now();
    std::vector<Record> records = in_workers(static_cast<int>(cells) * per_cell, jobs, [&](int i) {
        size_t cell = static_cast<size_t>(i / per_cell);
        const Row& row = rows[cell / std::size(RATES)];
        double rate = RATES[cell % std::size(RATES)];
        uint64_t seed = static_cast<uint64_t>(i) + 1;
        Record r = row.peer.empty() ? morvex_to_morvex(row, rate, seed) : morvex_and_peer(row, rate, seed);
        r.cell = static_cast<int>(cell);
        return r;
    });
    std::vector<Tally> tallies(cells);
    for (const Record& r : records) {
        Tally& t = tallies[static_cast<size_t>(r.cell)];
        ++t.transfers;
        t.insertions += r.insertions;
        if (r.success) {
            ++t.successes;
            t.corrupted += r.corrupted;
            if (!r.corrupted) t.seconds.push_back(r.seconds);
        } else if (r.clean) {
            ++t.clean_failures;
        } else if (r.cut) {
            ++t.cut;
        } else {
            ++t.unclean;
        }
        if (!r.success) ++t.reasons[r.reason.data()];
    }
    for (size_t row = 0; row < rows.size(); ++row) {
        const Row& rw = rows[row];
        double clean_median = tallies[row * std::size(RATES)].median();
        for (size_t k = 0; k < std::size(RATES); ++k) {
            const Tally& t = tallies[row * std::size(RATES) + k];
            // Each inserted byte makes the check a random one: 8 bits pass it once in 256,
            // 16 bits once in 65536. One flipped bit never passes an 8-bit sum or a CRC; two in
            // one block can pass a sum (the same bit flipped up in one byte, down in another),
            // which this leaves out: a sum's row may see more than it predicts.
            double predicted = static_cast<double>(t.insertions) / (rw.checksum ? 256.0 : 65536.0);
            char median[32] = "-", ratio[32] = "-";
            if (!t.seconds.empty()) {
                std::snprintf(median, sizeof median, "%.2f", t.median());
                if (clean_median > 0) std::snprintf(ratio, sizeof ratio, "%.2f", t.median() / clean_median);
            }
            std::printf("%-15s %-10s %-6s %7.0e %5d %5d %6d %4d %8.2f %4d %4d %9s %8s\n", rw.pair, rw.name,
                        rw.checksum ? "sum" : "CRC", RATES[k], t.transfers, t.successes, t.clean_failures,
                        t.corrupted, predicted, t.cut, t.unclean, median, ratio);
        }
    }
    std::printf("(%zu cells of %d, %s, in %.0f s of wall time with %d processes)\n", cells, per_cell,
                virtual_time ? "virtual time" : "real time", bench::seconds_since(started), jobs);
    for (size_t row = 0; row < rows.size(); ++row)
        for (size_t k = 0; k < std::size(RATES); ++k)
            print_reasons(rows[row], RATES[k], tallies[row * std::size(RATES) + k]);
    std::printf("\n");
    std::fflush(stdout);
}

bool wanted(const char* only, const char* set) {
    return !only || std::strcmp(only, set) == 0 || std::strcmp(only, "zmodem") == 0;
}

void noisy_matrix() {
    const int jobs = env_number("MORVEX_NOISY_JOBS", 6);
    const char* only = std::getenv("MORVEX_NOISY_ONLY");
    std::printf("Noise per byte at rate r, each way: r/2 flipped bits, r/5 dropped bytes, 3r/20 duplicated, 3r/20\n"
                "bursts of 1-8 random bytes before a byte, r/1000 carrier drops of 2 s. 'ok': the receiver\n"
                "reported the file complete; 'bad': of those, files not what was sent; 'pred': what the check\n"
                "predicts for them (inserted bytes / 256 for a sum, / 65536 for a CRC; a sum's two flips in\n"
                "one block that cancel are not counted); 'failed': ended, the\n"
                "port handed back; 'cut': still retrying within its time-outs when stopped (5 minutes real);\n"
                "'hung': anything else; median seconds of a success, and against the clean line. Then each\n"
                "cell's failures by reason: Morvex's last error or note (the receiver's, Morvex to Morvex), or\n"
                "in parentheses what stands in where it gave none.\n\n");
    std::printf("%-15s %-10s %-6s %7s %5s %5s %6s %4s %8s %4s %4s %9s %8s\n", "pair", "protocol", "check", "rate",
                "runs", "ok", "failed", "bad", "pred", "cut", "hung", "median s", "ratio");
    if (wanted(only, "morvex")) {
        const std::vector<Row> rows = {
            {"Morvex>Morvex", "XMODEM", XMODEM, true, false, {}},
            {"Morvex>Morvex", "XMODEM-1K", XMODEM_1K, true, false, {}},
            {"Morvex>Morvex", "YMODEM", YMODEM, true, false, {}},
            {"Morvex>Morvex", "YMODEM-G", YMODEM_G, true, false, {}},
            {"Morvex>Morvex", "ZMODEM", ZMODEM, true, false, {}},
        };
        print_rows(rows, only, env_number("MORVEX_NOISY_TRANSFERS", 300), jobs, true);
    }
    if (wanted(only, "lrzsz")) {
        const std::string file = SENT_NAME;
        const std::vector<Row> rows = {
            {"Morvex>rx", "XMODEM", XMODEM, true, true, {"rx", "-b", "OUT"}},
            {"Morvex>rx -c", "XMODEM", XMODEM, true, false, {"rx", "-c", "-b", "OUT"}},
            {"Morvex>rx -c", "XMODEM-1K", XMODEM_1K, true, false, {"rx", "-c", "-b", "OUT"}},
            {"Morvex>rb", "YMODEM", YMODEM, true, false, {"rb", "-b"}},
            {"Morvex>rz", "ZMODEM", ZMODEM, true, false, {"rz", "-b"}},
            {"sx>Morvex", "XMODEM", XMODEM, false, false, {"sx", "-b", file}},
            {"sx -k>Morvex", "XMODEM-1K", XMODEM_1K, false, false, {"sx", "-k", "-b", file}},
            {"sb>Morvex", "YMODEM", YMODEM, false, false, {"sb", "-b", file}},
            {"sb -k>Morvex", "YMODEM-G", YMODEM_G, false, false, {"sb", "-k", "-b", file}},
            {"sz>Morvex", "ZMODEM", ZMODEM, false, false, {"sz", "-b", file}},
        };
        print_rows(rows, only, env_number("MORVEX_NOISY_PEER_TRANSFERS", 8), jobs, false);
    }
    if (wanted(only, "python")) {
        const std::vector<Row> rows = {
            {"Morvex>xmodem", "XMODEM", XMODEM, true, false, python_xmodem("recv", "OUT")},
            {"Morvex>xmodem", "XMODEM-1K", XMODEM_1K, true, false, python_xmodem("recv", "OUT")},
            {"xmodem>Morvex", "XMODEM", XMODEM, false, false, python_xmodem("send", SENT_NAME)},
            {"xmodem1k>Morvex", "XMODEM-1K", XMODEM_1K, false, false, python_xmodem("send1k", SENT_NAME)},
        };
        print_rows(rows, only, env_number("MORVEX_NOISY_PEER_TRANSFERS", 8), jobs, false);
    }
}

const bench::Register noisy_matrix_bench("noisy_matrix", 101, true, noisy_matrix);

}  // namespace
