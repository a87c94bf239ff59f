/*
 * Starts a sending program on a line's device and hands it back with its process id; the program
 * ends when the last copy of hold goes.
 */
#include "bench/sender.h"

#include "bench/pane_program.h"
#include "bench/rig.h"

namespace bench {

Sender morvex_upload(const std::string& device, const std::string& dir, char protocol, const std::string& name,
                     const std::string& options) {
    auto morvex = std::make_shared<PaneProgram>(morvex_command(device, options), MORVEX_READY, dir);
    // On failure the local pointer is the last owner, so returning also ends the tmux.
    if (!morvex->ready() || !start_upload(*morvex, protocol, name)) return {};
    return {morvex, morvex->pid()};
}

Sender lrzsz_sender(const std::vector<std::string>& argv, const std::string& device, const std::string& dir) {
    auto sender = std::make_shared<Process>(argv, device, dir);
    return {sender, sender->pid()};
}

}  // namespace bench
