// 16 MiB received from lrzsz's `sb -k` over a pty, through the emulated UART, the driver and
// the receiver, as YMODEM and as YMODEM-G; and in the same run lrzsz's own `sb -k` to `rb`
// over a socat pty pair, the figure to beat. Each time runs until the file is whole on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "bench/bench.h"
#include "host/pty_line.h"
#include "host/host_clock.h"
#include "main/program_machine.h"
#include "serial/com.h"
#include "tests/support/pty_peer.h"
#include "tests/support/scratch_dir.h"
#include "xfer/xfer.h"

namespace {

constexpr size_t FILE_SIZE = 16u << 20;
constexpr int RUNS = 3;
constexpr double MIB = 1 << 20;
const char* const NAME = "BENCH.DAT";

using steady = std::chrono::steady_clock;

void write_data(const std::string& path) {
    std::string data(FILE_SIZE, '\0');
    uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    std::ofstream(path, std::ios::binary) << data;
}

bool same_file(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(fa), {}, std::istreambuf_iterator<char>(fb), {});
}

steady::time_point g_file_done;
// The application's display, timed: a file is whole once the receiver reports it complete.
int16_t timed_status(int16_t event, int32_t value, const char* text) {
    if (event == XS_MESSAGE) g_file_done = steady::now();
    return xfer_status(event, value, text);
}

// Our receiver, in an emulated PC on the wall clock, against `sb -k` on a pty.
double ours(int16_t protocol, const std::string& source) {
    const testing_support::ScratchDir scratch("bench-in");
    const std::string& inbox = scratch.path();
    platform::HostClock clock;
    platform::ProgramMachine program(clock, platform::HOST_SCHEDULE);
    program.dos().set_files_root(inbox);
    testing_support::PtyPeer peer({"sb", "-k", source}, inbox);
    platform::PtyLine line(::dup(peer.master_fd()));
    program.machine().wire_com(2, line);
    com_open(2, 4096);
    com_set_port(115200, 8, 0, 1);
    com_set_cts_flow(1);
    com_set_xon_flow(1);
    com_set_rts_flow(1);
    com_set_xoff_flow(1);

    steady::time_point start = steady::now();
    g_file_done = {};
    int16_t result = xfer_receive(protocol, timed_status, ".");
    double seconds = std::chrono::duration<double>(g_file_done - start).count();
    bool whole = g_file_done != steady::time_point{} && same_file(inbox + "/" + NAME, source);
    com_close();
    if (!whole) {
        std::printf("  (%s: the file did not arrive whole, result %d)\n", protocol == YMODEM ? "YMODEM" : "YMODEM-G",
                    result);
        return -1;
    }
    return seconds;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& dir, const std::string& tty) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        if (!tty.empty()) {
            int fd = ::open(tty.c_str(), O_RDWR);
            if (fd < 0) ::_exit(126);
            ::dup2(fd, 0);
            ::dup2(fd, 1);
        }
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void end(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// lrzsz to lrzsz over a socat pty pair, timed until rb's file has all its bytes.
double theirs(const std::string& source) {
    const testing_support::ScratchDir scratch("bench-lrzsz");
    const std::string& box = scratch.path();
    std::string a = box + "/a", b = box + "/b";
    pid_t relay = spawn({"socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b}, box, "");
    for (int i = 0; i < 500 && !(std::filesystem::exists(a) && std::filesystem::exists(b)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    steady::time_point start = steady::now();
    pid_t receiver = spawn({"rb", "-b"}, box, b);
    pid_t sender = spawn({"sb", "-b", "-k", source}, box, a);
    std::string out = box + "/" + NAME;
    double seconds = -1;
    steady::time_point give_up = start + std::chrono::seconds(120);
    while (steady::now() < give_up) {
        struct stat st {};
        if (::stat(out.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == FILE_SIZE) {
            seconds = std::chrono::duration<double>(steady::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ::waitpid(receiver, nullptr, 0);  // rb has the file whole; let it finish writing
    bool whole = seconds > 0 && same_file(out, source);
    end(sender);
    end(relay);
    if (!whole) {
        std::printf("  (lrzsz: the file did not arrive whole)\n");
        return -1;
    }
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void receive_from_lrzsz() {
    for (const char* program : {"sb", "rb", "socat"})
        if (!testing_support::on_path(program)) {
            std::printf("%s is missing: install lrzsz and socat\n", program);
            return;
        }
    const testing_support::ScratchDir source_dir("bench-source");
    std::string source = source_dir.path() + "/" + NAME;
    write_data(source);

    std::vector<double> ymodem, stream, lrzsz;
    for (int run = 0; run < RUNS; ++run) {
        ymodem.push_back(ours(YMODEM, source));
        stream.push_back(ours(YMODEM_G, source));
        lrzsz.push_back(theirs(source));
    }
    double y = median(ymodem), g = median(stream), l = median(lrzsz);
    auto rate = [](double s) { return s > 0 ? FILE_SIZE / MIB / s : 0.0; };
    std::printf("16 MiB from sb -k, median of %d runs:\n", RUNS);
    std::printf("  ours, YMODEM:     %6.2f s  %6.1f MiB/s\n", y, rate(y));
    std::printf("  ours, YMODEM-G:   %6.2f s  %6.1f MiB/s  (goal 20 MiB/s)\n", g, rate(g));
    std::printf("  lrzsz sb -k | rb: %6.2f s  %6.1f MiB/s\n", l, rate(l));
    if (y > 0 && l > 0) std::printf("  YMODEM time ratio ours/lrzsz: %.3f (goal 0.5 or less)\n", y / l);
}

bench::Register reg("xfer_receive", receive_from_lrzsz);

}  // namespace
