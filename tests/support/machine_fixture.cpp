/*
 * Wires a test line to COM2 of an emulated machine, runs bodies on it, turning its exit and halt
 * exceptions into an Outcome, and reads back screen and files.
 */
#include "tests/support/machine_fixture.h"

#include <fstream>
#include <sstream>

#include "pc/pc.h"
#include "pc/uart.h"

namespace testing_support {

MachineTest::MachineTest(const platform::Schedule& platform_schedule) : program_machine(clock, platform_schedule) {
    dos.set_files_root(dir);
    machine.wire_com(2, line);
}

// Exceptions other than these two pass through to the caller.
Outcome MachineTest::run(const std::function<void()>& body) {
    try {
        body();
        return Outcome{Outcome::RETURNED, 0, ""};
    } catch (const platform::MachineExit& e) {
        return Outcome{Outcome::EXITED, e.status, ""};
    } catch (const platform::MachineHalt& e) {
        return Outcome{Outcome::HALTED, 0, e.why};
    }
}

// Nothing here reads the data register, so the loop ends only once something else takes the
// received bytes.
void MachineTest::settle() {
    constexpr uint16_t COM2_LSR = 0x2F8 + platform::uart::LSR;
    while (line.queued() > 0 || (machine.io_read(COM2_LSR) & platform::uart::LSR_DR)) port_in(COM2_LSR);
}

std::string MachineTest::screen_text() const {
    std::string text;
    // Length up to the last non-empty row: if only rows 3 and 5 hold text, five lines return; a
    // blank screen gives "".
    size_t keep = 0;
    for (int y = 1; y <= platform::Console::ROWS; ++y) {
        text += machine.console().row_text(y) + "\n";
        if (!machine.console().row_text(y).empty()) keep = text.size();
    }
    return text.substr(0, keep);
}

std::string MachineTest::read_file(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void MachineTest::write_file(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out << bytes;
}

}  // namespace testing_support
