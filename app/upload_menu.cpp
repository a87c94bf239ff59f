// The upload menu: a protocol, one file name, and the send.
#include <array>
#include <cctype>

#include "app/commands.h"
#include "app/name_prompt.h"
#include "pc/pc.h"
#include "xfer/xfer.h"

namespace {

// The form xfer_send takes: one name and the null that ends the list.
std::array<const char*, 2> upload_file_list = {};

// The protocol a menu key stands for, or 0.
int16_t protocol_of(int key) {
    switch (key) {
    case 'X': return XMODEM;
    case 'K': return XMODEM_1K;
    case 'Y': return YMODEM;
    case 'G': return YMODEM_G;
    default: return 0;
    }
}

}  // namespace

void print_protocol_menu() {
    term.printf("\n");
    term.printf("<X> - Xmodem\n");
    term.printf("<K> - Xmodem-1K\n");
    term.printf("<Y> - Ymodem\n");
    term.printf("<G> - Ymodem-G\n");
    term.printf("<Q> - Quit\n");
    term.printf("\nPlease make a selection: ");
}

void upload_menu() {
    print_protocol_menu();

    int key = 0;
    int16_t protocol = 0;
    while (protocol == 0) {
        while (!kbd_hit()) {
        }
        key = std::toupper(kbd_get());
        if (key == 'Q') {
            term.printf("Q\n\n");
            return;
        }
        if (key == 0) kbd_get();  // an extended key's scan code goes unused
        protocol = protocol_of(key);
    }

    term.printf("%c\n\n", key);
    std::array<char, NAME_SIZE> name = {};
    std::array<char, EXPANDED_SIZE> path;
    // The transfer would only cancel a file it cannot open, after the receiver has asked for
    // it, and say nothing of why: the menu says it and sends nothing.
    dos_file* file = ask_file_to_read(name, path);
    if (!file) return;
    file_close(file);
    upload_file_list = {path.data(), nullptr};
    xfer_send(protocol, xfer_status, upload_file_list.data());
}
