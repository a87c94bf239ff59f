// Morvex on this host: the emulated PC runs for real, with its COM ports wired as the
// machine's settings say.
#include <cstdio>

#include "app/commands.h"
#include "platform/host/host_clock.h"
#include "platform/host/wiring.h"
#include "platform/machine.h"
#include "serial/com.h"

int main() {
    platform::HostClock clock;
    platform::Machine machine(clock);
    platform::Wiring wiring = platform::wire_from_environment(machine);
    machine.set_busy_probe([] { return com_ready() != 0; });
    int status = 0;
    try {
        morvex_main();
    } catch (const platform::MachineExit& e) {
        status = e.status;
    }
    std::fputs(machine.stdout_text.c_str(), stdout);
    return status;
}
