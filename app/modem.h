// Modem command strings: "~" pauses 500 ms, "^" and a character sends that character's
// code minus 64, and every character sent is followed by 50 ms.
#pragma once

void send_modem_string(const char* text);
