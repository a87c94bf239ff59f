/*
 * Runs the programs and lines a benchmark needs and measures them from outside. Scratch
 * directories and forked programs are entered in process-wide sets while they exist, so that an
 * interrupted run can still clear them. Ptys are made raw before a program opens them. Transfers
 * are timed by polling the received file, and CPU time, switches and write calls are read as text
 * from /proc, where a figure that cannot be read comes back as nothing, not as zero.
 */
#include "bench/rig.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/live_set.h"
#include "tests/support/scratch_dir.h"

namespace bench {

using namespace std::chrono_literals;

// Reads errno itself, so nothing that may change errno can stand between the failed call and this
// one.
void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

namespace {
// What an interrupted benchmark must still end.
LiveSet& scratch_dirs() {
    static LiveSet dirs;
    return dirs;
}
LiveSet& live_processes() {
    static LiveSet pids;
    return pids;
}
}  // namespace

Scratch::Scratch() {
    bool made = scratch_dirs().add([&] {
        dir_ = testing_support::make_scratch_dir("bench");
        return dir_;
    });
    if (!made) fail("scratch directory");
}

Scratch::~Scratch() {
    // A destructor must not throw, hence the error code. The directory leaves the set only after
    // its removal, so an interruption in between still finds it listed.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    scratch_dirs().remove(dir_);
}

void end_processes() {
    // Only kills: reaping is left to the Process objects.
    live_processes().end_all([](const std::string& pid) { ::kill(std::stoi(pid), SIGKILL); });
}

void remove_scratch_dirs() {
    scratch_dirs().end_all([](const std::string& dir) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
}

// An earlier directory of that name goes first with its contents. Unlike the destructor, this
// throws when either step fails.
std::string Scratch::fresh_dir(const std::string& name) const {
    std::string d = dir_ + "/" + name;
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) fail("write " + path);
}

Process::Process(const std::vector<std::string>& argv, const std::string& tty, const std::string& cwd) {
    // Built before the fork, so that the child has nothing to allocate. The pointers refer to
    // argv's strings, which outlive the exec.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t parent = ::getpid();
    bool made = live_processes().add([&] {
        pid_ = ::fork();
        // The parent returns here with the id as the set's entry; the child goes on below and
        // leaves only through the exec or _exit.
        if (pid_ != 0) return pid_ > 0 ? std::to_string(pid_) : std::string();
        // The child: nothing here but system calls until the exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If it died between the fork
        // and that call, the child already has another parent and must leave by itself.
        if (::getppid() != parent) ::_exit(125);
        ::setsid();
        int null = ::open("/dev/null", O_RDWR);
        // Opened after setsid and without O_NOCTTY, so that a tty not yet claimed by another
        // session becomes this session's controlling terminal.
        int fd = tty.empty() ? null : ::open(tty.c_str(), O_RDWR);
        if (fd < 0 || null < 0) ::_exit(126);
        ::dup2(fd, STDIN_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close_range(3, ~0u, 0);
        // Comes after the opening of the tty, so a relative tty path counts from the benchmark's
        // directory, while a relative program path counts from cwd.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    });
    if (made && pid_ < 0) fail("fork");  // not made: the benchmark is ending
}

bool Process::wait_exit(std::chrono::milliseconds within) {
    auto deadline = Clock::now() + within;
    while (pid_ > 0) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            live_processes().remove(std::to_string(pid_));
            pid_ = -1;
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    // With no process to wait for, because it was already reaped or stopped, the answer is true at
    // once.
    return true;
}

void Process::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // A signal may interrupt the wait; without another try the killed program would stay a zombie.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    live_processes().remove(std::to_string(pid_));
    pid_ = -1;
}

void make_raw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) fail("tcgetattr");
    ::cfmakeraw(&t);
    // CLOCAL makes the line ignore the modem's carrier signal.
    t.c_cflag |= CLOCAL;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) fail("tcsetattr");
}

Pty::Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("posix_openpt");
    const char* name = ::ptsname(master_);
    if (!name) fail("ptsname");
    slave_ = name;
    // Opens and closes the slave once. The raw settings last because the master stays open, and
    // the close leaves the master reporting a hang-up, which wait_opened needs to tell that no
    // program is there yet.
    Tty raw_before_anyone_opens_it(slave_);
}

Pty::~Pty() { ::close(master_); }

void Pty::discard_input() const {
    char buffer[4096];
    // Ends at the first read that brings nothing, which works only because the master does not
    // block.
    while (::read(master_, buffer, sizeof buffer) > 0) {
    }
}

bool Pty::wait_opened(std::chrono::milliseconds within) const {
    auto deadline = Clock::now() + within;
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        // A pending hang-up makes poll return at once whatever its timeout, so the sleep below
        // sets the pace.
        if (::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
}

SocatPair::SocatPair(const std::string& dir) : a(dir + "/a"), b(dir + "/b") {
    ::unlink(a.c_str());
    ::unlink(b.c_str());
    socat_ = std::make_unique<Process>(
        std::vector<std::string>{"socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b}, "", dir);
    auto deadline = Clock::now() + 5s;
    // access follows the links, so each counts only once its pty exists. Links left by an earlier
    // pair were removed above, or they could end the wait too soon.
    while (::access(a.c_str(), F_OK) != 0 || ::access(b.c_str(), F_OK) != 0) {
        // A throw here still ends socat, since the member socat_ is already built and its
        // destructor stops the process.
        if (Clock::now() >= deadline) fail("socat made no ptys");
        std::this_thread::sleep_for(1ms);
    }
}

Tty::Tty(const std::string& path) {
    // O_NOCTTY keeps the tty from becoming the benchmark's own controlling terminal.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) fail("open " + path);
    make_raw(fd_);
}

Tty::~Tty() { ::close(fd_); }

namespace {

// The file from offset on, or nothing when it cannot be read.
std::optional<std::string> read_from(const std::string& path, size_t offset) {
    std::ifstream in(path, std::ios::binary);
    // A failed open leaves the stream failed, and the seek then fails too, so one test covers
    // both.
    if (!in.seekg(static_cast<std::streamoff>(offset))) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<double> wait_whole(const std::string& path, const std::string& content, Clock::time_point start,
                                 std::chrono::milliseconds limit, bool padded, double* paused) {
    constexpr auto PAUSE = 500ms;
    // A receiver may write the last block whole and cut the file to its length after: the
    // content is checked once, the tail until it is right.
    bool content_there = false;
    size_t last_size = 0;
    Clock::time_point last_growth = start;
    if (paused) *paused = 0;
    for (;;) {
        struct stat st {};
        // A file not yet created counts as empty.
        size_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
        if (size != last_size) {
            Clock::time_point now = Clock::now();
            // A pause is added whole when growth ends it: changes at 1.0 s and 1.7 s add 0.7 s,
            // those at 1.0 s and 1.4 s nothing. The wait for the first byte counts, a pause still
            // open at the return does not.
            if (paused && now - last_growth > PAUSE) *paused += std::chrono::duration<double>(now - last_growth).count();
            last_size = size;
            last_growth = now;
        }
        if (size >= content.size()) {
            if (!content_there) {
                std::optional<std::string> got = read_from(path, 0);
                // Wrong content at full length ends the wait at once. The file must therefore not
                // reach that length before its data is in.
                if (!got || got->compare(0, content.size(), content) != 0) return std::nullopt;
                content_there = true;
            }
            std::optional<std::string> tail = padded ? read_from(path, content.size()) : std::string();
            // With 1000 bytes of content in a padded file of 1024, the last 24 must all be 0x1A;
            // no tail at all also passes. Unpadded, a longer file is watched until it is cut to
            // size.
            bool tail_right = padded ? tail && tail->find_first_not_of('\x1a') == std::string::npos
                                     : size == content.size();
            if (tail_right) return std::chrono::duration<double>(Clock::now() - start).count();
        }
        // Tested after the file, so one found whole at the last look still counts.
        if (Clock::now() - start >= limit) return std::nullopt;
        std::this_thread::sleep_for(1ms);
    }
}

namespace {

// The first number after "name:" in a /proc status file, or nothing.
std::optional<long> field(const std::string& text, const std::string& name) {
    size_t at = text.find(name + ":");
    // The name must start a line, as "voluntary_ctxt_switches:" also occurs inside
    // "nonvoluntary_ctxt_switches:". Only the first match is tested.
    if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return std::nullopt;
    return std::atol(text.c_str() + at + name.size() + 1);
}

// An unreadable file gives an empty string, which the callers turn into nothing.
std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sum over the process's threads of what read_one finds in each one's directory.
template <typename T, typename Read>
std::optional<T> over_threads(pid_t pid, Read read_one) {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error) return std::nullopt;
    std::optional<T> sum;
    for (const auto& task : tasks) {
        std::optional<T> one = read_one(task.path().string());
        // A thread that ends before its file is read adds nothing. If no thread gave a figure, the
        // sum stays absent.
        if (one) sum = sum.value_or(0) + *one;
    }
    return sum;
}

}  // namespace

namespace {
std::optional<double> task_cpu_seconds(const std::string& task) {
    std::string text = read_all(task + "/schedstat");  // the first number: nanoseconds on a CPU
    if (text.empty()) return std::nullopt;
    // Parsing stops at the first space; 2500000000 nanoseconds become 2.5.
    return static_cast<double>(std::strtoull(text.c_str(), nullptr, 10)) / 1e9;
}
}  // namespace

std::optional<double> cpu_seconds(pid_t pid) { return over_threads<double>(pid, task_cpu_seconds); }

// The path leads to whichever thread reads it, so the measured thread must make the call itself.
std::optional<double> thread_cpu_seconds() { return task_cpu_seconds("/proc/thread-self"); }

std::optional<double> machine_busy_seconds() {
    // "cpu  user nice system idle iowait irq softirq steal ...", in clock ticks; idle and
    // iowait are not busy (guest time is counted in user already).
    std::istringstream line(read_all("/proc/stat"));
    std::string name;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    if (!(line >> name >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) || name != "cpu")
        return std::nullopt;
    long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    // At 100 ticks a second, 250 busy ticks are 2.5 s, added up over all cores.
    return static_cast<double>(user + nice + system + irq + softirq + steal) / static_cast<double>(ticks);
}

std::optional<long> voluntary_switches(pid_t pid) {
    return over_threads<long>(pid, [](const std::string& task) {
        return field(read_all(task + "/status"), "voluntary_ctxt_switches");
    });
}

std::optional<double> load_average() {
    std::istringstream text(read_all("/proc/loadavg"));
    double one_minute = 0;
    if (!(text >> one_minute)) return std::nullopt;
    return one_minute;
}

// This file already covers the whole process, so no sum over threads is needed.
std::optional<long> write_calls(pid_t pid) { return field(read_all("/proc/" + std::to_string(pid) + "/io"), "syscw"); }

}  // namespace bench
