// The progress callback of both transfer directions: it shows each event and lets the
// user abort with Esc, never waiting for a key.
#include <array>
#include <cstring>

#include "app/commands.h"
#include "pc/pc.h"
#include "xfer/xfer.h"

namespace {

constexpr int ESC = 27;
// A formatted print shows at most 1023 characters, so a longer copy would never be seen.
constexpr size_t UPPER_COPY_SIZE = 1024;

// Letters a to z only; the transfer's own text stays as it is.
void upper_copy(const char* text, std::array<char, UPPER_COPY_SIZE>& out) {
    size_t i = 0;
    for (; text[i] && i + 1 < out.size(); ++i) {
        char c = text[i];
        out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    out[i] = '\0';
}

void show_file(const char* label, int64_t length, const char* name) {
    std::array<char, UPPER_COPY_SIZE> upper;
    upper_copy(name, upper);
    term.printf("%s: %s\n", label, upper.data());
    term.printf("Length : %lld\n", static_cast<long long>(length));
}

}  // namespace

int16_t xfer_status(int16_t event, int64_t value, const char* text) {
    // A wait's ask looks for Esc alone: what else was typed goes to the line afterwards. A
    // note is the transfer's own line, which takes no key.
    switch (event) {
    case XS_WAITING: return kbd_take(ESC) ? 0 : 1;
    case XS_NOTE:
        term.printf("\n%s\n", text);
        return 1;
    case XS_SENDING: show_file("Sending", value, text); break;
    case XS_RECEIVING: show_file("Receiving", value, text); break;
    case XS_SENT: term.printf("%lld bytes sent.\r", static_cast<long long>(value)); break;
    case XS_RECEIVED: term.printf("%lld bytes received.\r", static_cast<long long>(value)); break;
    case XS_ERROR: term.printf("\nError: %s in block %lld\n", text, static_cast<long long>(value)); break;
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
