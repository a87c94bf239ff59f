// The file transfer protocols: XMODEM (checksum or CRC-16), XMODEM-1K, YMODEM batch,
// YMODEM-G and ZMODEM (xfer/zmodem.h) in both directions, over the serial driver, reporting through a callback.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/pc.h"

// Protocol ids.
constexpr int16_t XMODEM = 1;
constexpr int16_t XMODEM_1K = 2;
constexpr int16_t YMODEM = 3;
constexpr int16_t YMODEM_G = 4;
constexpr int16_t ZMODEM = 5;

// Control bytes.
constexpr uint8_t SOH = 0x01;
constexpr uint8_t STX = 0x02;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t SUB = 0x1A;
constexpr uint8_t ASK_CRC = 'C';
constexpr uint8_t ASK_STREAM = 'G';

// Progress events.
constexpr int16_t XS_SENDING = 1;
constexpr int16_t XS_RECEIVING = 2;
constexpr int16_t XS_SENT = 3;
constexpr int16_t XS_RECEIVED = 4;
constexpr int16_t XS_ERROR = 5;
constexpr int16_t XS_MESSAGE = 6;
// Not an event: asked of the callback while a wait lasts, so that the user can leave it. The
// progress display shows nothing for it and answers 0 when an Esc is waiting, taking no other
// key: what the user typed meanwhile reaches the line after the transfer.
constexpr int16_t XS_WAITING = -1;

// Not an event either: a line a transfer adds to what it reports (why it failed where it
// would say nothing, that the user left). Shown as a message is; the keyboard is not looked
// at, so that no key typed meanwhile is taken by it.
constexpr int16_t XS_NOTE = -2;

// Returns 0 when the user asks to abort.
using xfer_status_fn = int16_t (*)(int16_t event, int64_t value, const char* text);

// Block reception results.
constexpr int16_t BLK_128 = 1;
constexpr int16_t BLK_1K = 2;
constexpr int16_t BLK_SHORT = 3;
constexpr int16_t BLK_EOT = 4;
constexpr int16_t BLK_BAD_NUMBER = 5;
// The block taken last, again, read whole and good: its ACK was lost on the way.
constexpr int16_t BLK_REPEAT = 6;
constexpr int16_t BLK_BAD_CHECK = 7;
constexpr int16_t BLK_CANCEL = 24;

constexpr size_t XFER_BLOCK_SIZE = 1024;
constexpr size_t XFER_HEADER_SIZE = 128;
constexpr size_t XFER_BASE_NAME_SIZE = 13;  // 12 characters and the NUL

// The one block store of the transfer module, used by both directions.
extern std::array<uint8_t, XFER_BLOCK_SIZE> xfer_buffer;

// CRC-16/XMODEM, polynomial 0x1021, most significant bit first.
constexpr std::array<uint16_t, 256> make_crc16_table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i << 8;
        for (int bit = 0; bit < 8; ++bit) value = (value & 0x8000) ? ((value << 1) ^ 0x1021) : (value << 1);
        table[i] = static_cast<uint16_t>(value & 0xFFFF);
    }
    return table;
}
constexpr std::array<uint16_t, 256> crc16_table = make_crc16_table();
// One byte of the CRC-16, a table look-up.
constexpr uint16_t xfer_crc16_step(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>(static_cast<uint16_t>(crc << 8) ^ crc16_table[(crc >> 8) ^ byte]);
}

// The check of a block (from 0), and a check carried on over a further run.
uint16_t xfer_crc16(const uint8_t* data, size_t length);
uint16_t xfer_crc16_run(uint16_t crc, const uint8_t* data, size_t length);
uint8_t xfer_checksum(const uint8_t* data, size_t length);

// The PC's timer counts 18.2 clocks a second (elapsed_clock).
constexpr double CLOCKS_PER_SECOND = 18.2;
// Clocks from start to now, across the counter's wrap.
int32_t xfer_clocks_since(int32_t start);
// What a transfer the user left with Esc ends with, either way; and one the carrier left.
constexpr char XFER_LEFT_BY_USER[] = "Transfer Aborted By User";
constexpr char XFER_LOST_CARRIER[] = "Loss of Carrier Detected!";
// How long a block's first byte is waited for.
constexpr int16_t XFER_FIRST_BYTE_SECONDS = 10;

// Whether a byte waits in the ring within seconds, as the timed read waits for one: false once
// the carrier goes or the user leaves. The byte stays where it is.
bool xfer_byte_waits(int16_t seconds);
int16_t xfer_timed_getc(int16_t seconds);
// length bytes into buffer, each within seconds of the one before as xfer_timed_getc waits for
// it, taken from the ring a run at a time; false when one does not come.
bool xfer_timed_read(uint8_t* buffer, size_t length, int16_t seconds);
// Whether the user has left the transfer: a wait that began at start asks the callback about
// twice a second once it has lasted half a second; after an Esc every wait ends at once.
bool xfer_user_left(int32_t start);
bool xfer_user_has_left();  // only what an earlier ask heard
// One look of a wait that began at start and lasts seconds, at the clock and (as
// xfer_user_left asks) the user. The machine is told when the next of those comes, so that
// a wait with nothing else to do by the clock does not wake at every count for it.
enum class WaitLook { GOES_ON, USER_LEFT, OVER };
WaitLook xfer_wait_look(int32_t start, double seconds);
// A far end that has left the protocol once a file is over (a receiver that exited, its shell
// printing a prompt) sends text, not control bytes. With a byte that is_protocol refuses at
// the head of the ring: whether it is such text (more than a few bytes with no protocol byte
// behind them, or a second without one), left in the ring for the screen. Noise of a byte or
// two in front of a protocol byte is dropped instead, and false returned; false too when the
// carrier goes or the user leaves.
using xfer_byte_test = bool (*)(int16_t byte);
bool xfer_far_end_talks(xfer_byte_test is_protocol);
int16_t xfer_fill_block(int16_t length, dos_file* file);
void xfer_header_block(const char* name, dos_file* file);
// The file's time as seconds since 1970, as a batch header carries it.
int32_t xfer_file_seconds(dos_file* file);
void xfer_cancel();
// What follows the drive and the last directory of path.
const char* xfer_last_component(const char* path);
void xfer_base_name(const char* path, char* out);

// The port take-over on entry to a transfer and its hand-back on every return.
struct xfer_port_settings {
    int16_t data_bits, parity, stop_bits, xon_flow;
};
// The take-over also names the callback that the waits of the call ask.
xfer_port_settings xfer_take_port(xfer_status_fn status = nullptr);
void xfer_hand_back(const xfer_port_settings& saved);

int16_t xfer_send(int16_t protocol, xfer_status_fn status, const char* const* files);
// With repeat, the number of the block taken last: that block again is read whole and, good,
// answered BLK_REPEAT rather than BLK_BAD_NUMBER, so that one lost ACK costs one repeat.
int16_t xfer_get_block(int expected, int use_crc, int repeat = -1);
int16_t xfer_receive(int16_t protocol, xfer_status_fn status, const char* path);
// Why the last reception failed, where its last event did not say it; null otherwise.
extern const char* xfer_failure;
