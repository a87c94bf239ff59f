// The upload menu: a protocol, one file name (or, with ZMODEM, a pattern for a batch), and the
// send.
#include <array>
#include <cctype>

#include "app/commands.h"
#include "app/config.h"
#include "app/name_prompt.h"
#include "app/zmodem_start.h"
#include "pc/pc.h"
#include "xfer/xfer_send.h"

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
    case 'Z': return ZMODEM;
    default: return 0;
    }
}

// The name prompt and the send. The transfer would only cancel a file it cannot open, after
// the receiver has asked for it, and say nothing of why: the menu says it and sends nothing.
void send_named(int16_t protocol) {
    std::array<char, NAME_SIZE> name = {};
    std::array<char, EXPANDED_SIZE> path;
    if (!ask_file_name(name, path)) return;
    zmodem_escape_all(host_options.zmodem_escape_all != 0);
    if (protocol == ZMODEM && name_is_pattern(path.data())) {
        if (const char* const* files = pattern_files(name.data(), path.data())) xfer_send(protocol, xfer_status, files);
        return;
    }
    dos_file* file = open_to_read(name.data(), path.data());
    if (!file) return;
    file_close(file);
    upload_file_list = {path.data(), nullptr};
    xfer_send(protocol, xfer_status, upload_file_list.data());
}

}  // namespace

void print_protocol_menu() {
    term.printf("\n");
    term.printf("<X> - Xmodem\n");
    term.printf("<K> - Xmodem-1K\n");
    term.printf("<Y> - Ymodem\n");
    term.printf("<G> - Ymodem-G\n");
    term.printf("<Z> - Zmodem\n");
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
    send_named(protocol);
}

void zmodem_upload() {
    term.printf("\nZmodem upload\n\n");
    send_named(ZMODEM);
}
