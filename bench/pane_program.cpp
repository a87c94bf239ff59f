/*
 * Runs a terminal program in a tmux pane and plays its user, typing keys and waiting for the text
 * each one should bring up. The constructor waits for the ready text, and the menu functions then
 * drive the pane through its tmux object. A set shared by the whole process holds the sockets of
 * live servers, so that end_all_panes can end them together.
 */
#include "bench/pane_program.h"

#include <signal.h>

#include <filesystem>
#include <thread>

#include "bench/live_set.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

constexpr auto START = 15s, MENU = 10s;

LiveSet& live_servers() {
    static LiveSet servers;
    return servers;
}

}  // namespace

PaneProgram::PaneProgram(const std::string& command, const std::string& ready, const std::string& dir) {
    bool started = false;
    live_servers().add([&] {
        // exec puts the command in the shell's place, so the pane_pid read below is the program's
        // own and not a waiting shell's.
        started = tmux_.start("cd '" + dir + "' && LANG=C.UTF-8 exec " + command);
        return tmux_.socket();
    });
    if (!started) return;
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
        // Signal 0 only asks whether the process still exists; one that outlasts the 2 s of
        // polling is killed outright.
        if (::kill(pid_, 0) == 0) ::kill(pid_, SIGKILL);
    }
    live_servers().remove(tmux_.socket());
}

std::string morvex_command(const std::string& device, const std::string& options) {
    // Found from the running binary, not the working directory: build/bench/x gives build/morvex.
    std::filesystem::path bench = std::filesystem::read_symlink("/proc/self/exe");
    return "env MORVEX_COM2='" + device + "' '" + (bench.parent_path().parent_path() / "morvex").string() + "'" +
           (options.empty() ? "" : " " + options);
}

// True means that Enter was sent, not that the transfer began.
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

std::optional<std::chrono::steady_clock::time_point> choose_download(const PaneProgram& morvex, char protocol,
                                                                    const std::string& name) {
    const e2e::Tmux& t = morvex.tmux();
    auto start = std::chrono::steady_clock::now();
    t.send_text(std::string(1, protocol));
    if (protocol != 'x' && protocol != 'k') return start;  // only XMODEM asks for a name
    if (!t.screen_has("Please enter the filename:", MENU)) return std::nullopt;
    t.send_text(name);
    // Taken again so that the wait for the filename prompt is not counted in the transfer's time.
    start = std::chrono::steady_clock::now();
    t.send_keys({"Enter"});
    return start;
}

void end_all_panes() {
    live_servers().end_all(e2e::Tmux::end_abandoned);
}

}  // namespace bench
