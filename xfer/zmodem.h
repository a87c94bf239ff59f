// ZMODEM's frames, shared by its sender and its receiver: headers in hex, binary with
// CRC-16 or binary with CRC-32, data subpackets with ZDLE escaping, read from the line a run
// at a time and written to it a frame at a time.
//
// Everything read goes through one look-ahead store of the frame layer: a subpacket is
// taken from the ring in runs, and what came behind it (the next header) waits there for
// the next read. zm_input_waiting is what tells whether the far end said something.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "xfer/xfer.h"

// Frame types.
constexpr uint8_t ZRQINIT = 0;
constexpr uint8_t ZRINIT = 1;
constexpr uint8_t ZSINIT = 2;
constexpr uint8_t ZACK = 3;
constexpr uint8_t ZFILE = 4;
constexpr uint8_t ZSKIP = 5;
constexpr uint8_t ZNAK = 6;
constexpr uint8_t ZABORT = 7;
constexpr uint8_t ZFIN = 8;
constexpr uint8_t ZRPOS = 9;
constexpr uint8_t ZDATA = 10;
constexpr uint8_t ZEOF = 11;
constexpr uint8_t ZFERR = 12;
constexpr uint8_t ZCRC = 13;
constexpr uint8_t ZCHALLENGE = 14;
constexpr uint8_t ZCOMPL = 15;
constexpr uint8_t ZCAN = 16;
constexpr uint8_t ZFREECNT = 17;
constexpr uint8_t ZCOMMAND = 18;

// Framing bytes.
constexpr uint8_t ZPAD = '*';
constexpr uint8_t ZDLE = 0x18;   // the same byte as CAN
constexpr uint8_t ZDLEE = 0x58;  // an escaped ZDLE
constexpr uint8_t ZBIN = 'A';    // binary header, CRC-16
constexpr uint8_t ZHEX = 'B';    // hex header, CRC-16
constexpr uint8_t ZBIN32 = 'C';  // binary header, CRC-32

// Subpacket ends, each after a ZDLE.
constexpr uint8_t ZCRCE = 'h';  // the frame ends, no answer wanted
constexpr uint8_t ZCRCG = 'i';  // more follows, no answer wanted
constexpr uint8_t ZCRCQ = 'j';  // more follows, ZACK wanted
constexpr uint8_t ZCRCW = 'k';  // the frame ends, ZACK wanted
constexpr uint8_t ZRUB0 = 'l';  // an escaped 0x7F
constexpr uint8_t ZRUB1 = 'm';  // an escaped 0xFF

// ZRINIT's capabilities, in ZF0.
constexpr uint8_t CANFDX = 0x01;   // full duplex
constexpr uint8_t CANOVIO = 0x02;  // receives while it writes the disk
constexpr uint8_t CANBRK = 0x04;   // can send a break
constexpr uint8_t CANFC32 = 0x20;  // takes CRC-32 frames
constexpr uint8_t ESCCTL = 0x40;   // wants every control byte escaped
constexpr uint8_t ESC8 = 0x80;     // wants the eighth bit escaped
// ZFILE's conversion option, in ZF0: binary, the file as it is.
constexpr uint8_t ZCBIN = 1;
// ZSINIT's flags, in ZF0: the sender asks the receiver to escape.
constexpr uint8_t TESCCTL = 0x40;
constexpr uint8_t TESC8 = 0x80;
// ZFILE's conversion option, in ZF0: the sender asks for crash recovery.
constexpr uint8_t ZCRESUM = 3;

// A header's four bytes: the position little-endian in ZP0..ZP3, or the flags, ZF0 last.
constexpr size_t ZP0 = 0;
constexpr size_t ZP1 = 1;
constexpr size_t ZP2 = 2;
constexpr size_t ZP3 = 3;
constexpr size_t ZF3 = 0;
constexpr size_t ZF2 = 1;
constexpr size_t ZF1 = 2;
constexpr size_t ZF0 = 3;

struct zm_header {
    uint8_t type = 0;
    std::array<uint8_t, 4> data = {};
    uint8_t kind = ZHEX;  // as read: ZHEX, ZBIN or ZBIN32; the data that follows uses its CRC
};

// A header carrying a position (ZRPOS, ZDATA, ZEOF, ZACK...), and the position one carries.
zm_header zm_position_header(uint8_t type, uint32_t position);
uint32_t zm_position(const zm_header& header);
// A header carrying flags, ZF0 first as the protocol names them.
zm_header zm_flags_header(uint8_t type, uint8_t f0, uint8_t f1 = 0, uint8_t f2 = 0, uint8_t f3 = 0);

// The longest subpacket's data: 8 KiB.
constexpr size_t ZM_DATA_MAX = 8192;

// CRC-32 (IEEE 802.3), reflected, as ZMODEM's 32-bit frames use it.
constexpr std::array<uint32_t, 256> make_crc32_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? ((value >> 1) ^ 0xEDB88320u) : (value >> 1);
        table[i] = value;
    }
    return table;
}
constexpr std::array<uint32_t, 256> crc32_table = make_crc32_table();
// The running forms: start CRC-16 at 0, CRC-32 at 0xFFFFFFFF (its final value inverted).
uint16_t zm_crc16_update(uint16_t crc, uint8_t byte);
uint32_t zm_crc32_update(uint32_t crc, uint8_t byte);
// The same over a run, eight bytes a step.
uint32_t zm_crc32_run(uint32_t crc, const uint8_t* data, size_t length);

// Escaping of what we send: ZDLE, DLE, XON and XOFF (either parity) and a CR after "@"
// always; with escape-all on, every control byte too (0x00-0x1F, 0x7F, their 0x80 forms).
// Off when a transfer starts (zm_reset).
void zm_set_escape_all(bool on);
bool zm_escape_all();

// Frames out, each built whole in the layer's own store and written in a few com_write
// runs; false when the driver could not send it all.
bool zm_send_hex_header(const zm_header& header);
bool zm_send_binary_header(const zm_header& header, bool crc32);
// One subpacket: the data, ZDLE and its end (ZCRCE, ZCRCG, ZCRCQ or ZCRCW), the CRC.
// length is at most ZM_DATA_MAX.
bool zm_send_data(const uint8_t* data, size_t length, uint8_t end, bool crc32);

// What a read ends with when it has no frame or subpacket.
constexpr int16_t ZM_TIMEOUT = -1;   // nothing in time; also a lost carrier or the user's leaving
constexpr int16_t ZM_CANCEL = -2;    // five CANs: the far end cancelled
constexpr int16_t ZM_BAD_CRC = -3;   // a header or subpacket whose CRC fails, or a bad escape
constexpr int16_t ZM_TOO_LONG = -4;  // a subpacket longer than the buffer
constexpr int16_t ZM_GARBAGE = -5;   // more bytes than the read's limit without a header

// Bytes skipped looking for a header before the read gives up: more than a streaming
// sender has in flight when it is interrupted.
constexpr size_t ZM_GARBAGE_MAX = 64 * 1024;
// A receiver that asked for a position and still sees the old stream this long asks again,
// as its ask or the answer may have been lost.
constexpr size_t ZM_GARBAGE_ASKED = ZM_GARBAGE_MAX / 4;

// The next header, skipping what is not one (up to garbage_max bytes); each byte waited for
// up to seconds. The frame type, or a ZM_ result.
int16_t zm_read_header(zm_header& header, int16_t seconds, size_t garbage_max = ZM_GARBAGE_MAX);
// A data subpacket into buffer (at most max bytes) with the CRC the header kind gives; its
// length in length. The end (ZCRCE, ZCRCG, ZCRCQ or ZCRCW), or a ZM_ result.
int16_t zm_read_data(uint8_t* buffer, size_t max, size_t& length, bool crc32, int16_t seconds);

// Whether a byte from the far end waits, in the look-ahead store or the ring.
bool zm_input_waiting();
// Empties the look-ahead store, and escape-all off: at the start of a transfer.
void zm_reset();
// The bytes waiting in the look-ahead store dropped, as a drain of the ring drops its own.
void zm_drop_waiting();

// ZMODEM's cancel: the design's cancel sequence, then the five CANs a ZMODEM peer counts, in
// case the first of the sequence was taken as the ZDLE of an escape it was decoding.
void zm_cancel();

// The one subpacket store of ZMODEM, both directions: static, 8 KiB.
extern std::array<uint8_t, ZM_DATA_MAX> zm_buffer;

// The receiver: a batch into dir, as xfer_receive(ZMODEM, status, dir) gives it.
int16_t zm_receive(xfer_status_fn status, const char* dir);
// Whether the receiver's ZRINIT asks the sender to escape every control byte (and escapes
// its own), for a line that eats some: the user's choice, off unless set.
extern bool zm_receive_escape_all;
