#include "host/command_prefix.h"

#include <cstdio>

#include "pc/keyboard.h"

namespace platform {

namespace {

using Kind = PrefixCommand::Kind;

constexpr PrefixCommand extended(uint8_t scan) { return {Kind::EXTENDED, scan}; }
constexpr PrefixCommand alt(char letter) { return extended(scan::ALT_LETTER[letter - 'a']); }

struct Entry {
    uint32_t key;  // a character, the letters in lower case
    PrefixCommand command;
};

// A letter runs what Alt and the letter runs: the design's configure, dial, hang up and exit,
// the additions' break, echo, DTR, RTS, their pulses and the paced send, the host's hex view,
// history and emulation switch. The rest are picocom's and minicom's habits.
constexpr Entry TABLE[] = {
    {'c', alt('c')}, {'d', alt('d')}, {'h', alt('h')}, {'x', alt('x')},
    {'b', alt('b')}, {'e', alt('e')}, {'t', alt('t')}, {'r', alt('r')},
    {'p', alt('p')}, {'o', alt('o')}, {'s', alt('s')}, {'v', alt('v')},
    {'k', alt('k')}, {'m', alt('m')},
    {'?', extended(scan::F1)},   {'u', extended(scan::PGUP)}, {'g', extended(scan::PGDN)},
    {'w', {Kind::STTY}},         {PREFIX_KEY, {Kind::LITERAL}},
};

}  // namespace

PrefixCommand prefix_command(const KeyEvent& key) {
    if (key.kind == KeyEvent::Kind::KEY && key.mods == 0) {
        switch (static_cast<Key>(key.code)) {
        case Key::F1: return extended(scan::F1);
        case Key::PGUP: return extended(scan::PGUP);
        case Key::PGDN: return extended(scan::PGDN);
        default: return {Kind::UNKNOWN};
        }
    }
    if (key.kind != KeyEvent::Kind::CHAR || key.mods != 0) return {Kind::UNKNOWN};
    uint32_t lower = key.code >= 'A' && key.code <= 'Z' ? key.code + 32 : key.code;
    for (const Entry& entry : TABLE)
        if (entry.key == lower) return entry.command;
    return {Kind::UNKNOWN};
}

std::string stty_line(int rows, int cols) {
    char line[48];
    int n = std::snprintf(line, sizeof line, "stty rows %d cols %d\r", rows, cols);
    return n > 0 && static_cast<size_t>(n) < sizeof line ? std::string(line, static_cast<size_t>(n)) : std::string();
}

}  // namespace platform
