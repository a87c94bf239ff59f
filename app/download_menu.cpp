// The download menu: the protocol, and for XMODEM the name of the file to create; batch
// files arrive in the current directory under the names their sender gives.
#include <array>
#include <cctype>
#include <cstdio>

#include "app/commands.h"
#include "app/config.h"
#include "app/zmodem_start.h"
#include "pc/pc.h"
#include "xfer/zmodem.h"

namespace {
constexpr size_t PATH_SIZE = 81;  // 80 characters and the NUL

// A directory that cannot be read is received into as ".".
void read_current_dir(std::array<char, PATH_SIZE>& dir) {
    if (!dir_current(dir.data(), dir.size())) std::snprintf(dir.data(), dir.size(), ".");
}

// A failure that the transfer's events did not explain gets its own line, so that every
// failure says why, and the remote's next output starts on a fresh line.
void receive(int16_t protocol, const char* path) {
    zm_receive_escape_all = host_options.zmodem_escape_all != 0;
    if (!xfer_receive(protocol, xfer_status, path) && xfer_failure) term.printf("\n%s\n", xfer_failure);
}
}  // namespace

void download_menu() {
    std::array<char, PATH_SIZE> dir;
    read_current_dir(dir);
    std::array<char, PATH_SIZE> name;

    print_protocol_menu();
    for (;;) {
        while (!kbd_hit()) {
        }
        switch (std::toupper(kbd_get())) {
        case 'X':
        case 'K':  // the receiver takes 1K blocks as they come: K is X
            term.printf("X\n\nPlease enter the filename: ");
            kbd_gets(name.data(), name.size());
            term.printf("\n");
            if (name[0] != '\0') receive(XMODEM, name.data());
            return;
        case 'Y':
            term.printf("Y\n\n");
            receive(YMODEM, dir.data());
            return;
        case 'G':
            term.printf("G\n\n");
            receive(YMODEM_G, dir.data());
            return;
        case 'Z':
            term.printf("Z\n\n");
            receive(ZMODEM, dir.data());
            return;
        case 'Q': term.printf("Q\n\n"); return;
        case 0: kbd_get(); break;  // the scan code of an extended key
        default: break;
        }
    }
}

void zmodem_download() {
    std::array<char, PATH_SIZE> dir;
    read_current_dir(dir);
    term.printf("\nZmodem download\n\n");
    receive(ZMODEM, dir.data());
}
