// Morvex's screen and keyboard against picocom (and tio for idling), each the only program in
// a tmux of its own (80x25), on the slave of a pty whose master the benchmark holds as the far
// end of the line:
// - display: 16 MiB of text and escape sequences from the far end until its end marker is on
//   the tmux screen, in MiB/s, Morvex's ANSI screen and its xterm emulation (libvterm's); Morvex's frames a second (its refresh() calls, counted by
//   libmorvex_frame_counter.so loaded into it), and each program's terminal writes a second
//   (its write() calls, syscw in /proc/PID/io, less the bytes it sent back on the line: each
//   flow-control byte costs at most one write; the text has no status requests), and the
//   cores the rest of the machine kept busy meanwhile (all the machine's busy time less the
//   program's, its tmux server's and the benchmark's own): the display is a pipeline on two
//   cores, and its figure moves with the load;
// - idle wake-ups a second over a few quiet seconds (voluntary context switches, all threads);
// - key to line: a key given to tmux until its byte is at the far end; line to screen: a byte
//   from the far end until tmux hands the program's output with it to a control client, 40
//   of either a second. Both go through the same tmux for every program, so the difference
//   is the programs'.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "bench/pane_program.h"
#include "bench/rig.h"
#include "tests/support/mixed_screen.h"

namespace {

using namespace std::chrono_literals;
using namespace bench;

constexpr size_t FLOOD_BYTES = 16u << 20;
constexpr int FLOOD_ROUNDS = 3;
constexpr auto FLOOD_LIMIT = 60s;
constexpr auto IDLE_TIME = 3s;
constexpr int SAMPLES = 100;
// Between two samples: a quick typist's pace, and below the screen's 50 frames a second, so
// that a sample times the echo, not a frame held back by the cap.
constexpr auto SAMPLE_GAP = 25ms;
const std::string FLOOD_END = "END-OF-FLOOD";

struct Program {
    std::string name;
    std::string command;  // {DEV} is the serial device
    std::string ready;    // on the screen once it is up
};

std::string with_device(const Program& p, const std::string& device) {
    std::string command = p.command;
    command.replace(command.find("{DEV}"), 5, device);
    return command;
}

// Mixed text without its status requests, whose answers would be writes to the line; then
// a cleared screen with the end marker.
std::string flood_text() {
    std::mt19937 random(7);
    std::string text = testing_support::mixed_screen_text(random, FLOOD_BYTES);
    const std::string request = "\x1b[6n";
    std::string kept;
    kept.reserve(text.size());
    for (size_t at = 0, found; at < text.size(); at = found + request.size()) {
        found = std::min(text.find(request, at), text.size());
        kept.append(text, at, found - at);
    }
    return kept + "\x1b[0m\x1b[2J\x1b[H" + FLOOD_END + "\r\n";
}

struct Flood {
    std::optional<double> seconds, writes_per_second, frames_per_second, others_busy;
};

// The CPU time spent from the object's making until spent() is asked by the whole machine,
// less what the processes given spent (a process gone meanwhile counts as nothing).
struct OthersWatch {
    std::vector<pid_t> pids;
    std::optional<double> machine_before = machine_busy_seconds();
    std::vector<std::optional<double>> before = of_pids();
    std::vector<std::optional<double>> of_pids() const {
        std::vector<std::optional<double>> spent;
        for (pid_t pid : pids) spent.push_back(cpu_seconds(pid));
        return spent;
    }
    std::optional<double> spent() const {
        std::optional<double> machine_after = machine_busy_seconds();
        if (!machine_before || !machine_after) return std::nullopt;
        double others = *machine_after - *machine_before;
        std::vector<std::optional<double>> after = of_pids();
        for (size_t i = 0; i < pids.size(); ++i)
            if (before[i] && after[i]) others -= *after[i] - *before[i];
        return std::max(others, 0.0);
    }
};

// The counter the frame counter library keeps for Morvex, in a shared file.
class FrameCounter {
public:
    explicit FrameCounter(const std::string& dir) : path_(dir + "/frames") {
        write_file(path_, std::string(sizeof(uint64_t), '\0'));
        int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) fail("open " + path_);
        void* at = ::mmap(nullptr, sizeof(uint64_t), PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (at == MAP_FAILED) fail("mmap " + path_);
        frames_ = static_cast<const std::atomic<uint64_t>*>(at);
    }
    ~FrameCounter() { ::munmap(const_cast<std::atomic<uint64_t>*>(frames_), sizeof(uint64_t)); }
    FrameCounter(const FrameCounter&) = delete;
    FrameCounter& operator=(const FrameCounter&) = delete;
    uint64_t frames() const { return frames_->load(std::memory_order_relaxed); }
    // The command that runs Morvex with the counter loaded.
    std::string counted(const std::string& command) const {
        std::filesystem::path library = std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                        "libmorvex_frame_counter.so";
        return "env LD_PRELOAD='" + library.string() + "' MORVEX_FRAME_COUNTER='" + path_ + "' " + command;
    }

private:
    std::string path_;
    const std::atomic<uint64_t>* frames_ = nullptr;
};

// Writes the text into the far end as fast as the program takes it, counting what the program
// sends back, until the marker is on the screen.
Flood flood(const PaneProgram& program, const Pty& pty, const std::string& text, const FrameCounter* counter) {
    std::atomic<bool> done{false};
    size_t sent_back = 0;
    std::optional<long> writes_before = write_calls(program.pid());
    uint64_t frames_before = counter ? counter->frames() : 0;
    pid_t server = static_cast<pid_t>(std::atoi(program.tmux().pane("pid").c_str()));
    OthersWatch others{{program.pid(), server, ::getpid()}};
    auto start = Clock::now();
    std::thread writer([&] {
        size_t sent = 0;
        char buffer[4096];
        while (!done) {
            pollfd p{pty.master(), static_cast<short>(POLLIN | (sent < text.size() ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = (p.revents & POLLIN) ? ::read(pty.master(), buffer, sizeof buffer) : 0;
            if (n > 0) sent_back += static_cast<size_t>(n);
            if ((p.revents & POLLOUT) && sent < text.size()) {
                n = ::write(pty.master(), text.data() + sent, std::min<size_t>(65536, text.size() - sent));
                if (n > 0) sent += static_cast<size_t>(n);
            }
        }
    });
    bool seen = program.tmux().screen_has(FLOOD_END, std::chrono::duration_cast<std::chrono::milliseconds>(FLOOD_LIMIT));
    double seconds = seconds_since(start);
    std::optional<double> others_spent = others.spent();
    std::optional<long> writes_after = write_calls(program.pid());
    uint64_t frames_after = counter ? counter->frames() : 0;
    done = true;
    writer.join();
    Flood f;
    if (!seen) return f;
    f.seconds = seconds;
    if (writes_before && writes_after)
        f.writes_per_second = static_cast<double>(*writes_after - *writes_before - static_cast<long>(sent_back)) / seconds;
    if (counter) f.frames_per_second = static_cast<double>(frames_after - frames_before) / seconds;
    if (others_spent) f.others_busy = *others_spent / seconds;
    return f;
}

// A tmux client in control mode: keys go in on its standard input without a process per key,
// and the programs' output comes out as %output notices, watched here for one awaited byte.
// Its size is not the window's, which stays 80x25.
class ControlClient {
public:
    explicit ControlClient(const e2e::Tmux& tmux) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> argv = tmux.command({"-C", "attach", "-f", "ignore-size", "-t", "e2e"});
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, "tmux", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        commands_ = in[1];
        reader_ = std::thread([this, fd = out[0]] { read_notices(fd); });
    }
    ~ControlClient() {
        ::close(commands_);  // the client leaves when its input ends
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        if (reader_.joinable()) reader_.join();
    }
    bool ok() const { return pid_ > 0; }
    void send_key(char key) const {
        std::string command = std::string("send-keys -t e2e -l ") + key + "\n";
        [[maybe_unused]] ssize_t n = ::write(commands_, command.data(), command.size());
    }
    // From now on, the time the first notice of output holding byte arrives.
    void await(char byte) {
        std::lock_guard<std::mutex> hold(mutex_);
        awaited_ = byte;
        seen_.reset();
    }
    std::optional<Clock::time_point> seen(std::chrono::milliseconds within) {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait_for(hold, within, [&] { return seen_.has_value(); });
        return seen_;
    }

private:
    void read_notices(int fd) {
        char buffer[65536];
        std::string line;
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            Clock::time_point now = Clock::now();
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    line.push_back(buffer[i]);
                    continue;
                }
                if (line.rfind("%output ", 0) == 0) {
                    std::lock_guard<std::mutex> hold(mutex_);
                    size_t data = line.find(' ', 8);  // after the pane's id
                    if (!seen_ && awaited_ && data != std::string::npos && line.find(awaited_, data) != std::string::npos) {
                        seen_ = now;
                        changed_.notify_all();
                    }
                }
                line.clear();
            }
        }
        ::close(fd);
    }

    pid_t pid_ = -1;
    int commands_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    char awaited_ = 0;
    std::optional<Clock::time_point> seen_;
};

struct Latency {
    std::optional<double> key_ms, screen_ms;
};

double ms_since(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Keys typed one at a time, each timed until its byte is on the far end; then bytes from the
// far end one at a time, each timed until the program's output with it reaches tmux's client.
Latency latency(const PaneProgram& program, const Pty& pty) {
    ControlClient client(program.tmux());
    if (!client.ok()) return {};
    std::this_thread::sleep_for(300ms);  // let the attach and its redraw settle
    std::vector<std::optional<double>> keys, screen;
    for (int i = 0; i < SAMPLES; ++i) {
        std::this_thread::sleep_for(SAMPLE_GAP);
        pty.discard_input();
        char key = static_cast<char>('a' + i % 26);
        Clock::time_point start = Clock::now();
        client.send_key(key);
        std::optional<double> took;
        while (!took && Clock::now() - start < 1s) {
            pollfd p{pty.master(), POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            char byte;
            while (::read(pty.master(), &byte, 1) == 1)
                if (byte == key && !took) took = ms_since(start, Clock::now());
        }
        keys.push_back(took);
    }
    for (int i = 0; i < SAMPLES; ++i) {
        std::this_thread::sleep_for(SAMPLE_GAP);
        char byte = static_cast<char>('a' + i % 26);
        client.await(byte);
        Clock::time_point start = Clock::now();
        if (::write(pty.master(), &byte, 1) != 1) continue;
        std::optional<Clock::time_point> seen = client.seen(1s);
        screen.push_back(seen ? std::optional<double>(ms_since(start, *seen)) : std::nullopt);
    }
    return {median(keys), median(screen)};
}

// A program on a pty of its own, started and ready.
struct Running {
    Pty pty;
    std::unique_ptr<PaneProgram> pane;
    Running(const Program& p, const std::string& dir)
        : pane(std::make_unique<PaneProgram>(with_device(p, pty.slave()), p.ready, dir)) {}
};

std::string difference_ms(std::optional<double> mine, std::optional<double> theirs) {
    if (!mine || !theirs) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%+.3f ms (goal within 0.1 ms)", *mine - *theirs);
    return text;
}

void terminals() {
    Scratch scratch;
    const Program morvex{"Morvex", morvex_command("{DEV}"), MORVEX_READY};
    const Program picocom{"picocom", "picocom -b 115200 --nolock {DEV}", "Terminal ready"};
    const Program tio{"tio", "tio -b 115200 {DEV}", "Connected"};

    // Idle: all three at once, each alone in its tmux.
    std::vector<std::unique_ptr<Running>> idle;
    for (const Program* p : {&morvex, &picocom, &tio}) idle.push_back(std::make_unique<Running>(*p, scratch.path()));
    std::this_thread::sleep_for(1s);
    std::vector<std::optional<long>> before;
    for (auto& r : idle) before.push_back(r->pane->ready() ? voluntary_switches(r->pane->pid()) : std::nullopt);
    std::this_thread::sleep_for(IDLE_TIME);
    std::vector<std::optional<double>> wakeups;
    for (size_t i = 0; i < idle.size(); ++i) {
        std::optional<long> after = idle[i]->pane->ready() ? voluntary_switches(idle[i]->pane->pid()) : std::nullopt;
        wakeups.push_back(before[i] && after ? std::optional<double>(static_cast<double>(*after - *before[i]) /
                                                                     std::chrono::duration<double>(IDLE_TIME).count())
                                             : std::nullopt);
    }
    idle.clear();
    std::printf("  idle wake-ups a second: Morvex %s, picocom %s, tio %s\n", format(wakeups[0], 1).c_str(),
                format(wakeups[1], 1).c_str(), format(wakeups[2], 1).c_str());

    // Display, in turn, a fresh start each round.
    std::string text = flood_text();
    FrameCounter counter(scratch.path());
    const Program counted{morvex.name, counter.counted(morvex.command), morvex.ready};
    const Program xterm{"Morvex xterm", counter.counted(morvex_command("{DEV}", "--emulation xterm")), morvex.ready};
    // Morvex, picocom, Morvex in its xterm emulation.
    const Program* sides[] = {&counted, &picocom, &xterm};
    std::vector<std::optional<double>> rate[3], writes[3], others[3], frames[3];
    std::optional<double> load = load_average();
    for (int round = 0; round < FLOOD_ROUNDS; ++round)
        for (int side = 0; side < 3; ++side) {
            Running r(*sides[side], scratch.path());
            if (!r.pane->ready()) continue;
            std::this_thread::sleep_for(300ms);
            r.pty.discard_input();
            Flood f = flood(*r.pane, r.pty, text, side != 1 ? &counter : nullptr);
            frames[side].push_back(f.frames_per_second);
            std::optional<double> mib_s =
                f.seconds ? std::optional<double>(static_cast<double>(text.size()) / MIB / *f.seconds) : std::nullopt;
            std::printf("  %-12s round %d: %s MiB/s, %s frames and %s terminal writes a second, %s cores busy besides\n",
                        sides[side]->name.c_str(), round + 1, format(mib_s, 2).c_str(),
                        format(f.frames_per_second, 0).c_str(), format(f.writes_per_second, 0).c_str(),
                        format(f.others_busy, 2).c_str());
            std::fflush(stdout);
            rate[side].push_back(mib_s);
            writes[side].push_back(f.writes_per_second);
            others[side].push_back(f.others_busy);
        }

    Latency lat[2];
    for (int side = 0; side < 2; ++side) {
        Running r(side == 0 ? morvex : picocom, scratch.path());
        if (!r.pane->ready()) continue;
        std::this_thread::sleep_for(300ms);
        r.pty.discard_input();
        lat[side] = latency(*r.pane, r.pty);
        std::printf("  %-7s key to line %s ms, line to screen %s ms (medians of %d)\n",
                    side == 0 ? "Morvex" : "picocom", format(lat[side].key_ms, 3).c_str(),
                    format(lat[side].screen_ms, 3).c_str(), SAMPLES);
    }

    std::string mixed = "display of " + std::to_string(FLOOD_BYTES >> 20) + " MiB (mixed ANSI) in tmux 80x25";
    add_row({mixed, format(median(rate[0]), 2, " MiB/s"), "picocom", format(median(rate[1]), 2, " MiB/s"),
             times(median(rate[0]), median(rate[1]), "as fast (goal 2 x)")});
    add_row({"  cores the rest of the machine kept busy", format(median(others[0]), 2), "picocom's rounds",
             format(median(others[1]), 2),
             "load " + format(load, 2) + " before, of " + std::to_string(::get_nprocs()) + " cores"});
    add_row({"  frames drawn a second (refresh calls)", format(median(frames[0]), 0), "picocom: no frames", "",
             "goal: at most 50"});
    add_row({"  terminal writes a second", format(median(writes[0]), 0), "picocom", format(median(writes[1]), 0),
             times(median(writes[0]), median(writes[1]))});
    add_row({mixed + ", --emulation xterm", format(median(rate[2]), 2, " MiB/s"), "picocom",
             format(median(rate[1]), 2, " MiB/s"), times(median(rate[2]), median(rate[1]), "as fast (goal 2 x)")});
    add_row({"  its frames drawn a second (refresh calls)", format(median(frames[2]), 0), "picocom: no frames", "",
             "goal: at most 50"});
    add_row({"idle wake-ups a second", format(wakeups[0], 1), "picocom, tio",
             format(wakeups[1], 1) + ", " + format(wakeups[2], 1), "goal 0"});
    add_row({"key to line, median", format(lat[0].key_ms, 3, " ms"), "picocom", format(lat[1].key_ms, 3, " ms"),
             difference_ms(lat[0].key_ms, lat[1].key_ms)});
    add_row({"line to screen, median", format(lat[0].screen_ms, 3, " ms"), "picocom",
             format(lat[1].screen_ms, 3, " ms"), difference_ms(lat[0].screen_ms, lat[1].screen_ms)});
}

const Register reg("terminal", 30, false, terminals);

}  // namespace
