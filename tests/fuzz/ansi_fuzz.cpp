// The bytes of the line through ansi_putc into the console: nothing may crash, no cell
// outside the screen, the cursor always inside it; the Linux host's hint said once at most.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "main/program_machine.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "term/ansi.h"

namespace {
void no_reply(int16_t) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::VirtualClock clock;
    platform::ProgramMachine program(clock, platform::VIRTUAL_SCHEDULE);
    platform::Machine& machine = program.machine();
    ansi_reply = no_reply;
    ansi_reply_enabled = 1;
    ansi_state = 0;
    ansi_hint = ansi_hint_state{};
    int notices = 0;
    machine.set_notice_sink([&notices](const std::string&) { ++notices; });
    for (size_t i = 0; i < size; ++i) {
        ansi_putc(data[i]);
        int x = machine.console().where_x(), y = machine.console().where_y();
        if (x < 1 || x > platform::Console::COLS || y < 1 || y > platform::Console::ROWS) std::abort();
        if (ansi_state < 0 || ansi_state > ANSI_SEQ_SIZE) std::abort();
        if (notices > 1) std::abort();
    }
    return 0;
}
