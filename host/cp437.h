// The PC's character set (code page 437) in a host terminal: each code as the Unicode
// character the PC's screen font draws for it, and as a plain ASCII stand-in for
// terminals that cannot show Unicode.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// What the PC's font shows for code: the glyphs of the control codes too (a cell holding
// 1 shows a smiling face), a blank for 0.
char32_t cp437_glyph(uint8_t code);
// The closest printable ASCII character.
char cp437_ascii(uint8_t code);
// The code whose glyph is ch, for text typed on the host; none when the PC has no such
// character. Control characters and ASCII map to themselves.
std::optional<uint8_t> cp437_from_unicode(char32_t ch);

}  // namespace platform
