/*
 * Runs the benchmarks that static initialisers have put in the registry, one after another in rank
 * order, and closes with a table of the rows they added. The command line picks them: no argument
 * takes the entries that are not long runs, a lone --long takes the long ones, and names take
 * exactly those named. Before any of them starts, a detached thread is set waiting on a pipe, so
 * that a signal during a run leads to the clean-up and an exit.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "bench/bench.h"
#include "bench/pane_program.h"
#include "bench/rig.h"

namespace bench {
std::vector<Entry>& registry() {
    // A function-local static is built on first use, so Register objects in other source files can
    // add entries during static initialisation, whichever file is initialised first.
    static std::vector<Entry> entries;
    return entries;
}
}  // namespace bench

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int number) {
    // The handler makes just one async-signal-safe call, write(); the clean-up, which may take
    // locks, is left to the thread reading the pipe.
    unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t n = ::write(signal_pipe[1], &byte, 1);
}

// Interrupted, the benchmark ends the programs it forked and the tmux servers it started (the
// programs in them go with them), removes its scratch directories and dies.
void end_on_signals() {
    // The pipe must exist before the handlers are installed. If it can't be made, the signals keep
    // the action they had.
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    std::thread([] {
        unsigned char number = 0;
        // Blocks until the first signal; its number gives the exit status, 130 for SIGINT (2).
        if (::read(signal_pipe[0], &number, 1) != 1) return;
        bench::end_processes();
        bench::end_all_panes();
        bench::remove_scratch_dirs();
        ::_exit(128 + number);
    }).detach();
    struct sigaction action {};
    action.sa_handler = on_signal;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
}

void print_table(std::optional<double> default_set_seconds) {
    const std::vector<bench::Row>& rows = bench::rows();
    if (rows.empty()) return;
    size_t width[4] = {6, 6, 4, 6};  // the headers' lengths
    for (const bench::Row& r : rows) {
        width[0] = std::max(width[0], r.figure.size());
        width[1] = std::max(width[1], r.morvex.size());
        width[2] = std::max(width[2], r.peer.size());
        width[3] = std::max(width[3], r.peer_figure.size());
    }
    auto line = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                    const std::string& e) {
        std::printf("| %-*s | %*s | %-*s | %*s | %s |\n", static_cast<int>(width[0]), a.c_str(),
                    static_cast<int>(width[1]), b.c_str(), static_cast<int>(width[2]), c.c_str(),
                    static_cast<int>(width[3]), d.c_str(), e.c_str());
    };
    std::printf("\n");
    line("figure", "Morvex", "peer", "peer's", "ratio");
    line(std::string(width[0], '-'), std::string(width[1], '-'), std::string(width[2], '-'),
         std::string(width[3], '-'), "-----");
    for (const bench::Row& r : rows) line(r.figure, r.morvex, r.peer, r.peer_figure, r.comparison);
    // The total is there only for a run without arguments, the one the goal applies to.
    if (default_set_seconds)
        line("morvex_bench, the default set", bench::format(default_set_seconds, 0, " s"), "", "",
             "goal: make bench within 300 s");
}

}  // namespace

int main(int argc, char** argv) {
    end_on_signals();
    std::vector<bench::Entry> entries = bench::registry();
    // Stable, so entries of equal rank stay in the order they registered.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const bench::Entry& a, const bench::Entry& b) { return a.rank < b.rank; });
    bool all_long = argc == 2 && std::strcmp(argv[1], "--long") == 0;
    auto start = std::chrono::steady_clock::now();
    int ran = 0;
    for (const bench::Entry& e : entries) {
        // With names given this starts false and the loop below turns it true on a match, so
        // naming a long run is enough to run it.
        bool wanted = all_long ? e.long_run : argc < 2 && !e.long_run;
        for (int i = 1; i < argc; ++i) wanted |= e.name == argv[i];
        if (!wanted) continue;
        std::printf("== %s\n", e.name.c_str());
        // Flushed so that the heading shows at once and a benchmark that forks doesn't copy it
        // into its children.
        std::fflush(stdout);
        // An exception ends this entry alone; it still counts as run, and the next one follows.
        try {
            e.run();
        } catch (const std::exception& failure) {
            std::printf("  %s stopped: %s\n", e.name.c_str(), failure.what());
        }
        std::fflush(stdout);
        ++ran;
    }
    if (ran == 0) {
        std::fprintf(stderr, "usage: morvex_bench [--long | NAME...]; these exist:\n");
        for (const bench::Entry& e : entries)
            std::fprintf(stderr, "  %s%s\n", e.name.c_str(), e.long_run ? " (long)" : "");
        return 2;
    }
    print_table(argc < 2 ? std::optional<double>(bench::seconds_since(start)) : std::nullopt);
    return 0;
}
