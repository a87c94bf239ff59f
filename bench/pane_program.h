// A terminal program as a user runs it: in a tmux of its own (80x25) in a directory, ready
// once a text of its first screen shows, driven by keys, its process id at hand for /proc.
// Morvex's own part: its binary and wiring, and the keys that start a transfer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/e2e_tmux.h"

namespace bench {

class PaneProgram {
public:
    // command runs through sh, after an exec, in dir.
    PaneProgram(const std::string& command, const std::string& ready, const std::string& dir);
    // Ends the tmux server and waits (a little) for the program to go with it.
    ~PaneProgram();
    PaneProgram(const PaneProgram&) = delete;
    PaneProgram& operator=(const PaneProgram&) = delete;
    bool ready() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const e2e::Tmux& tmux() const { return tmux_; }

private:
    e2e::Tmux tmux_;
    pid_t pid_ = -1;
};

// build/morvex with COM2 wired to a device (a pty's slave or a socat link).
std::string morvex_command(const std::string& device, const std::string& options = "");
constexpr const char* MORVEX_READY = "Already connected";

// PgUp, the protocol's letter, the file's name and Enter: Morvex then waits for the
// receiver's first request.
bool start_upload(const PaneProgram& morvex, char protocol, const std::string& name);
// PgDn, up to the protocol menu: the letter typed next starts the download.
bool open_download_menu(const PaneProgram& morvex);
// In that menu, the protocol's letter and, for XMODEM, the file's name and Enter: the moment
// of the last key, from which the download runs, or nothing when the name prompt did not come.
std::optional<std::chrono::steady_clock::time_point> choose_download(const PaneProgram& morvex, char protocol,
                                                                    const std::string& name);

// Ends every tmux server still running, for an interrupted benchmark.
void end_all_panes();

}  // namespace bench
