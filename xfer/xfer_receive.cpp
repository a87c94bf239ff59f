// Receiving: one file with XMODEM or XMODEM-1K into the name the caller gives, or a batch
// with YMODEM or YMODEM-G into the caller's directory under the names the sender gives;
// ZMODEM's batches are xfer/zmodem_receive.cpp's.
//
// The names and files are xfer/receive_common.h's: a far end's name made safe, a file
// created new under a partial name and renamed once complete; a transfer that does not end
// removes it. A file that could not be written whole is never reported as received. Every
// failure says why: in its last event, or in xfer_failure for the caller to show.
#include "serial/com.h"
#include "xfer/receive_common.h"
#include "xfer/xfer.h"
#include "xfer/zmodem.h"

namespace {

constexpr int16_t MAX_TRIES = 10;

// How a wait for a file's first block ended without one.
constexpr int16_t SENDER_GONE = 0;   // a cancel from the sender, or the carrier dropped
constexpr int16_t NEVER_CAME = -1;   // ten tries failed
constexpr int16_t SENDER_DONE = -2;  // after a file, the sender's host talks: the batch is over

// The state of one call.
int16_t protocol = 0;
bool batch = false;
int16_t use_crc = 1;
int16_t expected = 0;
xfer_status_fn status = nullptr;
xfer_port_settings saved = {};
recv_header info = {};
int64_t count = 0;
bool asked_again = false;  // the last first block came after a retry byte
bool file_over = false;    // a file of the batch is complete, the next header not yet here

int16_t finish(int16_t result) {
    recv_discard();
    xfer_hand_back(saved);
    return result;
}

bool is_block(int16_t result) { return result == BLK_128 || result == BLK_1K; }
size_t block_length(int16_t result) { return result == BLK_1K ? XFER_BLOCK_SIZE : 128; }

// What asks the sender for a file or its data: a stream for YMODEM-G, CRC-16 blocks otherwise.
uint8_t ask_byte() { return protocol == YMODEM_G ? ASK_STREAM : ASK_CRC; }

// XMODEM asks twice more for CRC-16 and then settles for checksums; the others keep asking.
// A sender that has answered with a block, damaged or not, speaks CRC-16 already: it is
// asked again as it was, or every good block after would be refused.
uint8_t retry_byte(int16_t failed_before, bool block_came) {
    if (protocol == XMODEM && failed_before >= 2 && !block_came) {
        use_crc = 0;
        return NAK;
    }
    return ask_byte();
}

// Whether the line brings nothing for SILENCE_CLOCKS, its carrier held; false at the first
// byte, or when the carrier goes.
bool line_stays_silent() {
    int32_t start = elapsed_clock();
    while (xfer_clocks_since(start) < RECV_SILENCE_CLOCKS)
        if (com_ready() || !com_carrier()) return false;
    return true;
}

// Reads and drops what is left of a broken block before the sender is answered, so that
// one broken block costs one try rather than one for each of its bytes: a stray byte before
// a header, answered by a second copy of it, would otherwise use up all ten tries at once.
// What is waiting goes, then whatever follows it closely. Never in a stream (YMODEM-G),
// whose next blocks are already on the way.
void drop_broken_rest() {
    if (protocol == YMODEM_G || !com_ready()) return;
    recv_drop_input(RECV_SILENCE_CLOCKS, false);
}

// A sender asked twice for the end of the batch may answer both asks: its second copy comes
// close behind our ACK, before whatever the remote says next, which is text for the screen.
// So one block goes, if one starts soon, and nothing after it: not even a first byte.
void drop_second_copy() {
    if (line_stays_silent() || com_peek(0) != SOH) return;  // silent, the carrier gone, or text
    xfer_get_block(0, use_crc);
}

// What starts a block, or ends or cancels the sender's part.
bool starts_block(int16_t c) { return c == SOH || c == STX || c == EOT || c == CAN; }

// The cancel sequence, and the line drained behind it: a streaming sender reads only now and
// then and keeps sending until it sees a cancel, and none of its blocks is text for the screen.
void cancel() {
    xfer_cancel();
    recv_drop_input(RECV_QUIET_CLOCKS, true);
}

// The user's Esc, at an event or in a wait: the transfer ends with a cancel.
bool aborted() {
    cancel();
    xfer_failure = XFER_LEFT_BY_USER;
    return false;
}

const char* error_text(int16_t result) {
    switch (result) {
    case BLK_SHORT: return "Short Block";
    case BLK_BAD_NUMBER:
    case BLK_REPEAT: return "Bad Block Number";  // a stream has no ACK to lose: out of order
    default: return use_crc ? "CRC Error" : "Checksum Error";
    }
}

// A block, or an EOT that stands: an EOT ends a file only when the line falls silent behind
// it, as a sender falls silent to wait for the answer. One that noise made, or a byte of a
// broken stream read as the start of a block, has bytes close behind it, and taken as the
// end it would report a file cut short as received: it is a stray byte like any other.
// Once the whole length a batch header gave is in, an EOT can cut nothing short and ends
// the file at once.
int16_t read_block(int repeat = -1) {
    int16_t result = xfer_get_block(expected, use_crc, repeat);
    if (result != BLK_EOT) return result;
    bool all_in = batch && info.size > 0 && count >= info.size;
    return all_in || line_stays_silent() ? BLK_EOT : BLK_SHORT;
}

// The first block of a file, or a batch header: an EOT while a header is wanted is no
// header at all, so it counts as a failed try like any other. After a file, text where the
// next header should be is the sender's host talking once the sender is done (the end of the
// batch lost as it exited): every file came, nothing more is asked, and the text stays for
// the screen. A stream's damaged first block is cancelled and drained as a damaged data block
// is, since what follows it is already on the way.
int16_t first_block(bool header) {
    bool block_came = false;
    for (int16_t tries = 0; tries < MAX_TRIES; ++tries) {
        asked_again = tries > 0;
        // The first byte is looked at where it waits, before the block is read from it.
        bool waits = xfer_byte_waits(XFER_FIRST_BYTE_SECONDS);
        if (waits && file_over && !starts_block(com_peek(0)) && xfer_far_end_talks(starts_block)) return SENDER_DONE;
        int16_t lead = com_peek(0);  // after any noise before it went
        bool block_started = lead == SOH || lead == STX;
        block_came = block_came || block_started;
        int16_t result = waits ? read_block() : BLK_SHORT;
        if (xfer_user_has_left()) {
            aborted();
            return SENDER_GONE;
        }
        bool carrier = com_carrier() != 0;
        if (result == BLK_CANCEL || !carrier) {
            xfer_failure = carrier ? SENDER_CANCELLED : XFER_LOST_CARRIER;
            return SENDER_GONE;
        }
        if (is_block(result) || (result == BLK_EOT && !(header && batch))) return result;
        if (protocol == YMODEM_G && block_started) {
            cancel();
            xfer_failure = error_text(result);
            return SENDER_GONE;
        }
        drop_broken_rest();
        com_putc(retry_byte(tries, block_came));
    }
    xfer_failure = NO_ANSWER;
    return NEVER_CAME;
}

// The block's share of the file: all of it, or up to the size the header gave.
bool write_block(size_t length) {
    size_t take = length;
    if (batch && info.size > 0) {
        auto left = static_cast<size_t>(info.size - count);
        if (take > left) take = left;
    }
    // Gathered while more of a stream waits; what has gathered goes once the line has
    // nothing more waiting (a sender waiting for its answer, a pause in a stream).
    if (!recv_gather(xfer_buffer.data(), take)) return false;
    if (!com_ready() && !recv_flush()) return false;
    count += static_cast<int64_t>(take);
    return true;
}

bool disk_write_error() {
    cancel();
    status(XS_ERROR, expected, "Disk Write Error");
    return false;
}

// The next data block, reporting each failed read; 0 when the transfer is over. The block
// before it again, its ACK lost, is answered and dropped, as every XMODEM receiver does; it
// counts as a try, so that a sender that only repeats cannot hold the receiver for ever.
int16_t next_block() {
    for (int16_t tries = 0; tries < MAX_TRIES; ++tries) {
        int16_t result = read_block((expected - 1) & 0xFF);
        if (xfer_user_has_left()) return aborted();
        if (result == BLK_REPEAT && protocol != YMODEM_G) {
            com_putc(ACK);
            continue;
        }
        if (is_block(result) || result == BLK_EOT) return result;
        if (!com_carrier()) {
            status(XS_ERROR, expected, XFER_LOST_CARRIER);
            return 0;
        }
        if (result == BLK_CANCEL) {
            status(XS_ERROR, expected, SENDER_CANCELLED);
            return 0;
        }
        // What has gathered goes before a failure is told: a full disk is the first word.
        if (!recv_flush()) {
            disk_write_error();
            return 0;
        }
        if (status(XS_ERROR, expected, error_text(result)) == 0) return aborted();
        // A stream cannot be asked for a block again.
        if (result == BLK_BAD_CHECK && protocol == YMODEM_G) {
            cancel();
            return 0;
        }
        drop_broken_rest();
        if (protocol != YMODEM_G) com_putc(NAK);
    }
    cancel();
    xfer_failure = TOO_MANY_ERRORS;
    return 0;
}

// The data blocks of the file from the first one read; true when an EOT ended it.
bool receive_data(int16_t result) {
    while (result != BLK_EOT) {
        if (!write_block(block_length(result))) return disk_write_error();
        if (!status(XS_RECEIVED, count, "Block Received")) return aborted();
        expected = static_cast<int16_t>((expected + 1) & 0xFF);
        if (protocol != YMODEM_G) com_putc(ACK);
        result = next_block();
        if (result == 0) return false;
    }
    // A batch file that came short of the size its header gave is not complete.
    if (batch && count < info.size) {
        cancel();
        xfer_failure = SHORT_FILE;
        return false;
    }
    // Only a file closed whole, and kept under its final name, is complete.
    // A file the caller named replaces what had that name, as writing it did.
    if (recv_close() != 0 || !recv_keep(batch ? info.time : 0, !batch)) return disk_write_error();
    status(XS_MESSAGE, 0, "Transfer Successfully Completed");
    com_putc(ACK);
    file_over = batch;
    return true;
}

}  // namespace

const char* xfer_failure = nullptr;

int16_t xfer_receive(int16_t protocol_id, xfer_status_fn status_fn, const char* path) {
    if (protocol_id == ZMODEM) return zm_receive(status_fn, path ? path : ".");
    if (protocol_id < XMODEM || protocol_id > YMODEM_G) return 0;
    protocol = protocol_id;
    batch = protocol >= YMODEM;
    status = status_fn;
    xfer_failure = nullptr;
    saved = xfer_take_port(status);
    recv_guard guard;
    file_over = false;
    dos_file* file = nullptr;

    for (;;) {
        use_crc = 1;
        com_putc(ask_byte());
        expected = batch ? 0 : 1;
        int16_t result = first_block(batch);
        bool after_file = file_over;
        file_over = false;
        // Every file that came is complete: a sender that went quiet after it, its end of the
        // batch lost, leaves a success as the last word about them.
        if (result == SENDER_DONE || (after_file && result == NEVER_CAME)) {
            xfer_failure = nullptr;
            return finish(1);
        }
        if (result == SENDER_GONE || result == NEVER_CAME) return finish(0);

        info = {};
        count = 0;
        if (batch) {
            if (xfer_buffer[0] == 0) {
                com_putc(ACK);
                if (asked_again) drop_second_copy();
                return finish(1);
            }
            file = recv_create_offered(path ? path : ".", xfer_buffer.data(), block_length(result), info);
        } else {
            file = recv_create_named(path);
        }
        if (!file) {
            cancel();
            xfer_failure = info.size_too_big ? TOO_BIG : NOT_CREATED;
            return finish(0);
        }
        if (!status(XS_RECEIVING, info.size, recv_name())) {
            aborted();
            return finish(0);
        }

        if (batch) {
            use_crc = 1;
            com_putc(ACK);
            com_putc(ask_byte());
            expected = 1;
            result = first_block(false);
            if (result == NEVER_CAME) cancel();
            if (result == SENDER_GONE || result == NEVER_CAME) return finish(0);
        }
        if (!receive_data(result)) return finish(0);
        if (!batch) return finish(1);
    }
}
