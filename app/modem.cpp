/*
 * Each pass of the send loop has the parser consume one step, then acts on its pause flag or byte.
 */
#include "app/modem.h"

#include "pc/pc.h"
#include "serial/com.h"

const char* modem_string_step(const char* text, modem_step& step) {
    auto c = static_cast<unsigned char>(*text);
    step = modem_step{c == '~', c == '~' ? -1 : c};
    if (c != '^') return text + 1;
    // A trailing caret sends nothing but still costs its pause.
    if (!text[1]) {
        step.byte = -1;
        return text + 1;
    }
    // "^M" gives 77 - 64 = 13; the mask turns "^?" (63 - 64) into 255, not the -1 that sends
    // nothing.
    step.byte = (static_cast<unsigned char>(text[1]) - 64) & 0xFF;
    return text + 2;
}

void send_modem_string(const char* text) {
    modem_step step;
    while (*text) {
        text = modem_string_step(text, step);
        if (step.pause) {
            delay_ms(500);
            continue;
        }
        if (step.byte >= 0) com_putc(static_cast<int16_t>(step.byte));
        delay_ms(50);
    }
}
