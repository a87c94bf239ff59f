// What is plugged into the emulated PC's COM ports, read from MORVEX_COM1 to MORVEX_COM4
// the way an emulator reads its configuration:
//   pty:PATH   a new pseudo-terminal whose slave is linked at PATH
// A wiring that cannot be made is one line on standard error, and the port stays absent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/line.h"
#include "platform/machine.h"

namespace platform {

struct Wiring {
    std::vector<std::unique_ptr<Line>> lines;
    std::vector<std::string> links;  // removed when the wiring goes
    Wiring() = default;
    Wiring(Wiring&&) = default;
    Wiring& operator=(Wiring&&) = default;
    ~Wiring();
};

// Opens a pty master and links its slave at link_path; returns the master or -1 with errno.
int open_pty(const std::string& link_path);

Wiring wire_from_environment(Machine& machine);

}  // namespace platform
