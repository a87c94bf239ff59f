// Sending 16 MiB: xfer_send with YMODEM to lrzsz rb beside lrzsz sb -k to rb (until the
// file is whole on disk), and YMODEM-G to a minimal streaming receiver beside sb -k to the
// same receiver.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "bench/bench.h"
#include "host/pty_line.h"
#include "host/host_clock.h"
#include "main/program_machine.h"
#include "serial/com.h"
#include "tests/support/scratch_dir.h"
#include "xfer/xfer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t FILE_SIZE = 16u << 20;
constexpr int RUNS = 3;
constexpr double GIVE_UP_S = 90;

void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// A scratch directory with the 16 MiB file to send, removed at the end.
struct Scratch {
    testing_support::ScratchDir root{"bench"};
    const std::string dir = root.path();
    std::string content;
    Scratch() {
        std::mt19937 random(12345);
        content.resize(FILE_SIZE);
        for (char& c : content) c = static_cast<char>(random());
        std::ofstream(dir + "/BENCH.BIN", std::ios::binary) << content;
    }
    std::string fresh_dir(const std::string& name) const {
        std::string d = dir + "/" + name;
        std::filesystem::remove_all(d);
        std::filesystem::create_directory(d);
        return d;
    }
};

void make_raw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) fail("tcgetattr");
    ::cfmakeraw(&t);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) fail("tcsetattr");
}

// A pty: the master for one end, the raw slave for the other.
struct Pty {
    int master = -1, slave = -1;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) fail("posix_openpt");
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) fail("open slave");
        make_raw(slave);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
        close_slave();
    }
    // Once nobody holds the slave open, its far end reads as a lost carrier.
    void close_slave() {
        if (slave >= 0) ::close(slave);
        slave = -1;
    }
};

// A program with standard input and output on fd (or on a shell's redirections).
class Process {
public:
    Process(const std::vector<std::string>& argv, int fd, const std::string& cwd) {
        pid_ = ::fork();
        if (pid_ < 0) fail("fork");
        if (pid_ == 0) {
            ::setsid();
            int null = ::open("/dev/null", O_RDWR);
            if (fd < 0) fd = null;  // nothing of the bench's own descriptors is inherited
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            if (null >= 0) ::dup2(null, 2);
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Process() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

size_t file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Seconds from start until the file at path holds size bytes, or nothing after GIVE_UP_S.
std::optional<double> wait_whole(const std::string& path, size_t size, Clock::time_point start) {
    while (file_size(path) < size) {
        if (bench::seconds_since(start) > GIVE_UP_S) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return bench::seconds_since(start);
}

bool same_file(const std::string& path, const std::string& content) {
    std::ifstream in(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return got == content;
}

// xfer_send on an emulated PC whose COM2 is the host descriptor fd (taken over), reporting
// through the program's own progress display. The watcher reports when the far end's file
// is whole.
template <typename Watch>
std::optional<double> morvex_send(int16_t protocol, int fd, const Scratch& scratch, Watch watch) {
    platform::HostClock clock;
    platform::ProgramMachine program(clock, platform::HOST_SCHEDULE);
    program.dos().set_files_root(scratch.dir);
    platform::PtyLine line(fd);
    program.machine().wire_com(2, line);
    com_open(2, RX_RING_SIZE);
    com_set_port(115200, 8, 0, 1);
    std::optional<double> result;
    Clock::time_point start = Clock::now();
    std::thread watcher([&] { result = watch(start); });
    const char* list[] = {"BENCH.BIN", nullptr};
    xfer_send(protocol, xfer_status, list);
    watcher.join();
    com_close();
    return result;
}

std::optional<double> whole_and_same(const std::string& path, const Scratch& scratch, Clock::time_point start) {
    std::optional<double> whole = wait_whole(path, FILE_SIZE, start);
    if (whole && !same_file(path, scratch.content)) return std::nullopt;
    return whole;
}

// rb keeps the upper-case name only with -u: a header without a file mode looks to it like
// one from DOS, whose names it would turn to lower case.
const std::vector<std::string> RB = {"rb", "-u"};

// COM2 on a pty whose slave rb has.
std::optional<double> morvex_to_rb(const Scratch& scratch, int run) {
    std::string out = scratch.fresh_dir("direct" + std::to_string(run));
    Pty pty;
    Process rb(RB, pty.slave, out);
    pty.close_slave();
    return morvex_send(YMODEM, ::dup(pty.master), scratch, [&](Clock::time_point start) {
        return whole_and_same(out + "/BENCH.BIN", scratch, start);
    });
}

// Two ptys joined by socat, linked at a and b.
struct SocatPair {
    std::string a, b;
    std::optional<Process> socat;
    explicit SocatPair(const std::string& dir) : a(dir + "/pty-a"), b(dir + "/pty-b") {
        ::unlink(a.c_str());
        ::unlink(b.c_str());
        socat.emplace(std::vector<std::string>{"socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b}, -1,
                      dir);
        Clock::time_point start = Clock::now();
        while (::access(a.c_str(), F_OK) != 0 || ::access(b.c_str(), F_OK) != 0) {
            if (bench::seconds_since(start) > 5) fail("socat gave no ptys");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

std::string shell_words(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += w + " ";
    return s;
}

// COM2 on one end of a socat pair, rb on the other: the same road as lrzsz's below.
std::optional<double> morvex_via_socat(const Scratch& scratch, int run) {
    std::string out = scratch.fresh_dir("socat" + std::to_string(run));
    SocatPair pair(out + "/..");
    int fd = ::open(pair.a.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail("open " + pair.a);
    Process rb({"sh", "-c", "exec " + shell_words(RB) + "<" + pair.b + " >" + pair.b}, -1, out);
    return morvex_send(YMODEM, fd, scratch, [&](Clock::time_point start) {
        return whole_and_same(out + "/BENCH.BIN", scratch, start);
    });
}

std::optional<double> sb_via_socat(const Scratch& scratch, int run) {
    std::string out = scratch.fresh_dir("lrzsz" + std::to_string(run));
    SocatPair pair(out + "/..");
    Clock::time_point start = Clock::now();
    Process rb({"sh", "-c", "exec " + shell_words(RB) + "<" + pair.b + " >" + pair.b}, -1, out);
    Process sb({"sh", "-c", "exec sb -k ../BENCH.BIN <" + pair.a + " >" + pair.a}, -1, out);
    return whole_and_same(out + "/BENCH.BIN", scratch, start);
}

// The smallest YMODEM-G receiver: it asks with G and reads blocks until the file is whole,
// checking each against the original, then ends the batch politely if the sender lets it.
class StreamReceiver {
public:
    StreamReceiver(int fd, const std::string& content) : fd_(fd), content_(content) {}

    // Seconds from start until the whole file was read, or nothing on a fault.
    std::optional<double> run(Clock::time_point start) {
        put('G');
        if (!block() || number_ != 0) return std::nullopt;
        put('G');
        size_t got = 0;
        while (got < content_.size()) {
            if (!block()) return std::nullopt;
            size_t take = std::min(data_.size(), content_.size() - got);
            if (std::memcmp(data_.data(), content_.data() + got, take) != 0) return std::nullopt;
            got += take;
        }
        double seconds = bench::seconds_since(start);
        if (next(1.0) == 0x04) {
            put(0x06);
            put('G');
            if (block()) put(0x06);
        }
        return seconds;
    }

private:
    void put(uint8_t byte) {
        while (::write(fd_, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    // The next byte within a time limit, or -1.
    int next(double limit_s) {
        if (pos_ == len_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(limit_s * 1000)) != 1) return -1;
            ssize_t n = ::read(fd_, in_.data(), in_.size());
            if (n <= 0) return -1;
            pos_ = 0;
            len_ = static_cast<size_t>(n);
        }
        return in_[pos_++];
    }
    bool block() {
        int lead = next(10);
        size_t size = lead == 0x01 ? 128 : lead == 0x02 ? 1024 : 0;
        if (size == 0) return false;
        int number = next(1), complement = next(1);
        if (number < 0 || number + complement != 255) return false;
        number_ = number;
        data_.resize(size);
        for (uint8_t& b : data_) {
            int c = next(1);
            if (c < 0) return false;
            b = static_cast<uint8_t>(c);
        }
        int high = next(1), low = next(1);
        return high >= 0 && low >= 0 && xfer_crc16(data_.data(), size) == ((high << 8) | low);
    }

    int fd_;
    const std::string& content_;
    std::vector<uint8_t> data_;
    int number_ = -1;
    std::array<uint8_t, 65536> in_{};
    size_t pos_ = 0, len_ = 0;
};

std::optional<double> morvex_stream(const Scratch& scratch) {
    Pty pty;
    return morvex_send(YMODEM_G, ::dup(pty.master), scratch, [&](Clock::time_point start) {
        std::optional<double> seconds = StreamReceiver(pty.slave, scratch.content).run(start);
        pty.close_slave();  // the sender stops waiting for anything more
        return seconds;
    });
}

std::optional<double> sb_stream(const Scratch& scratch) {
    Pty pty;
    Clock::time_point start = Clock::now();
    Process sb({"sb", "-k", "BENCH.BIN"}, pty.slave, scratch.dir);
    return StreamReceiver(pty.master, scratch.content).run(start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string figures(const std::vector<double>& v) {
    std::string s;
    char one[32];
    for (double x : v) {
        std::snprintf(one, sizeof one, "%s%.2f", s.empty() ? "" : " ", x);
        s += one;
    }
    return s;
}

struct Side {
    const char* name;
    std::function<std::optional<double>(int run)> run;
};

// Runs each side RUNS times, one after another in turn, and gives their medians. A run
// that does not finish within the time limit counts as that limit.
std::vector<double> measure(const std::vector<Side>& sides) {
    std::vector<std::vector<double>> times(sides.size());
    for (int run = 0; run < RUNS; ++run)
        for (size_t i = 0; i < sides.size(); ++i) times[i].push_back(sides[i].run(run).value_or(GIVE_UP_S));
    std::vector<double> medians;
    for (size_t i = 0; i < sides.size(); ++i) {
        medians.push_back(median(times[i]));
        std::printf("  %-34s %s s (median %.2f)\n", sides[i].name, figures(times[i]).c_str(), medians.back());
    }
    return medians;
}

// lrzsz's receiver empties its input right after each answer it sends; a block that
// arrives before that is lost and costs a 5 s time-out. The socat hop between the two
// ptys delays every block: the like-for-like comparison goes over the same hop.
void ymodem_against_lrzsz() {
    Scratch scratch;
    auto medians = measure({
        {"Morvex YMODEM to rb, socat pair", [&](int run) { return morvex_via_socat(scratch, run); }},
        {"lrzsz sb -k to rb, socat pair", [&](int run) { return sb_via_socat(scratch, run); }},
        {"Morvex YMODEM to rb, one pty", [&](int run) { return morvex_to_rb(scratch, run); }},
    });
    const std::vector<double>& m = medians;
    std::printf("16 MiB YMODEM until whole on disk: Morvex %.2f s, lrzsz %.2f s, ratio %.2f (goal at most 1.0); "
                "Morvex over one pty %.2f s\n",
                m[0], m[1], m[0] / m[1], m[2]);
}

void ymodem_g_stream() {
    Scratch scratch;
    auto medians = measure({
        {"Morvex YMODEM-G", [&](int) { return morvex_stream(scratch); }},
        {"lrzsz sb -k, asked with G", [&](int) { return sb_stream(scratch); }},
    });
    double mib = static_cast<double>(FILE_SIZE) / (1 << 20);
    std::printf("16 MiB YMODEM-G to a minimal receiver: Morvex %.1f MiB/s, lrzsz sb -k %.1f MiB/s, ratio of times %.2f\n",
                mib / medians[0], mib / medians[1], medians[0] / medians[1]);
}

bench::Register ymodem("xfer_send_ymodem", ymodem_against_lrzsz);
bench::Register stream("xfer_send_ymodem_g", ymodem_g_stream);

}  // namespace
