// The keys a host on the far end expects, as the user chooses them: Backspace as DEL, and the
// extended keys the program's key table leaves unused (which it would drop) as the VT100/ANSI
// sequences a shell or a BBS reads. Applied to the PC codes the decoder gives, before they
// reach the keyboard buffer, and only while the main loop is the one to read them (a menu
// wants the keys as designed); with no option on, the codes pass unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

struct KeyOptions {
    bool backspace_del = false;  // Backspace (BS, 8) sends DEL (127)
    bool vt100_keys = false;     // arrows, Home, End, Insert, Delete and F2-F10 send sequences
};

// The VT100/ANSI sequence an extended key sends with vt100_keys, or empty when it has none.
std::string_view vt100_sequence(uint8_t scan);

// Appends codes to out, translated as options say. An extended key left as it is may run a
// command, which would read the keys after it: those go as they are.
void translate_keys(const KeyOptions& options, std::span<const uint8_t> codes, std::vector<uint8_t>& out);

}  // namespace platform
