// The sender: one file with XMODEM or XMODEM-1K, a batch with YMODEM or YMODEM-G. The
// receiver drives it with its control bytes; every step is reported through the callback.
#include <cstdio>
#include <utility>

#include "serial/com.h"
#include "xfer/xfer_send.h"

namespace {

constexpr const char* NO_LENGTH = "Unable to Tell the File's Length";
constexpr double WAIT_SECONDS = 60;
// Longer than a receiver waits before it asks again (lrzsz: 5 s for an EOT, 10 s for a header):
// an end the receiver's input flush threw away is asked for again and sent again, not given up.
constexpr double END_SILENCE_SECONDS = 12;
constexpr double BATCH_END_WAIT_SECONDS = 10;
constexpr int16_t SHORT_BLOCK = 128;
constexpr int16_t LONG_BLOCK = 1024;

constexpr const char* REFUSED = "NAK";
constexpr const char* END_UNANSWERED = "No acknowledgement of the end: the file most likely arrived";
constexpr const char* RECEIVER_LEFT = "The receiver left before the batch was over";

// Working state of one call.
int16_t protocol = 0;
xfer_status_fn status = nullptr;
int16_t block_size = 0;
bool batch = false;
bool crc_mode = false;
int16_t block_number = 0;
dos_file* file = nullptr;
// The name the header block carries: the whole last component, as far as the block has
// room; receivers today keep long names.
const char* header_name = nullptr;
int64_t file_length = 0;
int64_t bytes_sent = 0;
bool can_seen = false;
bool file_over = false;       // from a file's EOT to the next file: the receiver may leave
bool receiver_left = false;   // it has, and its host talks on the line
int16_t request_read = -1;    // a request for the next header that the end's wait read
xfer_port_settings saved = {};

// How a wait for the answer to a header block ended, and how the header phase did.
enum class reply { TAKEN, SEND_AGAIN, FAILED };
enum class header_result { DATA_NEXT, BATCH_DONE, FAILED };

// Every return after the take-over: the file closed if one is open, the port handed back.
int16_t finish(int16_t result) {
    if (file) {
        file_close(file);
        file = nullptr;
    }
    xfer_hand_back(saved);
    return result;
}

bool wait_over(int32_t start, double seconds) { return xfer_clocks_since(start) / CLOCKS_PER_SECOND >= seconds; }

// Reports a lost carrier; the callback's answer changes nothing, the call ends anyway.
bool carrier_lost() {
    if (com_carrier()) return false;
    status(XS_ERROR, block_number, XFER_LOST_CARRIER);
    return true;
}

// Leaving after the user's Esc, in a wait or at an event: the cancel sequence, then the line
// that says so.
void leave() {
    xfer_cancel();
    status(XS_NOTE, block_number, XFER_LEFT_BY_USER);
}

// How a wait ended without a byte.
constexpr int16_t TIMED_OUT = -1;
constexpr int16_t NO_CARRIER = -2;
constexpr int16_t USER_LEFT = -3;
constexpr int16_t FAR_END_LEFT = -4;

// The control bytes a receiver answers with, once a file is over.
bool is_answer(int16_t c) { return c == ACK || c == NAK || c == ASK_CRC || c == ASK_STREAM || c == CAN; }

// What waits in the ring once a frame or an EOT has gone out came before the receiver could
// have read it: an ACK, NAK or C there answers something earlier (a doubled ACK, noise), and
// taken for this one's answer it would move past a block the receiver never had, or end a
// file short of its last block. Cancels and text stay waiting.
void drop_stale_answers() {
    while (com_ready()) {
        int16_t c = com_peek(0);
        if (c != ACK && c != NAK && c != ASK_CRC) return;
        com_getc();
    }
}

void send_eot() {
    com_putc(EOT);
    drop_stale_answers();
}

// The next byte of a wait that began at start, or why none came: the carrier lost, the
// seconds gone by without a byte that ended the wait, or the user's Esc. Between a file's
// EOT and the next file, a receiver that has left (text where an answer should be) ends the
// wait too, its host's text left for the screen.
int16_t next_byte(int32_t start, double seconds) {
    for (;;) {
        if (!com_carrier()) return NO_CARRIER;
        if (com_ready()) {
            if (!file_over || is_answer(com_peek(0))) return com_getc();
            if (xfer_far_end_talks(is_answer)) {
                receiver_left = true;
                return FAR_END_LEFT;
            }
            if (xfer_user_has_left()) return USER_LEFT;  // the text still waits: ask no more
            continue;
        }
        WaitLook look = xfer_wait_look(start, seconds);
        if (look == WaitLook::USER_LEFT) return USER_LEFT;
        if (look == WaitLook::OVER) return TIMED_OUT;
    }
}

// A byte of a 60-second wait, or -1 once the wait failed, and said why: a lost carrier (the
// callback's answer changes nothing), the user's leaving, a time-out; a receiver that left is
// for the caller to judge.
int16_t wait_byte(int32_t start) {
    int16_t c = next_byte(start, WAIT_SECONDS);
    if (c == NO_CARRIER) status(XS_ERROR, block_number, XFER_LOST_CARRIER);
    if (c == USER_LEFT) leave();
    if (c == TIMED_OUT) status(XS_NOTE, block_number, XFER_NO_ANSWER);
    return c < 0 ? -1 : c;
}

// A byte answering the end of a file or of the batch, after every data block was taken;
// FAR_END_LEFT when the receiver has left with the end taken, or -1. A receiver that has all
// it wants may exit as it answers and lose its last ACK on the way: a line that stays silent
// this long most likely took the end as well, and the user hears so rather than nothing a
// minute later; one whose host talks on took it for sure. Once the receiver has said
// anything it is still there, and the wait is the usual one.
int16_t end_answer(int32_t start, bool& heard) {
    int16_t c = next_byte(start, heard ? WAIT_SECONDS : END_SILENCE_SECONDS);
    if (c >= 0) {
        heard = true;
        return c;
    }
    if (c == FAR_END_LEFT) return c;
    if (c == USER_LEFT)
        leave();
    else if (c == NO_CARRIER)
        status(XS_ERROR, block_number, XFER_LOST_CARRIER);
    else
        status(XS_NOTE, block_number, heard ? XFER_NO_ANSWER : END_UNANSWERED);
    return -1;
}

// Two CANs in a row cancel; any other byte in between breaks the pair.
bool second_can(int16_t c) {
    bool second = c == CAN && can_seen;
    can_seen = c == CAN;
    return second;
}

// The frame in three writes, a FIFO-full at a time: the header, the data, the check.
void send_frame(uint8_t lead, int16_t number, int16_t size, bool with_crc) {
    const uint8_t* data = xfer_buffer.data();
    size_t length = static_cast<size_t>(size);
    const uint8_t head[] = {lead, static_cast<uint8_t>(number), static_cast<uint8_t>(255 - number)};
    com_write(head, sizeof head);
    com_write(data, size);
    if (with_crc) {
        uint16_t crc = xfer_crc16(data, length);
        const uint8_t check[] = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)};
        com_write(check, sizeof check);
    } else {
        const uint8_t sum = xfer_checksum(data, length);
        com_write(&sum, 1);
    }
}

// Waits for NAK, C or G (as the protocol allows) and takes the check mode from it; false
// also when the receiver has left after a file.
bool handshake() {
    int32_t start = elapsed_clock();
    can_seen = false;
    for (;;) {
        int16_t c = request_read >= 0 ? std::exchange(request_read, int16_t{-1}) : wait_byte(start);
        if (c < 0) return false;
        if (c == NAK) {
            crc_mode = false;
            return true;
        }
        if (c == ASK_CRC) {
            // A receiver that asks with C acknowledges every block: no streaming from here on.
            if (protocol == YMODEM_G) protocol = YMODEM;
            crc_mode = true;
            return true;
        }
        if (c == ASK_STREAM) {
            if (protocol != YMODEM_G) continue;  // not even a break between two CANs
            crc_mode = true;
            return true;
        }
        if (second_can(c)) {
            status(XS_ERROR, block_number, XFER_CANCELLED);
            return false;
        }
    }
}

// The receiver's answer to a header block; YMODEM-G does not wait for one. The empty
// block that ends the batch is an end like EOT.
reply header_answer(bool batch_end) {
    if (protocol == YMODEM_G) return carrier_lost() ? reply::FAILED : reply::TAKEN;
    int32_t start = elapsed_clock();
    can_seen = false;
    bool heard = false;
    for (;;) {
        int16_t c = batch_end ? end_answer(start, heard) : wait_byte(start);
        if (c == FAR_END_LEFT) return reply::TAKEN;
        if (c < 0) return reply::FAILED;
        if (second_can(c)) {
            status(XS_NOTE, block_number, XFER_CANCELLED);
            return reply::FAILED;
        }
        if (c == ACK) return reply::TAKEN;
        // A receiver that did not get the header whole asks for it again, with NAK or C.
        if (c == NAK || c == ASK_CRC) return reply::SEND_AGAIN;
    }
}

// The batch is over: up to 10 seconds for one more byte, as the timed read waits for it. The
// byte stays for the terminal (the receiver's host speaking again, its first byte whole), and
// so does a key, which cuts the wait short: there is nothing left to cancel and the user has
// gone on.
void batch_end_wait() {
    int32_t start = elapsed_clock();
    while (!com_ready() && com_carrier() && !kbd_hit())
        if (wait_over(start, BATCH_END_WAIT_SECONDS)) return;
}

// Block 0 with the current file's name, or the empty one that ends the batch, then the
// receiver's request for the data.
header_result header_phase(const char* name) {
    xfer_header_block(name ? header_name : nullptr, file);
    for (;;) {
        send_frame(SOH, 0, SHORT_BLOCK, true);  // block 0 whatever the count says
        reply r = header_answer(!name);
        if (r == reply::FAILED) return header_result::FAILED;
        if (r == reply::TAKEN) break;
    }
    if (!name) {
        batch_end_wait();
        return header_result::BATCH_DONE;
    }
    return handshake() ? header_result::DATA_NEXT : header_result::FAILED;
}

// Counts a block as sent; false when the user aborts, after the cancel sequence.
bool block_went_through() {
    bytes_sent += block_size;
    if (status(XS_SENT, bytes_sent, XFER_ACCEPTED)) return true;
    leave();
    return false;
}

// In YMODEM-G nothing is awaited: only a pair of CANs already waiting stops the stream.
bool stream_answer() {
    if (!block_went_through()) return false;
    if (!com_ready() || com_getc() != CAN) return true;
    if (!com_ready() || com_getc() != CAN) return true;
    status(XS_ERROR, block_number, XFER_CANCELLED);
    return false;
}

// The answer to a data block; sets send_again on a NAK.
bool block_answer(bool& send_again) {
    send_again = false;
    if (protocol == YMODEM_G) return !carrier_lost() && stream_answer();
    int32_t start = elapsed_clock();
    can_seen = false;
    for (;;) {
        int16_t c = wait_byte(start);
        if (c < 0) return false;
        if (c == ACK) return block_went_through();
        // A receiver that did not get a file's first block whole is still asking for the
        // data, with C: that is a refusal like a NAK, or both sides would wait a minute.
        bool first_block = block_number == 1 && bytes_sent == 0;
        if (c == NAK || (c == ASK_CRC && first_block)) {
            if (!status(XS_ERROR, block_number, REFUSED)) {
                leave();
                return false;
            }
            send_again = true;
            return true;
        }
        if (second_can(c)) {
            status(XS_ERROR, block_number, XFER_CANCELLED);
            return false;
        }
    }
}

bool data_phase() {
    block_number = 1;
    bool send_again = false;
    for (;;) {
        if (!send_again) {
            int64_t left = file_length - file_tell(file);
            if (block_size == LONG_BLOCK && left < LONG_BLOCK) block_size = SHORT_BLOCK;
            if (!xfer_fill_block(block_size, file)) return true;
        }
        send_frame(block_size == LONG_BLOCK ? STX : SOH, block_number, block_size, crc_mode);
        if (protocol != YMODEM_G) drop_stale_answers();
        if (!block_answer(send_again)) return false;
        if (!send_again) block_number = static_cast<int16_t>((block_number + 1) % 256);
    }
}

// EOT until the receiver takes it with an ACK, or leaves with it taken. Only a refusal asks
// for it again (text from a shell that took over would otherwise get Ctrl-Ds), a cancel
// cancels, and a batch receiver asking for the next header took it, its ACK lost.
bool end_of_file() {
    file_close(file);
    file = nullptr;
    file_over = true;
    can_seen = false;
    int32_t start = elapsed_clock();
    send_eot();
    bool heard = false;
    for (;;) {
        int16_t c = end_answer(start, heard);
        if (c == FAR_END_LEFT || c == ACK) return true;
        if (batch && (c == ASK_CRC || c == ASK_STREAM)) {
            request_read = c;  // the next handshake's
            return true;
        }
        if (c < 0) return false;
        if (second_can(c)) {
            status(XS_NOTE, block_number, XFER_CANCELLED);
            return false;
        }
        if (c == NAK) send_eot();
    }
}

// Opens the next file and announces it; false after the cancel sequence.
bool open_file(const char* name) {
    xfer_opened opened = xfer_open_to_send(name, status, file, file_length);
    if (opened == xfer_opened::USER_LEFT) leave();
    if (opened == xfer_opened::FAILED) xfer_cancel();
    if (opened != xfer_opened::OPENED) return false;
    header_name = xfer_last_component(name);
    file_over = false;
    bytes_sent = 0;
    return true;
}

}  // namespace

xfer_opened xfer_open_to_send(const char* name, xfer_status_fn status_fn, dos_file*& opened, int64_t& length) {
    opened = file_open(name, "rb");
    if (!opened) return xfer_opened::FAILED;
    file_seek(opened, 0, SEEK_END);
    length = file_tell(opened);
    file_seek(opened, 0, SEEK_SET);
    // A length the file cannot tell (a pipe) would go as -1 and the file arrive padded or cut.
    bool told = length >= 0;
    if (!told) status_fn(XS_NOTE, 0, NO_LENGTH);
    xfer_opened result = !told ? xfer_opened::FAILED
                         : status_fn(XS_SENDING, length, name) ? xfer_opened::OPENED
                                                               : xfer_opened::USER_LEFT;
    if (result != xfer_opened::OPENED) {
        file_close(opened);
        opened = nullptr;
    }
    return result;
}

int16_t xfer_send(int16_t protocol_id, xfer_status_fn status_fn, const char* const* files) {
    if (protocol_id == ZMODEM && status_fn && files) return zmodem_send(status_fn, files);
    if (protocol_id < XMODEM || protocol_id > YMODEM_G || !status_fn || !files) return 0;
    protocol = protocol_id;
    status = status_fn;
    batch = protocol == YMODEM || protocol == YMODEM_G;
    block_size = protocol == XMODEM ? SHORT_BLOCK : LONG_BLOCK;
    saved = xfer_take_port(status);
    block_number = 0;
    file = nullptr;
    file_over = receiver_left = false;
    request_read = -1;
    for (size_t index = 0;; ++index) {
        const char* name = files[index];
        if (!name && !batch) return finish(1);
        // A receiver that left after a file is asked for nothing more; the handshake may find
        // that it has.
        bool asked = receiver_left || handshake();
        if (receiver_left) {
            // Every file so far went through; the end of the batch has nobody to go to.
            if (!name) return finish(1);
            status(XS_NOTE, block_number, RECEIVER_LEFT);
            return finish(0);
        }
        if (!asked) return finish(0);
        if (name && !open_file(name)) return finish(0);
        if (batch) {
            header_result h = header_phase(name);
            if (h == header_result::FAILED) return finish(0);
            if (h == header_result::BATCH_DONE) return finish(1);
        }
        if (!data_phase() || !end_of_file()) return finish(0);
        status(XS_MESSAGE, block_number, XFER_COMPLETED);
        if (!batch) return finish(1);
        block_size = LONG_BLOCK;
    }
}
