// Morvex on the host against picocom and minicom, measured the same way in the same run:
// each runs in one tmux server (80x25) on the slave of a pty whose master the benchmark
// holds as the far end. Figures: CPU and wake-ups over 10 s idle, the time for 16 MiB of
// text from the far end to reach the tmux screen, the time from a key to its byte on the
// far end, and peak memory.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "tests/support/e2e_tmux.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using e2e::Clock;

constexpr auto IDLE_TIME = 10s;
constexpr size_t FLOOD_BYTES = 16u << 20;
constexpr int KEY_SAMPLES = 200;
const std::string FLOOD_END = "END-OF-FLOOD";

struct Program {
    std::string name;
    std::string command;  // run by sh in the pane; {DEV} is the serial device
    std::string ready;    // on the screen once it is up
};

struct Figures {
    bool ran = false;
    double idle_cpu_percent = 0, wakeups_per_s = 0, flood_s = 0, key_median_ms = 0, key_p90_ms = 0;
    double peak_rss_mb = 0;
};

// The value after "name:" in /proc/PID/status.
long status_field(const std::string& pid, const std::string& name) {
    std::string status = e2e::read_text("/proc/" + pid + "/status");
    size_t at = status.find("\n" + name + ":");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + name.size() + 2);
}

struct Usage {
    uint64_t cpu_ns;
    long switches;
};

Usage usage(const std::string& pid) {
    uint64_t ns = std::strtoull(e2e::read_text("/proc/" + pid + "/schedstat").c_str(), nullptr, 10);
    return {ns, status_field(pid, "voluntary_ctxt_switches") + status_field(pid, "nonvoluntary_ctxt_switches")};
}

// A tmux client in control mode: commands go in on its standard input without starting a
// process per key, so the time to a key's byte is the programs' and not the shell's. Its
// size is not the window's, which stays 80x25.
class ControlClient {
public:
    explicit ControlClient(const e2e::Tmux& tmux) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> argv = {"tmux", "-L", tmux.socket(), "-f", "/dev/null", "-C", "attach", "-f", "ignore-size", "-t", "e2e"};
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, "tmux", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        commands_ = in[1];
        // Its notices (every byte a pane prints) are read and dropped, or tmux would stall.
        drain_ = std::thread([fd = out[0]] {
            char buffer[65536];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
            ::close(fd);
        });
    }
    ~ControlClient() {
        ::close(commands_);  // the client leaves when its input ends
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        if (drain_.joinable()) drain_.join();
    }
    bool ok() const { return pid_ > 0; }
    void send_key(char key) const {
        std::string command = std::string("send-keys -t e2e -l ") + key + "\n";
        [[maybe_unused]] ssize_t n = ::write(commands_, command.data(), command.size());
    }

private:
    pid_t pid_ = -1;
    int commands_ = -1;
    std::thread drain_;
};

// A pty pair: the program opens the slave as its serial device, the master is the far end.
struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::ptsname(master);
        int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);  // raw before anyone opens it
        if (fd >= 0) {
            e2e::FarEnd::make_raw(fd);
            ::close(fd);
        }
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
    void discard_input() const {
        char buffer[4096];
        while (::read(master, buffer, sizeof buffer) > 0) {
        }
    }
};

std::string flood_text() {
    std::string text;
    text.reserve(FLOOD_BYTES + 64);
    for (size_t line = 0; text.size() < FLOOD_BYTES; ++line) {
        for (size_t i = 0; i < 78; ++i) text.push_back(static_cast<char>('!' + (line * 7 + i * 13) % 94));
        text += "\r\n";
    }
    text.resize(FLOOD_BYTES);
    return text + "\r\n" + FLOOD_END + "\r\n";
}

// Writes the text into the far end as fast as the program takes it, throwing away what
// the program sends back (flow-control bytes), until the marker is on the screen.
double flood_seconds(const e2e::Tmux& tmux, const Pty& pty, const std::string& text) {
    std::atomic<bool> done{false};
    auto start = Clock::now();
    std::thread writer([&] {
        size_t sent = 0;
        char buffer[4096];
        while (!done) {
            pollfd p{pty.master, static_cast<short>(POLLIN | (sent < text.size() ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (p.revents & POLLIN) [[maybe_unused]] ssize_t n = ::read(pty.master, buffer, sizeof buffer);
            if ((p.revents & POLLOUT) && sent < text.size()) {
                ssize_t n = ::write(pty.master, text.data() + sent, std::min<size_t>(65536, text.size() - sent));
                if (n > 0) sent += static_cast<size_t>(n);
            }
        }
    });
    bool seen = e2e::wait_until([&] { return tmux.screen().find(FLOOD_END) != std::string::npos; }, 120s);
    double seconds = bench::seconds_since(start);
    done = true;
    writer.join();
    return seen ? seconds : -1;
}

// Keys typed one at a time into an idle program, each timed until its byte is on the far end.
void key_latency(const e2e::Tmux& tmux, const Pty& pty, Figures& f) {
    ControlClient client(tmux);
    if (!client.ok()) return;
    std::this_thread::sleep_for(300ms);  // let the attach and its redraw settle
    std::vector<double> samples;
    for (int i = 0; i < KEY_SAMPLES; ++i) {
        std::this_thread::sleep_for(10ms);
        pty.discard_input();
        char key = static_cast<char>('a' + i % 26);
        auto start = Clock::now();
        client.send_key(key);
        bool got = false;
        while (!got && Clock::now() - start < 1s) {
            pollfd p{pty.master, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            char byte;
            while (::read(pty.master, &byte, 1) == 1)
                if (byte == key) got = true;
        }
        if (got) samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    f.key_median_ms = samples[samples.size() / 2];
    f.key_p90_ms = samples[samples.size() * 9 / 10];
}

Figures measure(e2e::Tmux& tmux, const Program& program, const std::string& text, const std::string& dir) {
    Figures f;
    Pty pty;
    if (pty.slave.empty()) return f;
    std::string command = program.command;
    command.replace(command.find("{DEV}"), 5, pty.slave);
    if (!tmux.start("cd '" + dir + "' && LANG=C.UTF-8 exec " + command)) return f;
    if (!tmux.screen_has(program.ready, 15s)) {
        std::printf("  %s did not start:\n%s\n", program.name.c_str(), tmux.screen().c_str());
        tmux.stop();
        return f;
    }
    std::string pid = tmux.pane("pane_pid");
    std::this_thread::sleep_for(1s);
    pty.discard_input();

    Usage before = usage(pid);
    std::this_thread::sleep_for(IDLE_TIME);
    Usage after = usage(pid);
    double idle_s = std::chrono::duration<double>(IDLE_TIME).count();
    f.idle_cpu_percent = static_cast<double>(after.cpu_ns - before.cpu_ns) / 1e9 / idle_s * 100;
    f.wakeups_per_s = static_cast<double>(after.switches - before.switches) / idle_s;

    f.flood_s = flood_seconds(tmux, pty, text);
    std::this_thread::sleep_for(500ms);
    pty.discard_input();
    key_latency(tmux, pty, f);
    f.peak_rss_mb = static_cast<double>(status_field(pid, "VmHWM")) / 1024.0;
    f.ran = true;
    tmux.stop();
    return f;
}

// A figure of each program, then Morvex's as a multiple of each peer's.
void print_row(const char* what, const std::vector<Figures>& all, double Figures::*field, const char* format) {
    std::printf("%-30s", what);
    for (const Figures& f : all) {
        if (f.ran)
            std::printf(format, f.*field);
        else
            std::printf("%12s", "-");
    }
    for (size_t peer = 1; peer < all.size(); ++peer) {
        double mine = all[0].*field, theirs = all[peer].*field;
        if (!all[0].ran || !all[peer].ran || mine <= 0 || theirs <= 0)
            std::printf("%12s", "-");
        else
            std::printf("%11.2fx", mine / theirs);
    }
    std::printf("\n");
}

void host_terminal() {
    std::filesystem::path morvex = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "morvex";
    const testing_support::ScratchDir scratch("bench");
    const std::string& dir = scratch.path();
    const std::vector<Program> programs = {
        {"morvex", "env MORVEX_COM2={DEV} '" + morvex.string() + "'", "Morvex v1.0"},
        {"picocom", "picocom -b 115200 --nolock {DEV}", "Terminal ready"},
        {"minicom", "minicom -o -b 115200 -D {DEV}", "CTRL-A Z for help"},
    };
    std::string text = flood_text();
    e2e::Tmux tmux;
    std::vector<Figures> all;
    for (const Program& p : programs) {
        std::printf("  measuring %s...\n", p.name.c_str());
        std::fflush(stdout);
        all.push_back(measure(tmux, p, text, dir));
    }
    for (Figures& f : all)
        if (f.flood_s > 0) f.flood_s = static_cast<double>(FLOOD_BYTES) / (1 << 20) / f.flood_s;  // as MiB/s
    std::printf("%-30s%12s%12s%12s%12s%12s\n", "", "morvex", "picocom", "minicom", "vs picocom", "vs minicom");
    print_row("idle CPU, % of a core", all, &Figures::idle_cpu_percent, "%12.4f");
    print_row("idle wake-ups a second", all, &Figures::wakeups_per_s, "%12.1f");
    print_row("16 MiB to the screen, MiB/s", all, &Figures::flood_s, "%12.2f");
    print_row("key to far end, median ms", all, &Figures::key_median_ms, "%12.3f");
    print_row("key to far end, 90% ms", all, &Figures::key_p90_ms, "%12.3f");
    print_row("peak RSS, MB", all, &Figures::peak_rss_mb, "%12.2f");
    std::printf("goals: idle under 0.1%% and a few wake-ups a second; at least 2x picocom's MiB/s;\n"
                "       key within 0.1 ms of picocom; peak RSS at most 4 MB\n");
}

bench::Register reg("host_terminal", host_terminal);

}  // namespace
