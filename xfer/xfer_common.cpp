// What the sender and the receiver share: the block buffer, the check values, the timed
// read, the header block, base names, the cancel sequence and the port take-over.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "serial/com.h"
#include "xfer/xfer.h"

std::array<uint8_t, XFER_BLOCK_SIZE> xfer_buffer = {};

namespace {
constexpr int CANCEL_LENGTH = 8;
constexpr int32_t ASK_EVERY_CLOCKS = 9;  // about half a second
// Bytes of noise that may stand before a protocol byte; a far end that talks says more.
constexpr uint16_t NOISE_BYTES = 2;
constexpr int32_t TALK_CLOCKS = 18;  // a second for a protocol byte to follow
// "%lld %lo" of a length of up to 11 digits and a 32-bit time needs at most 23 characters
// and its NUL; a name longer than a base name may take the rest of the block and no more.
constexpr size_t HEADER_NAME_MAX = XFER_HEADER_SIZE - 1 - 24;
// The callback the waits of the current transfer ask, and what they heard.
xfer_status_fn wait_status = nullptr;
bool user_left = false;
int32_t last_asked = 0;

// Clock counts wrap: they are compared by their distance.
int32_t clocks_between(int32_t from, int32_t to) {
    return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}
int32_t clock_after(int32_t from, int32_t clocks) {
    return static_cast<int32_t>(static_cast<uint32_t>(from) + static_cast<uint32_t>(clocks));
}
int32_t sooner(int32_t a, int32_t b) { return clocks_between(a, b) > 0 ? a : b; }

// The fewest clocks after which a wait of seconds is over, by the floating-point rule the
// waits test it with.
int32_t wait_clocks(double seconds) {
    auto clocks = static_cast<int32_t>(seconds * CLOCKS_PER_SECOND);
    while (clocks > 0 && !(seconds > (clocks - 1) / CLOCKS_PER_SECOND)) --clocks;
    while (seconds > clocks / CLOCKS_PER_SECOND) ++clocks;
    return clocks;
}

// Whether the user has left, at clock count now: the callback is asked every half second.
bool user_left_at(int32_t start, int32_t now) {
    if (user_left) return true;
    if (!wait_status || clocks_between(start, now) < ASK_EVERY_CLOCKS ||
        clocks_between(last_asked, now) < ASK_EVERY_CLOCKS)
        return false;
    last_asked = now;
    user_left = wait_status(XS_WAITING, 0, "") == 0;
    return user_left;
}
// The count at which user_left_at asks next, for a wait from start that has a callback.
int32_t next_ask(int32_t start) {
    return clock_after(clocks_between(start, last_asked) > 0 ? last_asked : start, ASK_EVERY_CLOCKS);
}
}  // namespace

int32_t xfer_clocks_since(int32_t start) { return clocks_between(start, elapsed_clock()); }

namespace {
// CRC-16 eight bytes a step (slicing by eight): slices[k] is the table for a byte k places
// before the end of the step, so a 1K block costs an eighth of the table look-ups.
constexpr std::array<std::array<uint16_t, 256>, 8> make_crc16_slices() {
    std::array<std::array<uint16_t, 256>, 8> slices{};
    slices[0] = crc16_table;
    for (size_t k = 1; k < slices.size(); ++k)
        for (size_t i = 0; i < 256; ++i) {
            uint16_t v = slices[k - 1][i];
            slices[k][i] = static_cast<uint16_t>(static_cast<uint16_t>(v << 8) ^ crc16_table[v >> 8]);
        }
    return slices;
}
constexpr std::array<std::array<uint16_t, 256>, 8> crc16_slices = make_crc16_slices();
}  // namespace

uint16_t xfer_crc16_run(uint16_t crc, const uint8_t* data, size_t length) {
    const auto& t = crc16_slices;
    for (; length >= 8; data += 8, length -= 8)
        crc = static_cast<uint16_t>(t[7][data[0] ^ (crc >> 8)] ^ t[6][data[1] ^ (crc & 0xFF)] ^ t[5][data[2]] ^
                                    t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]]);
    for (size_t i = 0; i < length; ++i) crc = xfer_crc16_step(crc, data[i]);
    return crc;
}

uint16_t xfer_crc16(const uint8_t* data, size_t length) { return xfer_crc16_run(0, data, length); }

uint8_t xfer_checksum(const uint8_t* data, size_t length) {
    uint16_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint16_t>(sum + data[i]);
    return static_cast<uint8_t>(sum);
}

bool xfer_byte_waits(int16_t seconds) {
    int32_t start = elapsed_clock();
    for (;;) {
        if (com_ready()) return true;
        if (!com_carrier() || xfer_wait_look(start, seconds) != WaitLook::GOES_ON) return false;
    }
}

int16_t xfer_timed_getc(int16_t seconds) { return xfer_byte_waits(seconds) ? com_getc() : -1; }

bool xfer_timed_read(uint8_t* buffer, size_t length, int16_t seconds) {
    for (size_t got = 0; got < length;) {
        if (!xfer_byte_waits(seconds)) return false;
        size_t room = std::min<size_t>(length - got, INT16_MAX);
        got += static_cast<size_t>(com_read(buffer + got, static_cast<int16_t>(room)));
    }
    return true;
}

// The design looks at the keyboard only when an event reaches the callback, and a silent
// far end raises none for a minute: a wait asks on its own, with a code that shows nothing.
bool xfer_user_left(int32_t start) { return user_left_at(start, elapsed_clock()); }

WaitLook xfer_wait_look(int32_t start, double seconds) {
    if (user_left) return WaitLook::USER_LEFT;
    int32_t over = clock_after(start, wait_clocks(seconds));
    int32_t now = elapsed_clock_toward(wait_status ? sooner(over, next_ask(start)) : over);
    if (user_left_at(start, now)) return WaitLook::USER_LEFT;
    return clocks_between(over, now) >= 0 ? WaitLook::OVER : WaitLook::GOES_ON;
}

bool xfer_user_has_left() { return user_left; }

bool xfer_far_end_talks(xfer_byte_test is_protocol) {
    int32_t start = elapsed_clock();
    for (;;) {
        uint16_t waiting = com_rx_count();
        // Past the noise a protocol byte or none says the same (the far end talks): only the
        // first few bytes are looked at, however full the ring.
        for (uint16_t i = 1; i < waiting && i <= NOISE_BYTES; ++i) {
            if (!is_protocol(com_peek(i))) continue;
            for (uint16_t dropped = 0; dropped < i; ++dropped) com_getc();
            return false;
        }
        if (waiting > NOISE_BYTES || xfer_clocks_since(start) >= TALK_CLOCKS) return true;
        if (!com_carrier() || xfer_user_left(start)) return false;
    }
}

int16_t xfer_fill_block(int16_t length, dos_file* file) {
    if (length <= 0 || static_cast<size_t>(length) > XFER_BLOCK_SIZE) return 0;
    size_t size = static_cast<size_t>(length);
    size_t got = file_read(file, xfer_buffer.data(), size);
    if (got == 0) return 0;
    if (got < size) std::memset(xfer_buffer.data() + got, SUB, size - got);
    return 1;
}

void xfer_header_block(const char* name, dos_file* file) {
    std::memset(xfer_buffer.data(), 0, XFER_HEADER_SIZE);
    if (!name) return;
    size_t name_length = std::strlen(name);
    if (name_length > HEADER_NAME_MAX) name_length = HEADER_NAME_MAX;
    std::memcpy(xfer_buffer.data(), name, name_length);

    file_seek(file, 0, SEEK_END);
    int64_t length = file_tell(file);
    file_seek(file, 0, SEEK_SET);

    char* text = reinterpret_cast<char*>(xfer_buffer.data()) + name_length + 1;
    std::snprintf(text, XFER_HEADER_SIZE - name_length - 1, "%lld %lo", static_cast<long long>(length),
                  static_cast<unsigned long>(static_cast<uint32_t>(xfer_file_seconds(file))));
}

int32_t xfer_file_seconds(dos_file* file) {
    dos_stamp stamp = file_get_stamp(file);
    std::tm fields{};
    fields.tm_sec = (stamp.time & 0x1F) * 2;
    fields.tm_min = (stamp.time >> 5) & 0x3F;
    fields.tm_hour = stamp.time >> 11;
    fields.tm_mday = stamp.date & 0x1F;
    fields.tm_mon = ((stamp.date >> 5) & 0x0F) - 1;
    fields.tm_year = (stamp.date >> 9) + 80;
    fields.tm_isdst = 0;
    // The stamp is a time at zero offset from UTC.
    env_put("TZ=GMT0GMT");
    tz_reread();
    return time_from_local(&fields);
}

void xfer_cancel() {
    for (int i = 0; i < CANCEL_LENGTH; ++i) com_putc(CAN);
}

// Drive and directories go: ":" and "\" as DOS writes them, and "/" as this host does.
const char* xfer_last_component(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == ':' || *p == '\\' || *p == '/') base = p + 1;
    return base;
}

void xfer_base_name(const char* path, char* out) {
    const char* base = xfer_last_component(path);
    size_t length = std::strlen(base);
    if (length > XFER_BASE_NAME_SIZE - 1) length = XFER_BASE_NAME_SIZE - 1;
    std::memcpy(out, base, length);
    out[length] = '\0';
}

xfer_port_settings xfer_take_port(xfer_status_fn status) {
    wait_status = status;
    user_left = false;
    last_asked = elapsed_clock();
    xfer_port_settings saved{};
    saved.data_bits = com_get_data_bits();
    saved.parity = com_get_parity();
    saved.stop_bits = com_get_stop_bits();
    saved.xon_flow = com_get_xon_flow();
    com_set_format(8, 0, 1);
    com_set_xon_flow(0);
    return saved;
}

void xfer_hand_back(const xfer_port_settings& saved) {
    wait_status = nullptr;
    com_set_format(saved.data_bits, saved.parity, saved.stop_bits);
    com_set_xon_flow(saved.xon_flow);
}
