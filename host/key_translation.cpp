#include "host/key_translation.h"

#include <cstddef>

#include "pc/keyboard.h"

namespace platform {

namespace {

constexpr uint8_t BS = 8, DEL = 127;

}  // namespace

std::string_view vt100_sequence(uint8_t scan) {
    switch (scan) {
    case scan::UP: return "\x1b[A";
    case scan::DOWN: return "\x1b[B";
    case scan::RIGHT: return "\x1b[C";
    case scan::LEFT: return "\x1b[D";
    case scan::HOME: return "\x1b[H";
    case scan::END: return "\x1b[F";
    case scan::INSERT: return "\x1b[2~";
    case scan::DELETE: return "\x1b[3~";
    case scan::F2: return "\x1bOQ";
    case scan::F2 + 1: return "\x1bOR";
    case scan::F2 + 2: return "\x1bOS";
    case scan::F2 + 3: return "\x1b[15~";
    case scan::F2 + 4: return "\x1b[17~";
    case scan::F2 + 5: return "\x1b[18~";
    case scan::F2 + 6: return "\x1b[19~";
    case scan::F2 + 7: return "\x1b[20~";
    case scan::F10: return "\x1b[21~";
    default: return {};
    }
}

void translate_keys(const KeyOptions& options, std::span<const uint8_t> codes, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < codes.size(); ++i) {
        uint8_t code = codes[i];
        if (code == 0 && i + 1 < codes.size()) {
            // An extended key: 0 and its scan code, always handed over together.
            uint8_t scan_code = codes[++i];
            std::string_view sequence = options.vt100_keys ? vt100_sequence(scan_code) : std::string_view{};
            if (sequence.empty()) {
                out.insert(out.end(), codes.begin() + static_cast<std::ptrdiff_t>(i - 1), codes.end());
                return;
            }
            out.insert(out.end(), sequence.begin(), sequence.end());
        } else if (code == BS && options.backspace_del) {
            out.push_back(DEL);
        } else {
            out.push_back(code);
        }
    }
}

}  // namespace platform
