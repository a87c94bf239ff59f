// ZMODEM's frames: headers and data subpackets, escaped on the way out and unescaped,
// checked and bounded on the way in. The line is read a run at a time into a look-ahead
// store and written a frame at a time, so that a stream of 8 KiB subpackets costs a few
// platform calls each, not one a byte.
#include <algorithm>

#include "serial/com.h"
#include "xfer/zmodem.h"

std::array<uint8_t, ZM_DATA_MAX> zm_buffer = {};

namespace {

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr uint8_t DLE = 0x10;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t HIGH_BIT = 0x80;
constexpr int CANS_TO_ABORT = 5;
// A subpacket's end read by read_escaped, told from a data byte by this bit.
constexpr int16_t END_MARK = 0x100;
// The CRC-32 of a frame followed by its own inverted CRC, little-endian.
constexpr uint32_t CRC32_RESIDUE = 0xDEBB20E3;

// How a byte goes out: as it is, after a ZDLE with bit 6 flipped, or as a ZRUB.
constexpr uint8_t PLAIN = 0;
constexpr uint8_t ESCAPED = 1;
constexpr uint8_t AFTER_AT = 2;  // escaped only behind an "@": Telenet's escape is "@" CR
constexpr uint8_t RUB = 3;

constexpr bool is_control(unsigned c) { return (c & 0x60) == 0; }

// What every ZMODEM peer escapes: ZDLE, and what flow control or a network's command
// mode would take from the line.
constexpr std::array<uint8_t, 256> make_escapes(bool all) {
    std::array<uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        unsigned low = c & 0x7F;
        if (low == ZDLE || low == DLE || low == XON || low == XOFF) table[c] = ESCAPED;
        else if (low == CR) table[c] = all ? ESCAPED : AFTER_AT;
        else if (all && is_control(c)) table[c] = ESCAPED;
        else if (all && low == 0x7F) table[c] = RUB;
    }
    return table;
}
constexpr std::array<uint8_t, 256> escapes = make_escapes(false);
constexpr std::array<uint8_t, 256> escapes_all = make_escapes(true);

// The bytes the reader cannot copy straight: ZDLE, and the flow-control bytes a line may
// insert, which are never data (data has them escaped); with escape-all on, every control
// byte, which the far end escapes too, so that a bare one is noise.
constexpr std::array<bool, 256> make_specials(bool all) {
    std::array<bool, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = c == ZDLE || (c & 0x7F) == XON || (c & 0x7F) == XOFF || (all && is_control(c));
    return table;
}
constexpr std::array<bool, 256> specials = make_specials(false);
constexpr std::array<bool, 256> specials_all = make_specials(true);

bool escape_all = false;
uint8_t last_sent = 0;
// The last subpacket sent left its frame open (ZCRCG, ZCRCQ), and with which CRC.
bool frame_open = false;
bool frame_crc32 = false;

// The frame being built: a whole subpacket escaped at worst doubles, with its end and CRC.
constexpr size_t OUT_SIZE = 2 * ZM_DATA_MAX + 32;
std::array<uint8_t, OUT_SIZE> out = {};
size_t out_length = 0;

// What came from the ring ahead of what has been read.
constexpr size_t AHEAD_SIZE = 4096;
std::array<uint8_t, AHEAD_SIZE> ahead = {};
size_t ahead_pos = 0;
size_t ahead_length = 0;

// CRC-32 eight bytes a step over a run (slicing by eight): a stream's data is checked at a
// fraction of a table look-up a byte. slices[k] is the table for a byte k places ahead.
constexpr std::array<std::array<uint32_t, 256>, 8> make_slices() {
    std::array<std::array<uint32_t, 256>, 8> slices{};
    slices[0] = crc32_table;
    for (size_t k = 1; k < slices.size(); ++k)
        for (size_t i = 0; i < 256; ++i) slices[k][i] = (slices[k - 1][i] >> 8) ^ crc32_table[slices[k - 1][i] & 0xFF];
    return slices;
}
constexpr std::array<std::array<uint32_t, 256>, 8> slices = make_slices();

void put_raw(uint8_t byte) { out[out_length++] = byte; }

void put_escaped(uint8_t byte) {
    const auto& table = escape_all ? escapes_all : escapes;
    uint8_t how = table[byte];
    if (how == AFTER_AT && (last_sent & 0x7F) != '@') how = PLAIN;
    if (how == RUB) {
        put_raw(ZDLE);
        byte = byte == 0x7F ? ZRUB0 : ZRUB1;
    } else if (how != PLAIN) {
        put_raw(ZDLE);
        byte ^= 0x40;
    }
    put_raw(byte);
    last_sent = byte;
}

void put_hex(uint8_t byte) {
    constexpr char digits[] = "0123456789abcdef";
    put_raw(static_cast<uint8_t>(digits[byte >> 4]));
    put_raw(static_cast<uint8_t>(digits[byte & 0x0F]));
}

// The frame built, to the line; the store empty again.
bool flush_out() {
    auto length = static_cast<int16_t>(out_length);
    out_length = 0;
    return com_write(out.data(), length) == length;
}

// The CRC of a header's type and four bytes, or of a subpacket's data and end, escaped
// behind it: CRC-16 high byte first, CRC-32 inverted and low byte first.
void put_crc16(uint16_t crc) {
    put_escaped(static_cast<uint8_t>(crc >> 8));
    put_escaped(static_cast<uint8_t>(crc));
}
void put_crc32(uint32_t crc) {
    crc = ~crc;
    for (int i = 0; i < 4; ++i) put_escaped(static_cast<uint8_t>(crc >> (8 * i)));
}

uint16_t header_crc16(const zm_header& header) {
    uint16_t crc = zm_crc16_update(0, header.type);
    for (uint8_t byte : header.data) crc = zm_crc16_update(crc, byte);
    return crc;
}
uint32_t header_crc32(const zm_header& header) {
    uint32_t crc = zm_crc32_update(0xFFFFFFFF, header.type);
    for (uint8_t byte : header.data) crc = zm_crc32_update(crc, byte);
    return crc;
}

// The look-ahead store refilled from the ring once a byte waits there within seconds.
bool refill(int16_t seconds) {
    if (!xfer_byte_waits(seconds)) return false;
    ahead_pos = 0;
    ahead_length = static_cast<size_t>(com_read(ahead.data(), static_cast<int16_t>(AHEAD_SIZE)));
    return ahead_length > 0;
}

int16_t next_byte(int16_t seconds) {
    if (ahead_pos == ahead_length && !refill(seconds)) return -1;
    return ahead[ahead_pos++];
}

// The next byte if one is already here, left where it is; -1 otherwise.
int16_t peek_waiting() {
    if (ahead_pos == ahead_length && (!com_ready() || !refill(0))) return -1;
    return ahead[ahead_pos];
}

// One byte of a header or subpacket, unescaped: its value, END_MARK with a subpacket's end,
// or a ZM_ result. Flow-control bytes, and bare control bytes under escape-all, are noise.
int16_t read_escaped(int16_t seconds) {
    const auto& special = escape_all ? specials_all : specials;
    for (;;) {
        int16_t c = next_byte(seconds);
        if (c < 0) return ZM_TIMEOUT;
        if (!special[c]) return c;
        if (c != ZDLE) continue;
        int cans = 1;
        for (;;) {
            c = next_byte(seconds);
            if (c < 0) return ZM_TIMEOUT;
            if (c != CAN) break;
            if (++cans == CANS_TO_ABORT) return ZM_CANCEL;
        }
        if (cans > 1) return ZM_BAD_CRC;  // a cancel cut short is no escape
        switch (c) {
        case ZCRCE:
        case ZCRCG:
        case ZCRCQ:
        case ZCRCW: return static_cast<int16_t>(END_MARK | c);
        case ZRUB0: return 0x7F;
        case ZRUB1: return 0xFF;
        default: break;
        }
        if ((c & 0x7F) == XON || (c & 0x7F) == XOFF || (escape_all && is_control(static_cast<unsigned>(c)))) continue;
        if ((c & 0x60) == 0x40) return static_cast<int16_t>(c ^ 0x40);
        return ZM_BAD_CRC;
    }
}

// A header's bytes after its kind: type, four data bytes and the CRC, all escaped.
int16_t read_binary_header(zm_header& header, bool crc32, int16_t seconds) {
    constexpr size_t BODY = 5;
    std::array<uint8_t, BODY + 4> body = {};
    size_t length = BODY + (crc32 ? 4 : 2);
    for (size_t i = 0; i < length; ++i) {
        int16_t c = read_escaped(seconds);
        if (c < 0) return c;
        if (c & END_MARK) return ZM_BAD_CRC;
        body[i] = static_cast<uint8_t>(c);
    }
    header.type = body[0];
    std::copy(body.begin() + 1, body.begin() + BODY, header.data.begin());
    if (crc32) {
        uint32_t crc = 0xFFFFFFFF;
        for (size_t i = 0; i < length; ++i) crc = zm_crc32_update(crc, body[i]);
        if (crc != CRC32_RESIDUE) return ZM_BAD_CRC;
    } else if (header_crc16(header) != ((body[BODY] << 8) | body[BODY + 1])) {
        return ZM_BAD_CRC;
    }
    return header.type;
}

int16_t hex_digit(int16_t c) {
    c &= 0x7F;
    if (c >= '0' && c <= '9') return static_cast<int16_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int16_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int16_t>(c - 'A' + 10);
    return -1;
}

int16_t read_hex_header(zm_header& header, int16_t seconds) {
    std::array<uint8_t, 7> body = {};
    for (uint8_t& byte : body) {
        int16_t high = next_byte(seconds);
        if (high < 0) return ZM_TIMEOUT;
        int16_t low = next_byte(seconds);
        if (low < 0) return ZM_TIMEOUT;
        high = hex_digit(high);
        low = hex_digit(low);
        if (high < 0 || low < 0) return ZM_BAD_CRC;
        byte = static_cast<uint8_t>((high << 4) | low);
    }
    header.type = body[0];
    std::copy(body.begin() + 1, body.begin() + 5, header.data.begin());
    if (header_crc16(header) != ((body[5] << 8) | body[6])) return ZM_BAD_CRC;
    // The line end and XON behind it, as far as they are here; what comes later is garbage
    // the next header's read skips.
    for (uint8_t follows : {CR, LF, XON}) {
        int16_t c = peek_waiting();
        if (c < 0 || (c & 0x7F) != follows) break;
        ++ahead_pos;
    }
    return header.type;
}

// A header never lands inside an open frame, where a receiver still reading the data would
// take it for data and a damaged subpacket: the frame is ended first with an empty ZCRCE.
void close_frame() {
    if (frame_open) zm_send_data(nullptr, 0, ZCRCE, frame_crc32);
}

}  // namespace

uint16_t zm_crc16_update(uint16_t crc, uint8_t byte) { return xfer_crc16_step(crc, byte); }

uint32_t zm_crc32_update(uint32_t crc, uint8_t byte) { return crc32_table[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

uint32_t zm_crc32_run(uint32_t crc, const uint8_t* data, size_t length) {
    const auto& t = slices;
    for (; length >= 8; data += 8, length -= 8) {
        uint32_t low = crc ^ (data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24);
        uint32_t high = data[4] | data[5] << 8 | data[6] << 16 | static_cast<uint32_t>(data[7]) << 24;
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (size_t i = 0; i < length; ++i) crc = zm_crc32_update(crc, data[i]);
    return crc;
}

zm_header zm_position_header(uint8_t type, uint32_t position) {
    zm_header header;
    header.type = type;
    for (size_t i = 0; i < 4; ++i) header.data[ZP0 + i] = static_cast<uint8_t>(position >> (8 * i));
    return header;
}

uint32_t zm_position(const zm_header& header) {
    uint32_t position = 0;
    for (size_t i = 0; i < 4; ++i) position |= static_cast<uint32_t>(header.data[ZP0 + i]) << (8 * i);
    return position;
}

zm_header zm_flags_header(uint8_t type, uint8_t f0, uint8_t f1, uint8_t f2, uint8_t f3) {
    zm_header header;
    header.type = type;
    header.data[ZF0] = f0;
    header.data[ZF1] = f1;
    header.data[ZF2] = f2;
    header.data[ZF3] = f3;
    return header;
}

void zm_set_escape_all(bool on) { escape_all = on; }
bool zm_escape_all() { return escape_all; }

bool zm_send_hex_header(const zm_header& header) {
    close_frame();
    put_raw(ZPAD);
    put_raw(ZPAD);
    put_raw(ZDLE);
    put_raw(ZHEX);
    put_hex(header.type);
    for (uint8_t byte : header.data) put_hex(byte);
    uint16_t crc = header_crc16(header);
    put_hex(static_cast<uint8_t>(crc >> 8));
    put_hex(static_cast<uint8_t>(crc));
    put_raw(CR);
    put_raw(LF | HIGH_BIT);
    // The XON restarts a sender that a stray XOFF stopped; after the last answers, none.
    if (header.type != ZACK && header.type != ZFIN) put_raw(XON);
    last_sent = 0;
    return flush_out();
}

bool zm_send_binary_header(const zm_header& header, bool crc32) {
    close_frame();
    put_raw(ZPAD);
    put_raw(ZDLE);
    put_raw(crc32 ? ZBIN32 : ZBIN);
    put_escaped(header.type);
    for (uint8_t byte : header.data) put_escaped(byte);
    if (crc32) put_crc32(header_crc32(header));
    else put_crc16(header_crc16(header));
    return flush_out();
}

bool zm_send_data(const uint8_t* data, size_t length, uint8_t end, bool crc32) {
    if (length > ZM_DATA_MAX) return false;
    uint16_t crc16 = 0;
    uint32_t crc = 0xFFFFFFFF;
    if (crc32) crc = zm_crc32_run(crc, data, length);
    else crc16 = xfer_crc16_run(crc16, data, length);
    for (size_t i = 0; i < length; ++i) put_escaped(data[i]);
    put_raw(ZDLE);
    put_raw(end);
    last_sent = end;
    frame_open = end == ZCRCG || end == ZCRCQ;
    frame_crc32 = crc32;
    if (crc32) put_crc32(zm_crc32_update(crc, end));
    else put_crc16(zm_crc16_update(crc16, end));
    // A frame that waits for its answer ends with an XON, as a hex header does.
    if (end == ZCRCW) put_raw(XON);
    return flush_out();
}

int16_t zm_read_header(zm_header& header, int16_t seconds, size_t garbage_max) {
    size_t skipped = 0;
    int cans = 0;
    bool padded = false;  // a ZPAD came, the ZDLE is next
    for (;;) {
        int16_t c = next_byte(seconds);
        if (c < 0) return ZM_TIMEOUT;
        cans = c == CAN ? cans + 1 : 0;
        if (cans == CANS_TO_ABORT) return ZM_CANCEL;
        if (c == ZPAD) {
            padded = true;
            continue;
        }
        if (padded && c == ZDLE) {
            int16_t kind = next_byte(seconds);
            if (kind < 0) return ZM_TIMEOUT;
            header.kind = static_cast<uint8_t>(kind);
            if (kind == ZHEX) return read_hex_header(header, seconds);
            if (kind == ZBIN || kind == ZBIN32) return read_binary_header(header, kind == ZBIN32, seconds);
            cans = kind == CAN ? 2 : 0;
        }
        padded = false;
        if (++skipped > garbage_max) return ZM_GARBAGE;
    }
}

int16_t zm_read_data(uint8_t* buffer, size_t max, size_t& length, bool crc32, int16_t seconds) {
    const auto& special = escape_all ? specials_all : specials;
    length = 0;
    uint16_t crc16 = 0;
    uint32_t crc = 0xFFFFFFFF;
    for (;;) {
        // The plain bytes of what is here, straight into the buffer.
        if (ahead_pos == ahead_length && !refill(seconds)) return ZM_TIMEOUT;
        size_t run = ahead_pos;
        while (run < ahead_length && !special[ahead[run]]) ++run;
        const uint8_t* plain = ahead.data() + ahead_pos;
        size_t take = std::min(run - ahead_pos, max - length);
        std::copy(plain, plain + take, buffer + length);
        if (crc32) crc = zm_crc32_run(crc, plain, take);
        else crc16 = xfer_crc16_run(crc16, plain, take);
        length += take;
        ahead_pos += take;
        if (ahead_pos < run) return ZM_TOO_LONG;
        if (ahead_pos == ahead_length) continue;
        int16_t c = read_escaped(seconds);
        if (c < 0) return c;
        if (!(c & END_MARK)) {
            if (length == max) return ZM_TOO_LONG;
            auto byte = static_cast<uint8_t>(c);
            if (crc32) crc = zm_crc32_update(crc, byte);
            else crc16 = zm_crc16_update(crc16, byte);
            buffer[length++] = byte;
            continue;
        }
        auto end = static_cast<uint8_t>(c & 0xFF);
        std::array<uint8_t, 4> check = {};
        size_t check_length = crc32 ? 4 : 2;
        for (size_t i = 0; i < check_length; ++i) {
            int16_t b = read_escaped(seconds);
            if (b < 0) return b;
            if (b & END_MARK) return ZM_BAD_CRC;
            check[i] = static_cast<uint8_t>(b);
        }
        if (crc32) {
            crc = zm_crc32_update(crc, end);
            for (size_t i = 0; i < 4; ++i) crc = zm_crc32_update(crc, check[i]);
            if (crc != CRC32_RESIDUE) return ZM_BAD_CRC;
        } else if (zm_crc16_update(crc16, end) != ((check[0] << 8) | check[1])) {
            return ZM_BAD_CRC;
        }
        return end;
    }
}

bool zm_input_waiting() { return ahead_pos < ahead_length || com_ready(); }

void zm_reset() {
    zm_drop_waiting();
    escape_all = false;
    last_sent = 0;
    frame_open = false;
}

void zm_drop_waiting() { ahead_pos = ahead_length = 0; }

void zm_cancel() {
    xfer_cancel();
    for (int i = 0; i < CANS_TO_ABORT; ++i) com_putc(CAN);
}
