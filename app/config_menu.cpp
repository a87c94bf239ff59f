// The configuration menu, the Alt-C command: each change acts on config at once, and the
// port, speed and format changes on the serial port too; only S writes the file.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/commands.h"
#include "app/config.h"
#include "pc/pc.h"
#include "serial/com.h"

namespace {

constexpr size_t LINE_SIZE = 81;  // 80 characters and the terminator
using text_line = std::array<char, LINE_SIZE>;

void print_menu() {
    term.printf("\n");
    term.printf("<1> Serial Port     : %d\n", config.port);
    term.printf("<2> Baud Rate       : %ld\n", static_cast<long>(config.speed));
    term.printf("<3> Parity          : %s\n", config.format == 1 ? "8N1" : "7E1");
    term.printf("<4> Lock Serial Port: %s\n", config.port_locked ? "Yes" : "No");
    term.printf("<5> Init. String    : %s\n", config.init_string);
    term.printf("<6> Hangup String   : %s\n", config.hangup_string);
    term.printf("<7> Dial Prefix     : %s\n", config.dial_prefix);
    term.printf("<S> Save and Quit\n");
    term.printf("<Q> Quit\n");
    term.printf("\nPlease make a selection: ");
}

// Reads one typed line of at most size - 1 characters; the echo shows what was kept.
void read_line(const char* prompt, char* line, size_t size) {
    term.printf("%s", prompt);
    kbd_gets(line, size);
    term.printf("\n");
}

// A typed decimal number, saturated to 32 bits; an empty line or one that does not begin
// with a number reads as 0.
int32_t read_number(const char* prompt) {
    text_line line{};
    read_line(prompt, line.data(), line.size());
    long value = std::strtol(line.data(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

void choose_port() {
    int32_t number = read_number("Please select the new serial port: ");
    if (number == 0) return;
    if (number < 1 || number > 4 || com_port_base(static_cast<int16_t>(number)) == 0) {
        term.printf("That port doesn't exist!\n");
        return;
    }
    // The new port runs with the switches com_open leaves off and the UART's own speed and
    // format until items 2 and 3 set them.
    delete port_object;
    port_object = nullptr;
    config.port = static_cast<int16_t>(number);
    open_port_object(config.port);
}

void choose_speed() {
    int32_t speed = read_number("Please enter the new baud rate: ");
    if (speed == 0) return;
    config.speed = speed;
    com_set_baud(speed);
}

void toggle_format() {
    config.format = config.format == 1 ? 0 : 1;
    if (config.format)
        com_set_format(8, 0, 1);
    else
        com_set_format(7, 1, 1);
}

// Stores a typed line in upper case into field, reading no more than the field holds so
// the echo shows the cut. The bytes after the new terminator keep their old contents.
template <size_t N>
void edit_string(const char* prompt, char (&field)[N]) {
    static_assert(N <= LINE_SIZE);
    text_line line{};
    read_line(prompt, line.data(), N);
    if (line[0] == '\0') return;
    size_t length = std::strlen(line.data());
    for (size_t i = 0; i < length; ++i)
        line[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
    std::memcpy(field, line.data(), length + 1);
}

void run_item(int key) {
    switch (key) {
    case '1': choose_port(); break;
    case '2': choose_speed(); break;
    case '3': toggle_format(); break;
    case '4': config.port_locked = config.port_locked == 0 ? 1 : 0; break;
    case '5': edit_string("Please enter the new initialization string: ", config.init_string); break;
    case '6': edit_string("Please enter the new hangup string: ", config.hangup_string); break;
    case '7': edit_string("Please enter the new dial prefix: ", config.dial_prefix); break;
    default: break;
    }
}

}  // namespace

void config_menu() {
    print_menu();
    for (;;) {
        while (!kbd_hit()) {
        }
        int key = std::toupper(kbd_get());
        if (key == 0) {
            kbd_get();
        } else if (key == 'S') {
            term.printf("S\n\n");
            save_config();
            return;
        } else if (key == 'Q') {
            term.printf("Q\n\n");
            return;
        } else if (key >= '1' && key <= '7') {
            term.printf("%c\n\n", key);
            run_item(key);
            print_menu();
        }
    }
}
