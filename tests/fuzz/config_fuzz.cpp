// The settings file through load_config and start-up into the main loop and its menus.
// The first 173 bytes of the input (all of it when shorter) are MORVEX.CFG; the bytes
// after them are keys typed once start-up is over, one every 100 ms (0 and the next byte
// an extended key: 0x2E Alt-C, 0x3B F1, 0x51 PgDn, ...), then Alt-X and N. Whatever the
// file holds and whatever is typed, the program runs or ends with one of its own messages,
// reads nothing past a field, keeps the cursor on the screen and writes the settings file
// only whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "app/config.h"
#include "main/program_machine.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "serial/com.h"
#include "term/ansi.h"
#include "tests/fuzz/scratch_dir.h"
#include "tests/support/test_line.h"

namespace {

constexpr uint64_t SECOND_US = 1'000'000;
// The longest start-up: ATZ, 1.5 s, an initialisation string of 80 pauses, 0.5 s.
constexpr uint64_t KEYS_FROM_US = 45 * SECOND_US;
constexpr uint64_t KEY_EVERY_US = 100'000;
// Long enough for a silent download (100 s) or a dial (60 s) to run out after the last key.
constexpr uint64_t AFTER_KEYS_US = 130 * SECOND_US;

template <size_t N>
bool terminated(const char (&field)[N]) {
    return std::memchr(field, '\0', N) != nullptr;
}

bool own_failure(const std::string& text) {
    for (const char* reason : {"A port is already open!", "Invalid port number!", "Not enough memory for the buffer!",
                               "Not enough memory for the port!"})
        if (text == std::string("Unable to open port: ") + reason + "\n") return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = fuzz_support::make_scratch_dir();
    const std::string file = dir + "/MORVEX.CFG";
    const size_t file_size = size < CONFIG_FILE_SIZE ? size : CONFIG_FILE_SIZE;
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, file_size, f);
        std::fclose(f);
    }

    platform::VirtualClock clock;
    platform::ProgramMachine program(clock, platform::VIRTUAL_SCHEDULE);
    platform::Machine& machine = program.machine();
    platform::Dos& dos = program.dos();
    testing_support::TestLine line;
    dos.set_files_root(dir);
    for (int port = 1; port <= 4; ++port) machine.wire_com(port, line);
    uint64_t at = KEYS_FROM_US;
    for (size_t i = file_size; i < size; ++i, at += KEY_EVERY_US) {
        machine.keyboard().press(data[i], at);
        if (data[i] == 0 && i + 1 < size) machine.keyboard().press(data[++i], at);
    }
    machine.keyboard().press_extended(0x2D, at);  // Alt-X, and N should it ask
    machine.keyboard().press('N', at + KEY_EVERY_US);
    clock.stop_at(at + AFTER_KEYS_US);

    // The program starts as DOS starts it: a zero record, a fresh interpreter.
    config = {};
    ansi_state = 0;
    ansi_saved_row = ansi_saved_col = 1;
    try {
        morvex_main();
    } catch (const platform::MachineExit& e) {
        if (e.status != 0 && !(e.status == 1 && own_failure(dos.stdout_text()))) std::abort();
    } catch (const platform::MachineHalt& e) {
        if (std::string_view(e.why).starts_with("livelock")) std::abort();
    }
    delete port_object;
    port_object = nullptr;
    com_close();

    int x = machine.console().where_x(), y = machine.console().where_y();
    if (x < 1 || x > platform::Console::COLS || y < 1 || y > platform::Console::ROWS) std::abort();
    if (!terminated(config.init_string) || !terminated(config.hangup_string) || !terminated(config.dial_prefix))
        std::abort();
    // The file is as it was, or a whole record once saved.
    std::error_code ignored;
    auto written = std::filesystem::file_size(file, ignored);
    if (written != file_size && written != CONFIG_FILE_SIZE) std::abort();
    if (dos.heap_blocks() != 0) std::abort();
    fuzz_support::empty_dir(dir, [](const std::string&) { return false; });
    return 0;
}
