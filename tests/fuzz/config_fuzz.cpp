// The settings file through load_config and start-up into the main loop: whatever the file
// holds, the program starts or ends with its own message, and reads nothing past a field.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/commands.h"
#include "app/config.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "serial/com.h"
#include "tests/support/test_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        char pattern[] = "/tmp/morvex-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) std::abort();
        return std::string(made);
    }();
    std::string file = dir + "/MORVEX.CFG";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    platform::VirtualClock clock;
    platform::Machine machine(clock);
    testing_support::TestLine line;
    machine.set_files_root(dir);
    for (int port = 1; port <= 4; ++port) machine.wire_com(port, line);
    machine.set_busy_probe([] { return com_ready() != 0; });
    machine.keyboard.press_extended(0x3B, 20'000'000);  // F1, then a key, then Alt-X
    machine.keyboard.press('q', 21'000'000);
    machine.keyboard.press_extended(0x2D, 22'000'000);
    machine.keyboard.press('N', 23'000'000);
    machine.stop_at(30'000'000);
    try {
        morvex_main();
    } catch (const platform::MachineExit&) {
    } catch (const platform::MachineHalt&) {
    }
    delete port_object;
    port_object = nullptr;
    com_close();
    return 0;
}
