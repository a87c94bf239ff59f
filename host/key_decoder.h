// The host terminal's keys as PC key codes. Terminals send a key as a byte, a UTF-8
// character or an escape sequence (xterm, vt220, the Linux console, tmux); the PC's BIOS
// gives a code, or 0 and a scan code for an extended key. A lone Esc and the start of a
// sequence look alike, so an ESC waits a little for what follows, as ncurses does.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

class KeyDecoder {
public:
    // How long an ESC waits for the rest of its sequence.
    static constexpr uint64_t ESC_WAIT_US = 40'000;

    // With utf8, bytes from 0x80 up are UTF-8 and become the PC's character for them;
    // otherwise they are taken as the PC's own codes.
    explicit KeyDecoder(bool utf8) : utf8_(utf8) {}

    // Decodes bytes that arrived at now_us, appending PC codes to out.
    void feed(std::span<const uint8_t> bytes, uint64_t now_us, std::vector<uint8_t>& out);
    // Settles a sequence that has waited its time: ESC alone is the Esc key, ESC O is Alt-O.
    void expire(uint64_t now_us, std::vector<uint8_t>& out);
    // When the incomplete sequence held now is settled, or UINT64_MAX.
    uint64_t deadline_us() const;

private:
    enum class State { GROUND, ESC, CSI, CSI_BRACKET, SS3, UTF8 };

    void ground(uint8_t byte, uint64_t now_us, std::vector<uint8_t>& out);
    void after_esc(uint8_t byte, uint64_t now_us, std::vector<uint8_t>& out);
    void in_csi(uint8_t byte, uint64_t now_us, std::vector<uint8_t>& out);
    void in_utf8(uint8_t byte, uint64_t now_us, std::vector<uint8_t>& out);
    void finish_csi(uint8_t final_byte, std::vector<uint8_t>& out) const;
    void settle(std::vector<uint8_t>& out);

    bool utf8_;
    State state_ = State::GROUND;
    uint64_t since_us_ = 0;  // when the incomplete sequence began
    std::array<uint8_t, 16> params_{};
    size_t param_count_ = 0;
    bool params_overflowed_ = false;
    char32_t utf8_value_ = 0;
    int utf8_missing_ = 0;
};

}  // namespace platform
