// Formatted printing into the interpreter, and the terminal object.
#include <cstdarg>
#include <cstdio>

#include "pc/pc.h"
#include "serial/com.h"
#include "term/ansi.h"

void (*ansi_reply)(int16_t byte) = nullptr;
int16_t ansi_reply_enabled = 0;

namespace {

constexpr int32_t PRINT_BUFFER_SIZE = 1024;

// Formats into a heap buffer of 1024 bytes; a longer result is cut to what fits. What is
// shown ends at the result's first NUL (a "%c" of 0 ends the text), as with ansi_puts.
int print_formatted(const char* fmt, va_list args) {
    char* buffer = static_cast<char*>(heap_alloc(PRINT_BUFFER_SIZE));
    if (!buffer) return -1;
    int length = std::vsnprintf(buffer, PRINT_BUFFER_SIZE, fmt, args);
    if (length >= PRINT_BUFFER_SIZE) length = PRINT_BUFFER_SIZE - 1;
    if (length > 0) ansi_puts(buffer);
    heap_free(buffer);
    return length;
}

}  // namespace

void ansi_puts(const char* text) {
    for (; *text; ++text) ansi_putc(static_cast<unsigned char>(*text));
}

int ansi_printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int length = print_formatted(fmt, args);
    va_end(args);
    return length;
}

ansi_terminal::ansi_terminal() {
    ansi_reply = com_putc;
    ansi_reply_enabled = 1;
}

int ansi_terminal::printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int length = print_formatted(fmt, args);
    va_end(args);
    return length;
}
