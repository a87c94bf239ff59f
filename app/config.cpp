/*
 * Holds the settings and the host's options in memory, and moves the settings to and from their
 * 173-byte file. Loading reads the file into a byte buffer and decodes that into config; saving
 * encodes config into such a buffer and writes it in one piece. Both directions share one table of
 * offsets, so the layout depends neither on struct padding nor on the host's byte order. Where no
 * file can be opened, loading creates one from the defaults through the same writer that saving
 * uses.
 */
#include "app/config.h"

#include <cstring>

#include "pc/pc.h"

config_rec config = {};
host_options_rec host_options = {};

bool direct_connection() {
    // The range test comes first, so a port of 0 from an all-zero record never reaches the shift.
    // COM2 tests bit 1, so direct_ports of 2 marks it alone.
    return config.port >= 1 && config.port <= 4 && ((host_options.direct_ports >> (config.port - 1)) & 1) != 0;
}

namespace {

// Each offset is the previous one plus that field's size: 10 + 81 = 91, 91 + 41 = 132, and 132 +
// 41 = 173, the file size.
constexpr size_t PORT_AT = 0, SPEED_AT = 2, FORMAT_AT = 6, LOCKED_AT = 8;
constexpr size_t INIT_AT = 10, HANGUP_AT = 91, PREFIX_AT = 132;

void put16(uint8_t* at, int16_t v) {
    auto u = static_cast<uint16_t>(v);
    at[0] = static_cast<uint8_t>(u);
    at[1] = static_cast<uint8_t>(u >> 8);
}

// Low byte first: 2400 is 0x960 and is stored as 60 09 00 00.
void put32(uint8_t* at, int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(u >> (8 * i));
}

int16_t get16(const uint8_t* at) { return static_cast<int16_t>(at[0] | (at[1] << 8)); }

int32_t get32(const uint8_t* at) {
    uint32_t u = 0;
    // Widening to unsigned before the shift keeps a top byte of 0x80 or more from overflowing a
    // signed int.
    for (int i = 0; i < 4; ++i) u |= uint32_t{at[i]} << (8 * i);
    return static_cast<int32_t>(u);
}

// A damaged or foreign file may hold a string with no terminator in its field; its last
// byte then becomes one, so that nothing reads past the field. A sound field is loaded as
// it stands, bytes after its terminator included.
template <size_t N>
void get_string(const uint8_t* at, char (&field)[N]) {
    std::memcpy(field, at, N);
    if (!std::memchr(field, '\0', N)) field[N - 1] = '\0';
}

void set_defaults() {
    config.port = 2;
    config.speed = 2400;
    config.format = 1;
    config.port_locked = 0;
    std::memset(config.init_string, 0, sizeof config.init_string);
    std::memset(config.hangup_string, 0, sizeof config.hangup_string);
    std::memset(config.dial_prefix, 0, sizeof config.dial_prefix);
    std::strcpy(config.init_string, "ATS0=0V1X4^M");
    std::strcpy(config.hangup_string, "~~~+++~~~ATH0^M");
    std::strcpy(config.dial_prefix, "ATDT");
}

// Takes over the open file and closes it even after a short write. Success needs all 173 bytes
// written and a clean close.
int write_config(dos_file* file) {
    uint8_t bytes[CONFIG_FILE_SIZE];
    config_encode(config, bytes);
    size_t written = file_write(file, bytes, sizeof bytes);
    return file_close(file) == 0 && written == sizeof bytes ? 1 : 0;
}

}  // namespace

void config_encode(const config_rec& rec, uint8_t (&bytes)[CONFIG_FILE_SIZE]) {
    put16(bytes + PORT_AT, rec.port);
    put32(bytes + SPEED_AT, rec.speed);
    put16(bytes + FORMAT_AT, rec.format);
    put16(bytes + LOCKED_AT, rec.port_locked);
    std::memcpy(bytes + INIT_AT, rec.init_string, sizeof rec.init_string);
    std::memcpy(bytes + HANGUP_AT, rec.hangup_string, sizeof rec.hangup_string);
    std::memcpy(bytes + PREFIX_AT, rec.dial_prefix, sizeof rec.dial_prefix);
}

void config_decode(const uint8_t (&bytes)[CONFIG_FILE_SIZE], config_rec& rec) {
    rec.port = get16(bytes + PORT_AT);
    rec.speed = get32(bytes + SPEED_AT);
    rec.format = get16(bytes + FORMAT_AT);
    rec.port_locked = get16(bytes + LOCKED_AT);
    get_string(bytes + INIT_AT, rec.init_string);
    get_string(bytes + HANGUP_AT, rec.hangup_string);
    get_string(bytes + PREFIX_AT, rec.dial_prefix);
}

void load_config() {
    if (dos_file* file = file_open(CONFIG_FILE_NAME, "rb")) {
        // A short file fills the record from its start; the rest stays zero.
        uint8_t bytes[CONFIG_FILE_SIZE] = {};
        file_read(file, bytes, sizeof bytes);
        file_close(file);
        config_decode(bytes, config);
        return;
    }
    dos_file* file = file_open(CONFIG_FILE_NAME, "wb");
    if (!file) return;  // neither readable nor creatable: the record stays all zero
    set_defaults();
    write_config(file);
}

int save_config() {
    dos_file* file = file_open(CONFIG_FILE_NAME, "w+b");
    return file ? write_config(file) : 0;
}
