// The keys a host on the far end expects, as the user chooses them: Backspace as DEL, and the
// extended keys the program's key table leaves unused (which it would drop) as the VT100/ANSI
// sequences a shell or a BBS reads. Applied to the PC codes the decoder gives, before they
// reach the keyboard buffer, and only while the main loop is the one to read them (a menu
// wants the keys as designed); with no option on, the codes pass unchanged. While the host's
// xterm emulation is on, the keys the main loop reads are an xterm's instead.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/key_decoder.h"

namespace platform {

class XtermEmulation;

struct KeyOptions {
    bool backspace_del = false;  // Backspace (BS, 8) sends DEL (127)
    bool vt100_keys = false;     // arrows, Home, End, Insert, Delete and F2-F10 send sequences
};

// The VT100/ANSI sequence an extended key sends with vt100_keys, or empty when it has none.
std::string_view vt100_sequence(uint8_t scan);

// Appends codes to out, translated as options say. An extended key left as it is may run a
// command, which would read the keys after it: those go as they are.
void translate_keys(const KeyOptions& options, std::span<const uint8_t> codes, std::vector<uint8_t>& out);

// Appends the bytes an xterm sends for event, in the modes the far end has set in xterm
// (application cursor keys, bracketed paste): typed text as the UTF-8 it came as, Alt as an
// ESC before the key. A NUL has no way through the PC's keyboard (0 begins an extended key)
// and is dropped.
void xterm_bytes(XtermEmulation& xterm, const KeyEvent& event, std::string& out);

}  // namespace platform
