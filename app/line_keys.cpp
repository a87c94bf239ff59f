// The keys of the user's hand on the line, beside the design's table: a BREAK (Alt-B), DTR
// and RTS toggled (Alt-T, Alt-R) and pulsed (Alt-P, Alt-O), and the pulses the host asks for
// once the port is set. Each key says what it did on the host's notice row, which leaves the
// far end's screen as it drew it.
#include <cstdio>

#include "app/commands.h"
#include "app/config.h"
#include "pc/pc.h"
#include "serial/com.h"

namespace {

constexpr int16_t BREAK_MS = 250;     // as long as a Linux console's Magic SysRq wants
constexpr int16_t KEY_PULSE_MS = 100;  // long enough for a board's reset circuit

struct line_pin {
    const char* name;
    void (*set)(int16_t flag);
    int16_t (*get)();
};
constexpr line_pin DTR_PIN = {"DTR", com_user_dtr, com_get_dtr};
constexpr line_pin RTS_PIN = {"RTS", com_user_rts, com_get_rts};

void toggle(const line_pin& pin) {
    int16_t raise = pin.get() ? 0 : 1;
    pin.set(raise);
    char text[64];
    if (!raise)
        std::snprintf(text, sizeof text, "%s low", pin.name);
    else if (pin.get())
        std::snprintf(text, sizeof text, "%s high", pin.name);
    else
        std::snprintf(text, sizeof text, "%s high once the receive buffer drains", pin.name);
    sys_notice(text);
}

// Low for ms, then raised again, whatever it was before.
void pulse(const line_pin& pin, int16_t ms) {
    pin.set(0);
    delay_ms(static_cast<unsigned>(ms));
    pin.set(1);
}

void key_pulse(const line_pin& pin) {
    pulse(pin, KEY_PULSE_MS);
    char text[64];
    std::snprintf(text, sizeof text, "%s pulsed %d ms", pin.name, KEY_PULSE_MS);
    sys_notice(text);
}

}  // namespace

void send_break() {
    if (com_send_break(BREAK_MS))
        sys_notice("BREAK sent");
    else
        sys_notice("BREAK not sent: this line cannot carry one");
}

void toggle_dtr() { toggle(DTR_PIN); }
void toggle_rts() { toggle(RTS_PIN); }
void pulse_dtr() { key_pulse(DTR_PIN); }
void pulse_rts() { key_pulse(RTS_PIN); }

void play_start_pulses() {
    for (uint8_t i = 0; i < host_options.pulse_count && i < MAX_START_PULSES; ++i) {
        const start_pulse& step = host_options.pulses[i];
        pulse(step.line == PULSE_RTS ? RTS_PIN : DTR_PIN, step.ms);
    }
}
