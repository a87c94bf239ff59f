// Ctrl-A, the xterm emulation's command prefix (as picocom's and minicom's). While the
// emulation is on, Alt and a letter, F1 and PgUp go to the far end as an xterm sends them, so
// the program's commands are reached by Ctrl-A and the key after it instead; the table says
// which. No I/O here: the keys' reader does what the command says.
#pragma once

#include <cstdint>
#include <string>

#include "host/key_decoder.h"

namespace platform {

struct PrefixCommand {
    enum class Kind : uint8_t {
        EXTENDED,  // the PC's extended key scan: its command of the key table, or the host's key
        STTY,      // types the line that tells the far end the window's size
        LITERAL,   // a Ctrl-A for the line
        UNKNOWN,   // no command: said on the notice row, nothing sent
    };
    Kind kind;
    uint8_t scan = 0;
    bool operator==(const PrefixCommand&) const = default;
};

constexpr uint32_t PREFIX_KEY = 0x01;  // Ctrl-A
constexpr const char* PREFIX_WAITS = "Ctrl-A: command key?";
constexpr const char* PREFIX_UNKNOWN = "Not a command key (Ctrl-A ? for help)";

// The command of the key typed after the prefix.
PrefixCommand prefix_command(const KeyEvent& key);

// What Ctrl-A w types, Enter and all: a serial line has no way to carry the window's size.
std::string stty_line(int rows, int cols);

}  // namespace platform
