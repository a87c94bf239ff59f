// Receiving a ZMODEM batch into the caller's directory: ZRINIT, the sender's ZSINIT and
// ZFILE, the data from the position we ask with ZRPOS, ZEOF, and ZFIN at the end.
//
// A damaged or cut subpacket costs a ZRPOS with the length written so far; the header
// reader skips the rest of the old stream until the sender's new ZDATA at that position.
// Ten errors in a row cancel. The files follow the rules of every receiver
// (xfer/receive_common.h); a file the line or its sender cut off keeps its partial file,
// marked with the offered time, and the same file offered again resumes where it ended.
#include <array>
#include <cstdio>

#include "serial/com.h"
#include "xfer/receive_common.h"
#include "xfer/zmodem.h"

bool zm_receive_escape_all = false;

namespace {

constexpr int16_t MAX_ERRORS = 10;
constexpr int16_t STALE_MAX = 3 * MAX_ERRORS;  // stale ZEOFs and stretches of an old stream, between two gains
constexpr int16_t WAIT_SECONDS = 10;
constexpr int16_t OVER_SECONDS = 1;  // for the "OO" that ends a session
constexpr size_t ATTN_MAX = 32;      // the longest Attn a sender may give
constexpr uint8_t ATTN_BREAK = 0xDD;  // in an Attn: a break
constexpr uint8_t ATTN_PAUSE = 0xDE;  // in an Attn: a second's pause
constexpr int16_t ATTN_BREAK_MS = 250;
constexpr unsigned ATTN_PAUSE_MS = 1000;
constexpr char DONE[] = "Transfer Successfully Completed";
constexpr size_t NOTE_SIZE = 128;

// How a file's data ended.
enum class file_end {
    COMPLETE,  // its ZEOF at the length written
    CUT_OFF,   // the line went or the sender cancelled: said in an event, the partial file kept
    LEFT,      // the user's Esc
    FAILED,    // anything else: said in an event or in xfer_failure
};
// A frame's subpackets stopped by the user or the disk, not by the line.
constexpr int16_t STOPPED = -100;

xfer_status_fn status = nullptr;
xfer_port_settings saved = {};
std::array<uint8_t, ATTN_MAX> attn = {};
size_t attn_length = 0;
recv_header info = {};
int64_t count = 0;
bool write_failed = false;

uint32_t position() { return static_cast<uint32_t>(count); }  // the protocol's positions are 32-bit

bool send_zrinit() {
    uint8_t flags = CANFDX | CANOVIO | CANFC32;
    if (zm_receive_escape_all) flags |= ESCCTL;
    return zm_send_hex_header(zm_flags_header(ZRINIT, flags));
}

// The cancel, and the line drained behind it: a streaming sender reads only now and then.
void cancel() {
    zm_cancel();
    zm_drop_waiting();
    recv_drop_input(RECV_QUIET_CLOCKS, true);
}

int16_t finish(int16_t result) {
    recv_discard();
    zm_drop_waiting();
    xfer_hand_back(saved);
    return result;
}

// A failure that ends the transfer with a cancel; why, when no event said it.
int16_t fail(const char* why) {
    cancel();
    if (why) xfer_failure = why;
    return finish(0);
}

int16_t fail_left() { return fail(XFER_LEFT_BY_USER); }

// Why a read that came to nothing ends the transfer: the line gone, or the sender's cancel
// (its five CANs, or its ZCAN or ZABORT); null when it does not.
const char* why_gone(int16_t result) {
    if (result == ZM_CANCEL || result == ZCAN || result == ZABORT) return SENDER_CANCELLED;
    if (result == ZM_TIMEOUT && !com_carrier()) return XFER_LOST_CARRIER;
    return nullptr;
}

const char* error_text(int16_t result) {
    switch (result) {
    case ZM_TIMEOUT: return "Time-out";
    case ZM_BAD_CRC: return "CRC Error";
    case ZM_TOO_LONG: return "Subpacket Too Long";
    case ZM_GARBAGE: return "Garbage on the Line";
    default: return "Bad Position";  // a header other than the data or end we asked for
    }
}

// The sender's Attn, which interrupts its stream before we say where to go on.
void send_attn() {
    for (size_t i = 0; i < attn_length; ++i) {
        if (attn[i] == ATTN_BREAK) com_send_break(ATTN_BREAK_MS);
        else if (attn[i] == ATTN_PAUSE) delay_ms(ATTN_PAUSE_MS);
        else com_putc(attn[i]);
    }
}

// ZSINIT's subpacket: the Attn (up to its NUL) kept, its escape flag taken, and ZACKed;
// false when the subpacket was not good.
bool take_zsinit(const zm_header& header) {
    size_t length = 0;
    if (zm_read_data(zm_buffer.data(), zm_buffer.size(), length, header.kind == ZBIN32, WAIT_SECONDS) < 0) return false;
    attn_length = 0;
    while (attn_length < length && attn_length < ATTN_MAX && zm_buffer[attn_length] != 0) {
        attn[attn_length] = zm_buffer[attn_length];
        ++attn_length;
    }
    if (header.data[ZF0] & TESCCTL) zm_set_escape_all(true);
    zm_send_hex_header(zm_position_header(ZACK, 1));
    return true;
}

// What has come of a frame and not been written yet: subpackets are read straight into it,
// each told as it comes, and it goes to the file in one write once the line has nothing more
// waiting, at the frame's end, before an answer, or when another subpacket might not fit. A
// stream so costs a write per batch, not one per subpacket; a slow line still has each
// subpacket written as it comes.
constexpr size_t PENDING_SIZE = 64 * 1024;
std::array<uint8_t, PENDING_SIZE> pending = {};
size_t pending_length = 0;

// The pending bytes to the file; false, with the count back at what the file has, when the
// disk took them not.
bool write_pending() {
    size_t length = pending_length;
    pending_length = 0;
    if (recv_write(pending.data(), length)) return true;
    count -= static_cast<int64_t>(length);
    write_failed = true;
    return false;
}

// The subpackets of a ZDATA frame at our position, written as they come: 0 once the frame
// ends, the failed read's result, or STOPPED.
int16_t receive_frame(const zm_header& header) {
    for (;;) {
        if (PENDING_SIZE - pending_length < ZM_DATA_MAX && !write_pending()) return STOPPED;
        size_t length = 0;
        int16_t end = zm_read_data(pending.data() + pending_length, ZM_DATA_MAX, length, header.kind == ZBIN32,
                                   WAIT_SECONDS);
        if (end < 0) return write_pending() ? end : STOPPED;
        pending_length += length;
        count += static_cast<int64_t>(length);
        bool answer = end == ZCRCQ || end == ZCRCW, last = end == ZCRCE || end == ZCRCW;
        if ((answer || last || !zm_input_waiting()) && !write_pending()) return STOPPED;
        if (status(XS_RECEIVED, count, "Block Received") == 0) {
            write_pending();
            return STOPPED;
        }
        if (answer) zm_send_hex_header(zm_position_header(ZACK, position()));
        if (last) return 0;
    }
}

// The file's data from count on, until its ZEOF at the length written. Each failure is
// answered with the Attn and a ZRPOS at our length; ten in a row without a byte gained end
// it. What keeps the sender from our ask is no error of the line's: a ZEOF elsewhere, from a
// sender that was at its end before the ask reached it, and a stretch of the old stream it
// sent meanwhile. The first such ZEOF is passed over, as the sender will go back, and
// answering it would send it back a second time; another, or the old stream going on, means
// that the ask or its answer was lost, and it is asked again.
file_end receive_data() {
    int16_t errors = 0, stale = 0;
    bool asked = true;  // our last ask (the ZRPOS for the file's start) is not answered yet
    bool end_passed_over = false;  // a stale ZEOF since that ask
    for (;;) {
        zm_header header;
        int16_t type = zm_read_header(header, WAIT_SECONDS, asked ? ZM_GARBAGE_ASKED : ZM_GARBAGE_MAX);
        int16_t trouble = type;
        if (type == ZDATA && zm_position(header) == position()) {
            asked = false;
            int64_t before = count;
            trouble = receive_frame(header);
            if (count > before) errors = stale = 0;
            if (trouble == 0) continue;
        }
        if (xfer_user_has_left()) return file_end::LEFT;
        if (trouble == STOPPED) {
            if (!write_failed) return file_end::LEFT;
            status(XS_ERROR, count, "Disk Write Error");
            return file_end::FAILED;
        }
        if (const char* gone = why_gone(trouble)) {
            status(XS_ERROR, count, gone);
            return file_end::CUT_OFF;
        }
        bool stale_end = type == ZEOF;
        if (stale_end && zm_position(header) == position()) return file_end::COMPLETE;
        if (type == ZFIN) {
            xfer_failure = SHORT_FILE;  // the sender is done with a file we do not have whole
            return file_end::FAILED;
        }
        bool kept_away = stale_end || (type == ZM_GARBAGE && asked);
        // Only a sender that sends nothing else is stopped by these.
        if (kept_away ? ++stale >= STALE_MAX : ++errors >= MAX_ERRORS) {
            xfer_failure = TOO_MANY_ERRORS;
            return file_end::FAILED;
        }
        if (stale_end && !end_passed_over) {
            end_passed_over = true;
            continue;
        }
        if (!kept_away && status(XS_ERROR, count, error_text(trouble)) == 0) return file_end::LEFT;
        send_attn();
        zm_send_hex_header(zm_position_header(ZRPOS, position()));
        asked = true;
        end_passed_over = false;
    }
}

// A ZFILE: its information read, the file created (or a kept partial file of it taken up
// again), its data received and kept. 1 when the batch goes on, 0 when it has ended.
int16_t receive_file(const zm_header& header, const char* dir, bool& retry) {
    size_t length = 0;
    int16_t end = zm_read_data(zm_buffer.data(), zm_buffer.size(), length, header.kind == ZBIN32, WAIT_SECONDS);
    if (xfer_user_has_left()) return fail_left();
    if (const char* gone = why_gone(end)) {
        xfer_failure = gone;
        return finish(0);
    }
    if (end < 0) {
        retry = true;  // the sender sends it again on a ZNAK
        return 1;
    }
    int64_t resumed = 0;
    write_failed = false;
    if (!recv_create_offered(dir, zm_buffer.data(), length, info, true, &resumed))
        return fail(info.size_too_big ? TOO_BIG : NOT_CREATED);
    count = resumed;
    if (!status(XS_RECEIVING, info.size, recv_name())) return fail_left();
    if (resumed > 0) {
        std::array<char, NOTE_SIZE> note = {};
        std::snprintf(note.data(), note.size(), "Resuming %s at %lld", recv_name(), static_cast<long long>(resumed));
        status(XS_NOTE, resumed, note.data());
    }
    zm_send_hex_header(zm_position_header(ZRPOS, position()));

    switch (receive_data()) {
    case file_end::COMPLETE: break;
    case file_end::CUT_OFF:
        recv_keep_partial(info.time);
        return finish(0);
    case file_end::LEFT: return fail_left();
    case file_end::FAILED: return fail(nullptr);
    }
    if (count < info.size) return fail(SHORT_FILE);
    if (recv_close() != 0 || !recv_keep(info.time, false)) {
        status(XS_ERROR, count, "Disk Write Error");
        return fail(nullptr);
    }
    status(XS_MESSAGE, 0, DONE);
    return 1;
}

// The end of the session: our ZFIN, and the sender's "OO" taken when it comes soon, and
// nothing behind it, which is the far end's text for the screen.
int16_t end_session() {
    zm_send_hex_header(zm_position_header(ZFIN, 0));
    for (int i = 0; i < 2; ++i) {
        if (!xfer_byte_waits(OVER_SECONDS) || com_peek(0) != 'O') break;
        com_getc();
    }
    return finish(1);
}

}  // namespace

// Between files: ZRINIT, until a ZFILE, or ZFIN ends the batch. What is not understood is
// answered with ZRINIT again (a damaged ZFILE with ZNAK), ten times in a row at most.
int16_t zm_receive(xfer_status_fn status_fn, const char* dir) {
    status = status_fn;
    xfer_failure = nullptr;
    saved = xfer_take_port(status);
    recv_guard guard;
    zm_reset();
    zm_set_escape_all(zm_receive_escape_all);
    attn_length = 0;
    bool heard = false;  // a header came: a silent sender is no answer, a confused one errors
    int16_t errors = 0;
    send_zrinit();
    for (;;) {
        zm_header header;
        int16_t type = zm_read_header(header, WAIT_SECONDS);
        if (xfer_user_has_left()) return fail_left();
        if (const char* gone = why_gone(type)) {
            xfer_failure = gone;
            return finish(0);
        }
        heard = heard || type >= 0;
        bool retry = false;
        if (type == ZFIN) return end_session();
        if (type == ZSINIT && take_zsinit(header)) continue;
        if (type == ZFILE) {
            if (receive_file(header, dir, retry) == 0) return 0;
            if (!retry) {
                errors = 0;
                send_zrinit();
                continue;
            }
        }
        if (++errors >= MAX_ERRORS) return fail(heard ? TOO_MANY_ERRORS : NO_ANSWER);
        if (retry) zm_send_hex_header(zm_position_header(ZNAK, 0));
        else send_zrinit();
    }
}
