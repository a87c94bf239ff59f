// What the real-peer benchmarks are built from: a scratch directory, programs on a tty, ptys
// and socat pty pairs, files watched until they are whole, and a running process's CPU time,
// wake-ups and writes read from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
constexpr double MIB = 1 << 20;

// Throws with the reason errno gives.
[[noreturn]] void fail(const std::string& what);

// A directory under $TMPDIR (or /tmp), removed with all it holds at the end.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return dir_; }
    // A new empty directory below it.
    std::string fresh_dir(const std::string& name) const;

private:
    std::string dir_;
};

// For an interrupted benchmark: ends every program it forked, and removes every scratch
// directory still there.
void end_processes();
void remove_scratch_dirs();

void write_file(const std::string& path, const std::string& bytes);

// A program in a session of its own, with standard input and output on the tty at a path
// (or on /dev/null) and standard error on /dev/null. It dies with the benchmark, and the
// object ends it.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::string& tty, const std::string& cwd);
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    pid_t pid() const { return pid_; }
    // True once it has ended of itself within the time given.
    bool wait_exit(std::chrono::milliseconds within);
    void stop();

private:
    pid_t pid_ = -1;
};

// A pty whose master the benchmark holds (without blocking) as the far end of a line; the
// slave, raw, is the device a program opens.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    int master() const { return master_; }
    const std::string& slave() const { return slave_; }
    void discard_input() const;
    // True once a program has the slave open (the master then stops reporting a hang-up).
    bool wait_opened(std::chrono::milliseconds within) const;

private:
    int master_ = -1;
    std::string slave_;
};

// Two ptys joined by socat and linked at dir/a and dir/b, the way lrzsz's own pairs run.
class SocatPair {
public:
    explicit SocatPair(const std::string& dir);
    std::string a, b;

private:
    std::unique_ptr<Process> socat_;
};

// A tty opened raw and without blocking, closed with the object.
class Tty {
public:
    explicit Tty(const std::string& path);
    ~Tty();
    Tty(const Tty&) = delete;
    Tty& operator=(const Tty&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};
void make_raw(int fd);

// Seconds from start until the file at path holds content (and after it only XMODEM's
// padding when padded), or nothing once limit has passed or the file is wrong. With paused,
// it also sums the pauses: the spells of over half a second in which the file did not grow.
std::optional<double> wait_whole(const std::string& path, const std::string& content, Clock::time_point start,
                                 std::chrono::milliseconds limit, bool padded = false, double* paused = nullptr);

// Of a process of ours, running or ended but not yet reaped, summed over its threads: the
// CPU time (user and system) in seconds, and the voluntary context switches (each a sleep
// and the wake-up that ends it). The write() calls it has made (syscw of /proc/PID/io).
// Nothing when /proc no longer has it.
std::optional<double> cpu_seconds(pid_t pid);
std::optional<long> voluntary_switches(pid_t pid);
std::optional<long> write_calls(pid_t pid);

// The CPU time the calling thread has spent, read as cpu_seconds reads a process's: for a
// peer that runs inside the benchmark (the minimal G receiver).
std::optional<double> thread_cpu_seconds();

// The CPU time the whole machine has spent busy (every core, /proc/stat), in seconds.
std::optional<double> machine_busy_seconds();

// The machine's load average over the last minute.
std::optional<double> load_average();

// The CPU time a process spends from the object's making until spent() is asked.
struct CpuWatch {
    pid_t pid;
    std::optional<double> before = cpu_seconds(pid);
    std::optional<double> spent() const {
        std::optional<double> now = cpu_seconds(pid);
        if (!before || !now) return std::nullopt;
        return *now - *before;
    }
};

// The same for the calling thread.
struct ThreadCpuWatch {
    std::optional<double> before = thread_cpu_seconds();
    std::optional<double> spent() const {
        std::optional<double> now = thread_cpu_seconds();
        if (!before || !now) return std::nullopt;
        return *now - *before;
    }
};

}  // namespace bench
