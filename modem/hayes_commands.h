// The Hayes command set of the virtual modem, apart from any line or socket: the settings
// a command line changes, the carrying out of one line, and result codes as a real modem
// words them. What a line asks of the call itself (dial, answer, go online, hang up) comes
// back in the Outcome for the modem to do.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::hayes {

// Commands are told apart in any case, in every locale.
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

enum class Result : uint8_t { OK, CONNECT, RING, NO_CARRIER, ERROR, BUSY, NO_ANSWER };

constexpr size_t REGISTER_COUNT = 39;  // S0 to S38
// S-registers the modem acts on.
constexpr size_t S_ANSWER_RINGS = 0, S_RING_COUNT = 1, S_ESCAPE = 2, S_CR = 3, S_LF = 4, S_BS = 5;
constexpr size_t S_CARRIER_WAIT = 7, S_GUARD = 12;

constexpr std::array<uint8_t, REGISTER_COUNT> factory_registers() {
    std::array<uint8_t, REGISTER_COUNT> r{};
    r[S_ESCAPE] = '+';
    r[S_CR] = 13;
    r[S_LF] = 10;
    r[S_BS] = 8;
    r[6] = 2;    // dial tone wait
    r[S_CARRIER_WAIT] = 50;
    r[8] = 2;    // comma pause
    r[9] = 6;    // carrier detect time
    r[10] = 14;  // carrier loss time
    r[11] = 95;  // DTMF duration
    r[S_GUARD] = 50;
    return r;
}

struct Settings {
    bool echo = true;        // E
    bool verbose = true;     // V
    bool quiet = false;      // Q
    uint8_t level = 4;       // X: which results are told apart
    uint8_t dcd_mode = 1;    // &C: 0 DCD always on, 1 DCD follows the carrier
    uint8_t dtr_mode = 2;    // &D: 0 ignore, 1 command mode, 2 hang up, 3 hang up and reset
    std::array<uint8_t, REGISTER_COUNT> s = factory_registers();
    uint8_t selected = 0;    // the register that a bare "=" or "?" refers to

    uint64_t guard_us() const { return uint64_t{s[S_GUARD]} * 20'000; }  // fiftieths of a second
    uint64_t carrier_wait_us() const { return uint64_t{s[S_CARRIER_WAIT]} * 1'000'000; }
    // The escape character; above 127 there is none.
    int escape_char() const { return s[S_ESCAPE] <= 127 ? s[S_ESCAPE] : -1; }
};

struct Outcome {
    enum class Then : uint8_t { RESULT, DIAL, ANSWER, ONLINE };
    Then then = Then::RESULT;
    Result result = Result::OK;  // with RESULT
    bool hang_up = false;        // H or Z: a call in progress ends before anything else
    std::string info;            // information text (S-register values, I, &V), formatted
    std::string dial;            // with DIAL: the dial string, the rest of the line
};

// Carries out one command line, the text between "AT" and the carriage return. Commands
// run left to right; the first one that is not understood or out of range stops the line
// with ERROR, and what ran before it stays done, as on a real modem.
Outcome execute(std::string_view line, Settings& settings);

// A result as the modem sends it: "\r\nOK\r\n" verbose, "0\r" numeric, nothing when quiet.
// connect_speed goes with CONNECT; 0 leaves the speed out.
std::string format_result(const Settings& settings, Result result, int32_t connect_speed);

}  // namespace platform::hayes
