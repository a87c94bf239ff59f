// The command line realised on the host: LINE wired to the settings file's port, -b set on
// the device and handed to the program for this run, --direct and the direct lines (LINE
// unless --modem, direct:) marked as direct connections for the program, and the session log
// tapped into the line.
#pragma once

#include <string>

#include "host/session_log.h"
#include "main/options.h"
#include "main/wiring.h"
#include "pc/machine.h"

namespace platform {

// The port MORVEX.CFG in dir names, read as the program will read it: 2 when there is no file
// yet (a new one gets COM2); 0 or another number the program will refuse otherwise.
int settings_port(const std::string& dir);

struct RunSetup {
    Wiring wiring;
    int port = 0;  // the settings file's, which LINE and the options act on
    SessionLog* log = nullptr;  // in the wiring's lines, when --log was given
    int log_fd = -1;            // until the log takes it over
    RunSetup() = default;
    RunSetup(RunSetup&&) = delete;
    ~RunSetup();
};

// Wires the machine as the options and the variables say and sets the program's host options;
// false with one line of reason when LINE or the log cannot be opened.
bool set_up_run(Machine& machine, const Options& options, const std::string& dir, RunSetup& setup,
                std::string& error);

}  // namespace platform
