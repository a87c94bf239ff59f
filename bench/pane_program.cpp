#include "bench/pane_program.h"

#include <signal.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;

constexpr auto START = 15s, MENU = 10s;

// The tmux servers of the live objects; none is started once they are being ended.
std::mutex live_mutex;
bool ending = false;
std::set<std::string>& live_sockets() {
    static std::set<std::string> sockets;
    return sockets;
}

}  // namespace

PaneProgram::PaneProgram(const std::string& command, const std::string& ready, const std::string& dir) {
    {
        std::lock_guard<std::mutex> hold(live_mutex);
        if (ending) return;
        live_sockets().insert(tmux_.socket());
        if (!tmux_.start("cd '" + dir + "' && LANG=C.UTF-8 exec " + command)) return;
    }
    if (!tmux_.screen_has(ready, START)) {
        std::printf("  did not start (%s):\n%s\n", command.c_str(), tmux_.screen().c_str());
        return;
    }
    pid_ = static_cast<pid_t>(std::atol(tmux_.pane("pane_pid").c_str()));
}

PaneProgram::~PaneProgram() {
    tmux_.stop();  // the program has its SIGHUP; the server goes with the tmux object
    if (pid_ > 0) {
        auto deadline = e2e::Clock::now() + 2s;
        while (::kill(pid_, 0) == 0 && e2e::Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        if (::kill(pid_, 0) == 0) ::kill(pid_, SIGKILL);
    }
    std::lock_guard<std::mutex> hold(live_mutex);
    live_sockets().erase(tmux_.socket());
}

std::string morvex_command(const std::string& device) {
    std::filesystem::path bench = std::filesystem::read_symlink("/proc/self/exe");
    return "env MORVEX_COM2='" + device + "' '" + (bench.parent_path().parent_path() / "morvex").string() + "'";
}

bool start_upload(const PaneProgram& morvex, char protocol, const std::string& name) {
    const e2e::Tmux& t = morvex.tmux();
    t.send_keys({"PageUp"});
    if (!t.screen_has("Please make a selection:", MENU)) return false;
    t.send_text(std::string(1, protocol));
    if (!t.screen_has("Please enter the filename:", MENU)) return false;
    t.send_text(name);
    t.send_keys({"Enter"});
    return true;
}

bool open_download_menu(const PaneProgram& morvex) {
    morvex.tmux().send_keys({"PageDown"});
    return morvex.tmux().screen_has("Please make a selection:", MENU);
}

void end_all_panes() {
    std::lock_guard<std::mutex> hold(live_mutex);
    ending = true;
    for (const std::string& socket : live_sockets()) e2e::run({"tmux", "-L", socket, "-f", "/dev/null", "kill-server"});
}

}  // namespace bench
