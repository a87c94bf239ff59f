#include "tests/support/pty_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "serial/com.h"

namespace testing_support {

PtyPeer::PtyPeer(const std::vector<std::string>& argv, const std::string& dir) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) std::abort();
    std::string slave_name = ::ptsname(master_);
    int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) std::abort();
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    std::string log = dir + "/peer.log";
    pid_ = ::fork();
    if (pid_ == 0) {
        // A session of its own with the pty as its controlling terminal, as a program on a
        // BBS's line has: lrzsz's senders make CAN their interrupt character and hear a
        // receiver's cancel through it even while they stream without reading.
        ::setsid();
        // The signals as a login gives them, whatever this process was started with: a test
        // run as a background job ignores SIGINT, and so would the peer.
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::ioctl(0, TIOCSCTTY, 0);
        int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0) ::dup2(err, 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(slave);
}

PtyPeer::~PtyPeer() {
    kill();
    if (master_ >= 0) ::close(master_);
}

int PtyPeer::wait_exit(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid_ > 0) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

void PtyPeer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

PeerTest::PeerTest() {
    dos.set_files_root(dir);
}

PeerTest::~PeerTest() {
    peer.reset();  // the peer goes before its directory
}

void PeerTest::open_port(bool xon_xoff) {
    com_open(2, 4096);
    com_set_port(115200, 8, 0, 1);
    com_set_cts_flow(1);
    com_set_rts_flow(1);
    com_set_xon_flow(xon_xoff ? 1 : 0);
    com_set_xoff_flow(xon_xoff ? 1 : 0);
}

int16_t PeerTest::within(int limit_s, const std::function<int16_t()>& transfer) {
    clock.stop_at(clock.now_us() + static_cast<uint64_t>(limit_s) * 1'000'000);
    int16_t result = -1;
    try {
        result = transfer();
    } catch (const platform::MachineHalt& halt) {
        ADD_FAILURE() << "no end within " << limit_s << " s: " << halt.why;
    }
    // The machine runs on meanwhile, so that the last answer leaves its line.
    clock.stop_at(platform::NEVER_US);
    return result;
}

PtyPeer& PeerTest::start_peer(const std::vector<std::string>& argv, const std::string& cwd) {
    peer = std::make_unique<PtyPeer>(argv, cwd.empty() ? dir : cwd);
    line = std::make_unique<platform::PtyLine>(::dup(peer->master_fd()));
    machine.wire_com(2, *line);
    return *peer;
}

std::string PeerTest::read_file(const std::string& full_path) const {
    std::ifstream in(full_path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void PeerTest::write_file(const std::string& full_path, const std::string& bytes) const {
    std::ofstream out(full_path, std::ios::binary);
    out << bytes;
}

bool on_path(const std::string& program) {
    std::string command = "command -v " + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace testing_support
