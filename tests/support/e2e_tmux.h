// Driving a full-screen program the way a user does: a private tmux server (its own socket
// in a scratch directory, 80x25 unless told), keys sent with send-keys, the screen read with
// capture-pane, and the far end of a serial line held as a pty. Shared by the end-to-end tests
// and the benchmark against picocom and tio, so that both measure through the same harness.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"

extern char** environ;

namespace e2e {

using Clock = std::chrono::steady_clock;

// How long a test waits at most for the program's start-up (which paces the modem commands
// over about 2.3 s of real time) and for the answer to a key: bounds for a machine whose every
// core is busy, never waited out by a test that passes.
inline constexpr std::chrono::seconds START{30};
inline constexpr std::chrono::seconds SOON{15};

// Polls condition every few milliseconds until it holds or the deadline passes.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds within) {
    auto deadline = Clock::now() + within;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A whole file as text; empty when it is not there.
inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Result {
    int status = -1;  // the exit status, or -1 when the command did not end normally
    std::string out;
};

// Runs argv (found on PATH) to its end and returns what it printed on standard output.
inline Result run(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    Result result;
    if (failed == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<size_t>(n));
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(pipe_fds[0]);
    return result;
}

// A tmux server of our own; the server and everything in it end with the object. Its socket
// is in a scratch directory of the object's: tmux leaves it behind after kill-server.
class Tmux {
public:
    Tmux() : socket_(dir_.path() + "/tmux") {
        if (socket_.size() >= sizeof(sockaddr_un::sun_path))
            throw std::runtime_error("tmux socket path too long for a unix socket (a shorter TMPDIR?): " + socket_);
        ::unsetenv("TMUX");  // run from inside tmux, its clients would refuse to nest
    }
    ~Tmux() { end_server(socket_); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Starts a session whose one pane runs shell_command (through sh); the pane stays after
    // the command ends, so that its status and last screen can be read.
    bool start(const std::string& shell_command, int cols = 80, int rows = 25) {
        // The server stays up between sessions, so that programs measured one after another
        // meet the same tmux.
        Result r = tmux({"start-server", ";", "set", "-g", "remain-on-exit", "on", ";", "set", "-g",
                         "default-terminal", "tmux-256color", ";", "set", "-g", "escape-time", "0", ";", "set",
                         "-g", "exit-empty", "off", ";", "new-session", "-d", "-s", "e2e", "-x", std::to_string(cols),
                         "-y", std::to_string(rows), shell_command});
        return r.status == 0;
    }
    void stop() const { tmux({"kill-session", "-t", "e2e"}); }
    const std::string& socket() const { return socket_; }

    // The command line of a tmux client of this server.
    std::vector<std::string> command(std::vector<std::string> args) const {
        return command_at(socket_, std::move(args));
    }
    Result tmux(std::vector<std::string> args) const { return run(command(std::move(args))); }
    // Key names as tmux knows them: "F1", "M-x", "Enter", "C-c".
    void send_keys(const std::vector<std::string>& keys) const {
        std::vector<std::string> args = {"send-keys", "-t", "e2e"};
        args.insert(args.end(), keys.begin(), keys.end());
        tmux(args);
    }
    void send_text(const std::string& text) const { tmux({"send-keys", "-t", "e2e", "-l", text}); }
    // The screen as text, or with escapes for colours and attributes.
    std::string screen(bool escapes = false) const {
        std::vector<std::string> args = {"capture-pane", "-p", "-t", "e2e"};
        if (escapes) args.push_back("-e");
        return tmux(args).out;
    }
    // The screen a row at a time.
    std::vector<std::string> rows(bool escapes = false) const {
        std::vector<std::string> out;
        std::string text = screen(escapes);
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
    bool screen_has(const std::string& text, std::chrono::milliseconds within, bool escapes = false) const {
        return wait_until([&] { return screen(escapes).find(text) != std::string::npos; }, within);
    }
    // A pane variable: "pane_dead", "pane_dead_status", "pane_pid", "alternate_on".
    std::string pane(const std::string& variable) const {
        std::string out = tmux({"display-message", "-p", "-t", "e2e", "#{" + variable + "}"}).out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    void resize(int cols, int rows) const {
        tmux({"resize-window", "-t", "e2e", "-x", std::to_string(cols), "-y", std::to_string(rows)});
    }

    // For a process that dies without its Tmux objects (an interrupted benchmark): ends the
    // server at socket and removes its directory.
    static void end_abandoned(const std::string& socket) {
        end_server(socket);
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(socket).parent_path(), ignored);
    }

private:
    static std::vector<std::string> command_at(const std::string& socket, std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-S", socket, "-f", "/dev/null"});
        return args;
    }
    // kill-server answers before the server has exited; it is waited for through a pidfd, since
    // its parent (init) may never reap it, and kill(pid, 0) would find it there as a zombie.
    static void end_server(const std::string& socket) {
        pid_t pid = std::atoi(run(command_at(socket, {"display-message", "-p", "#{pid}"})).out.c_str());
        // The system call itself: glibc 2.36 declares pidfd_open without C linkage.
        int server = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
        run(command_at(socket, {"kill-server"}));
        if (server < 0) return;
        pollfd exited{server, POLLIN, 0};
        ::poll(&exited, 1, 2000);
        ::close(server);
    }

    testing_support::ScratchDir dir_{"tmux"};  // ahead of socket_, which is made from it
    std::string socket_;
};

// The far end of a serial line: the slave of a pty that the program under test holds (or
// the master of one the test made), raw, read and written without blocking.
class FarEnd {
public:
    explicit FarEnd(int fd) : fd_(fd) {}
    ~FarEnd() {
        if (fd_ >= 0) ::close(fd_);
    }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    // Opens path once it exists (the program creates it), raw; -1 inside when it never did.
    static int open_when_there(const std::string& path, std::chrono::milliseconds within) {
        int fd = -1;
        wait_until([&] { return (fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
                   within);
        if (fd >= 0) make_raw(fd);
        return fd;
    }
    static void make_raw(int fd) {
        termios t{};
        if (::tcgetattr(fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
        }
    }

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Reads whatever has come; everything so far stays in received().
    const std::string& received() {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) received_.append(buffer, static_cast<size_t>(n));
        return received_;
    }
    bool receives(const std::string& text, std::chrono::milliseconds within) {
        return wait_until([&] { return received().find(text) != std::string::npos; }, within);
    }
    void forget() { received_.clear(); }
    // Writes all of bytes, waiting while the line is full.
    bool write_all(const std::string& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                return false;
            }
        }
        return true;
    }

private:
    int fd_;
    std::string received_;
};

}  // namespace e2e
