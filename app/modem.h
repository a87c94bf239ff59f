// Modem command strings: "~" pauses 500 ms, "^" and a character sends that character's
// code minus 64, and every character sent is followed by 50 ms.
#pragma once

void send_modem_string(const char* text);

// One character of a modem string (a caret pair counts as one): whether it pauses, and the
// byte it sends, -1 for none. Returns the position of the next character.
struct modem_step {
    bool pause;
    int byte;
};
const char* modem_string_step(const char* text, modem_step& step);
