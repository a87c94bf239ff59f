#include "app/modem.h"

#include "platform/pc.h"
#include "serial/com.h"

void send_modem_string(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '~') {
            delay_ms(500);
            continue;
        }
        if (*p == '^') {
            // A trailing caret sends nothing but still costs its pause.
            if (p[1]) {
                ++p;
                com_putc(static_cast<int16_t>((*p - 64) & 0xFF));
            }
        } else {
            com_putc(*p);
        }
        delay_ms(50);
    }
}
