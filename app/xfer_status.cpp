// The progress display of both transfer directions, and Esc to abort.
#include <array>
#include <cctype>

#include "app/commands.h"
#include "platform/pc.h"
#include "xfer/xfer.h"

namespace {

constexpr int ESC = 27;

// An upper-case copy for the display; the transfer's own text stays as it is.
const char* upper(const char* text, std::array<char, 256>& copy) {
    size_t i = 0;
    for (; text[i] && i + 1 < copy.size(); ++i) copy[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    copy[i] = '\0';
    return copy.data();
}

}  // namespace

int16_t xfer_status(int16_t event, int32_t value, const char* text) {
    std::array<char, 256> copy;
    long number = value;
    switch (event) {
    case XS_SENDING:
        term.printf("Sending: %s\n", upper(text, copy));
        term.printf("Length : %ld\n", number);
        break;
    case XS_RECEIVING:
        term.printf("Receiving: %s\n", upper(text, copy));
        term.printf("Length : %ld\n", number);
        break;
    case XS_SENT: term.printf("%ld bytes sent.\r", number); break;
    case XS_RECEIVED: term.printf("%ld bytes received.\r", number); break;
    case XS_ERROR: term.printf("\nError: %s in block %ld\n", text, number); break;
    case XS_MESSAGE: term.printf("\n%s\n", text); break;
    default: break;
    }
    if (!kbd_hit()) return 1;
    int key = kbd_get();
    if (key == 0) {
        kbd_get();
        return 1;
    }
    return key == ESC ? 0 : 1;
}
