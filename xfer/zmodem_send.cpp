// The ZMODEM sender: a batch offered file by file, each streamed to a receiver that takes
// data at full speed or sent in windows its buffer holds, and sent again from wherever the
// receiver asks after an error; every step reported through the callback.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "serial/com.h"
#include "xfer/xfer_send.h"
#include "xfer/zmodem.h"

namespace {

// A header's wait for each of its bytes, and the wait between two subpackets once the
// receiver has begun to say something.
constexpr int16_t HEADER_SECONDS = 10;
constexpr int16_t INTERRUPT_SECONDS = 1;
// Errors in a row (time-outs, damaged headers, a position asked for again) before the
// transfer gives up, as the other protocols' retries do.
constexpr int16_t ERRORS_MAX = 10;
// The ZFIN that ends the session is offered this often; every file has gone by then.
constexpr int16_t FIN_TRIES = 3;
// A subpacket's length: cut by half after each position asked for again (a stream's long
// ones at once to 1 KiB, which a noisy line carries whole far more often), down to the
// shortest, and doubled back after a run of good ones. A stream checked with CRC-32 goes in
// the longest subpackets the protocol has, which costs the least on both sides; others in
// 1 KiB ones, as windows and CRC-16 want.
constexpr size_t SUBPACKET_LENGTH = 1024;
constexpr size_t STREAM_SUBPACKET_LENGTH = ZM_DATA_MAX;
constexpr size_t SUBPACKET_SHORTEST = 64;
constexpr int16_t GOOD_TO_GROW = 8;
// A receiver that had two copies of what asks for a position (two ZFILEs, two ZRQINITs) asks
// twice: the second copy of an answer comes this soon after the first, before the receiver
// could have seen what followed it.
constexpr int32_t REPEAT_CLOCKS = 18;  // a second
constexpr int16_t REPEAT_SECONDS = 2;   // for the answer a copy would be followed by
// The file's mode in its information: a plain file, read-write for its owner and readable for
// the rest; the PC keeps no modes.
constexpr unsigned FILE_MODE = 0100644;
// The block the design's events name: the 1 KiB block of a position.
constexpr int64_t EVENT_BLOCK = 1024;

constexpr const char* SKIPPED_TEXT = "Skipped by the receiver";
constexpr const char* FILE_ERROR = "The receiver could not write the file";
constexpr const char* NO_ZMODEM = "The receiver does not answer as ZMODEM does";
constexpr const char* ERRORS = "Too many errors";
constexpr const char* UNREADABLE = "The file could not be read to its end";

bool escape_all_asked = false;  // by the user (zmodem_escape_all)

// Working state of one call.
xfer_status_fn status = nullptr;
xfer_port_settings saved = {};
dos_file* file = nullptr;
int64_t file_length = 0;
int64_t position = 0;  // of the next byte to send
// What the receiver's ZRINIT said.
bool crc32 = false;
bool streaming = false;  // full duplex and overlapped I/O, no buffer limit
size_t window = 0;       // the bytes that may follow a ZDATA before a ZCRCW, when not streaming
zm_header received = {};
int16_t errors = 0;
int64_t restart_position = -1;  // where the data last went from, as the receiver asked
int32_t restart_clock = 0;       // and when
size_t longest = SUBPACKET_LENGTH;  // the length a file starts with and grows back to
size_t subpacket = SUBPACKET_LENGTH;
int16_t good_run = 0;
std::array<uint8_t, XFER_BLOCK_SIZE> information;

enum class sent { DONE, SKIPPED, FAILED };

int16_t finish(int16_t result) {
    if (file) {
        file_close(file);
        file = nullptr;
    }
    xfer_hand_back(saved);
    return result;
}

int64_t block_of(int64_t at) { return at / EVENT_BLOCK + 1; }

// Leaving after the user's Esc, in a wait or at an event: the cancel, then the line that says so.
void leave() {
    zm_cancel();
    status(XS_NOTE, block_of(position), XFER_LEFT_BY_USER);
}

// Giving up on a receiver: the cancel, so that it stops waiting too, and why.
void give_up(const char* why) {
    zm_cancel();
    status(XS_ERROR, block_of(position), why);
}

// Not a header: the transfer has ended, its reason said.
constexpr int16_t ENDED = -100;

// The receiver's next header, or a ZM_ result for what is worth another try. A lost carrier,
// the user's leaving and the receiver's cancel or abort end the transfer (ENDED).
int16_t receiver_header(int16_t seconds) {
    int16_t type = zm_read_header(received, seconds);
    if (type == ZM_TIMEOUT && !com_carrier()) {
        status(XS_ERROR, block_of(position), XFER_LOST_CARRIER);
        return ENDED;
    }
    if (type == ZM_TIMEOUT && xfer_user_has_left()) {
        leave();
        return ENDED;
    }
    if (type == ZM_CANCEL || type == ZCAN || type == ZABORT) {
        status(XS_ERROR, block_of(position), XFER_CANCELLED);
        return ENDED;
    }
    if (type == ZFERR) {
        give_up(FILE_ERROR);
        return ENDED;
    }
    return type;
}

// One more error; false, said and cancelled, once there have been too many in a row.
bool another_error(const char* why) {
    if (++errors < ERRORS_MAX) return true;
    give_up(why);
    return false;
}

// The 64-bit position a header's 32 bits name: the one nearest where the sender is, within
// the file.
int64_t position_asked() {
    int64_t low = zm_position(received);
    int64_t asked = (position & ~int64_t{0xFFFFFFFF}) | low;
    if (asked - position > 0x80000000LL && asked >= 0x100000000LL) asked -= 0x100000000LL;
    if (position - asked > 0x80000000LL) asked += 0x100000000LL;
    return std::clamp<int64_t>(asked, 0, file_length);
}

zm_header position_header(uint8_t type, int64_t at) { return zm_position_header(type, static_cast<uint32_t>(at)); }

// ZRQINIT until the receiver's ZRINIT, whose flags and buffer size decide how data goes.
bool find_receiver() {
    for (errors = 0;;) {
        zm_send_hex_header(zm_flags_header(ZRQINIT, 0));
        int16_t type = receiver_header(HEADER_SECONDS);
        if (type == ENDED) return false;
        if (type == ZRINIT) break;
        // A receiver that wants proof of a live sender has it: its number, back.
        if (type == ZCHALLENGE) {
            zm_send_hex_header(zm_position_header(ZACK, zm_position(received)));
            continue;
        }
        if (type == ZM_TIMEOUT && errors + 1 >= ERRORS_MAX) {
            zm_cancel();
            status(XS_NOTE, 0, XFER_NO_ANSWER);
            return false;
        }
        if (!another_error(NO_ZMODEM)) return false;
    }
    uint8_t flags = received.data[ZF0];
    size_t buffer = received.data[ZP0] | static_cast<size_t>(received.data[ZP1]) << 8;
    crc32 = (flags & CANFC32) != 0;
    streaming = (flags & CANFDX) && (flags & CANOVIO) && buffer == 0;
    window = buffer ? buffer : SUBPACKET_LENGTH;
    longest = streaming && crc32 ? STREAM_SUBPACKET_LENGTH : SUBPACKET_LENGTH;
    if ((flags & ESCCTL) || escape_all_asked) zm_set_escape_all(true);
    return true;
}

// With every control byte escaped, ZSINIT asks the receiver to escape its own the same way
// (a line that eats control bytes eats them both ways); no attention string.
bool ask_escapes() {
    if (!zm_escape_all()) return true;
    static constexpr uint8_t NO_ATTENTION[] = {0};
    for (errors = 0;;) {
        zm_send_binary_header(zm_flags_header(ZSINIT, TESCCTL), crc32);
        zm_send_data(NO_ATTENTION, sizeof NO_ATTENTION, ZCRCW, crc32);
        int16_t type = receiver_header(HEADER_SECONDS);
        if (type == ENDED) return false;
        if (type == ZACK) return true;
        if (!another_error(NO_ZMODEM)) return false;
    }
}

// The file information ZFILE carries: the name, then its length, time, mode, and what the
// batch has left from this file on.
size_t build_information(const char* name, int32_t files_left, int64_t bytes_left) {
    constexpr size_t NUMBERS_ROOM = 80;
    const char* base = xfer_last_component(name);
    size_t name_length = std::min(std::strlen(base), information.size() - NUMBERS_ROOM);
    std::memcpy(information.data(), base, name_length);
    information[name_length] = 0;
    char* text = reinterpret_cast<char*>(information.data()) + name_length + 1;
    int length = std::snprintf(text, NUMBERS_ROOM - 1, "%lld %lo %o 0 %ld %lld", static_cast<long long>(file_length),
                               static_cast<unsigned long>(static_cast<uint32_t>(xfer_file_seconds(file))), FILE_MODE,
                               static_cast<long>(files_left), static_cast<long long>(bytes_left));
    return name_length + 1 + static_cast<size_t>(std::clamp(length, 0, static_cast<int>(NUMBERS_ROOM) - 2)) + 1;
}

// The CRC-32 of the file's first count bytes (all of it for 0), which a receiver holding part
// of the file asks for to see that its part is the same.
uint32_t file_crc(int64_t count) {
    if (count <= 0 || count > file_length) count = file_length;
    file_seek(file, 0, SEEK_SET);
    uint32_t crc = 0xFFFFFFFF;
    for (int64_t done = 0; done < count;) {
        size_t want = static_cast<size_t>(std::min<int64_t>(count - done, ZM_DATA_MAX));
        size_t got = file_read(file, zm_buffer.data(), want);
        if (got == 0) break;
        crc = zm_crc32_run(crc, zm_buffer.data(), got);
        done += static_cast<int64_t>(got);
    }
    return ~crc;
}

// A position the receiver asks for again after an error: the data goes from there in shorter
// subpackets. Errors count while it asks for the same place or one before it.
void restart_at(int64_t at) {
    position = restart_position = at;
    restart_clock = elapsed_clock();
}

bool resend_from(int64_t at) {
    if (at > restart_position) errors = 0;
    if (!another_error(ERRORS)) return false;
    restart_at(at);
    subpacket = std::max(std::min(subpacket / 2, SUBPACKET_LENGTH), SUBPACKET_SHORTEST);
    good_run = 0;
    return true;
}

void subpacket_went_well() {
    if (subpacket < longest && ++good_run >= GOOD_TO_GROW) {
        subpacket = std::min(subpacket * 2, longest);
        good_run = 0;
    }
}

// A ZRPOS that is a second copy of the one the data last went from.
bool repeated_ask() {
    return position_asked() == restart_position && xfer_clocks_since(restart_clock) < REPEAT_CLOCKS;
}

// How the data of a file went: to its end, back to a position the receiver asked for, skipped
// or failed; or, for what the receiver said in the middle of it, nothing that changes it.
enum class data_result { END, REPOSITIONED, SKIPPED, FAILED, GO_ON };

// What the receiver said in the middle of the data: nothing that changes it, a position to go
// back to, a skip, or the end of the transfer.
data_result interruption(int16_t type) {
    if (type == ENDED) return data_result::FAILED;
    if (type == ZRPOS && repeated_ask()) return data_result::GO_ON;
    if (type == ZRPOS) return resend_from(position_asked()) ? data_result::REPOSITIONED : data_result::FAILED;
    if (type == ZSKIP) return data_result::SKIPPED;
    return data_result::GO_ON;
}

// The ZACK that a ZCRCW asks for; a ZRPOS instead, or silence, goes back.
data_result await_ack(int64_t frame_start) {
    for (;;) {
        int16_t type = receiver_header(HEADER_SECONDS);
        if (type == ZACK) return data_result::END;
        if (type == ZRPOS || type == ZSKIP || type == ENDED) {
            data_result r = interruption(type);
            if (r != data_result::GO_ON) return r;
            continue;
        }
        if (type == ZM_TIMEOUT) {
            // Nothing came back: the frame again from its start, which the receiver had.
            if (!resend_from(frame_start)) return data_result::FAILED;
            return data_result::REPOSITIONED;
        }
        if (!another_error(ERRORS)) return data_result::FAILED;
    }
}

// The data from position to the end of the file, in frames: ZDATA, then subpackets that end
// the frame at the file's end (ZCRCE) or where the receiver's buffer is full (ZCRCW, and its
// ZACK awaited); in between none is answered (ZCRCG), but the line is looked at after each.
data_result send_frames() {
    for (;;) {
        file_seek(file, position, SEEK_SET);
        int64_t frame_start = position;
        zm_send_binary_header(position_header(ZDATA, position), crc32);
        for (;;) {
            // The length told, and no more, of a file that grows meanwhile.
            size_t length = std::min<size_t>(streaming ? subpacket : std::min(subpacket, window),
                                             static_cast<size_t>(file_length - position));
            size_t got = file_read(file, zm_buffer.data(), length);
            bool last = position + static_cast<int64_t>(got) >= file_length;
            // A file that ends before its length was told would arrive short, and complete.
            if (got < length && !last) {
                give_up(UNREADABLE);
                return data_result::FAILED;
            }
            bool full = !streaming && position + static_cast<int64_t>(got + length) - frame_start >
                                          static_cast<int64_t>(window);
            uint8_t end = last ? ZCRCE : full ? ZCRCW : ZCRCG;
            zm_send_data(zm_buffer.data(), got, end, crc32);
            position += static_cast<int64_t>(got);
            if (!status(XS_SENT, position, XFER_ACCEPTED)) {
                leave();
                return data_result::FAILED;
            }
            subpacket_went_well();
            if (last) return data_result::END;
            if (end == ZCRCW) {
                data_result r = await_ack(frame_start);
                if (r != data_result::END) return r;
                break;  // a new frame
            }
            if (!zm_input_waiting()) continue;
            data_result r = interruption(receiver_header(INTERRUPT_SECONDS));
            if (r != data_result::GO_ON) return r;
        }
    }
}

// ZEOF once the data is out, until the receiver's ZRINIT says it has the file; it may ask for
// data again instead. A copy of the ask the data last went back for is passed over, but a
// receiver that says nothing more soon after it asked again in earnest (what followed the
// ask was damaged too, and our ZEOF is stale to it): the data goes back there.
data_result end_of_file() {
    for (;;) {
        zm_send_hex_header(position_header(ZEOF, position));
        int16_t type = receiver_header(HEADER_SECONDS);
        bool repeated = false;
        while (type == ZRPOS && repeated_ask()) {
            repeated = true;
            type = receiver_header(REPEAT_SECONDS);
        }
        if (repeated && type == ZM_TIMEOUT)
            return resend_from(restart_position) ? data_result::REPOSITIONED : data_result::FAILED;
        if (type == ZRINIT) return data_result::END;
        if (type == ZRPOS || type == ZSKIP || type == ENDED) return interruption(type);  // a repeat went by above
        if (!another_error(XFER_NO_ANSWER)) return data_result::FAILED;
    }
}

// The file from where the receiver asked (a resumed file from its partial length), until it
// has it all.
data_result send_data(int64_t from) {
    restart_at(from);
    errors = 0;
    for (;;) {
        data_result r = send_frames();
        if (r == data_result::END) r = end_of_file();
        if (r != data_result::REPOSITIONED) return r;
    }
}

// ZFILE with the file's information until the receiver says where to start, skips it, or
// gives up.
sent offer_file(size_t information_length) {
    for (errors = 0;;) {
        zm_send_binary_header(zm_flags_header(ZFILE, ZCBIN), crc32);
        zm_send_data(information.data(), information_length, ZCRCW, crc32);
        int32_t offered = elapsed_clock();
        for (;;) {
            int16_t type = receiver_header(HEADER_SECONDS);
            if (type == ENDED) return sent::FAILED;
            // A second ZRINIT answering our ZRQINIT or ZEOF, not this offer.
            if (type == ZRINIT && xfer_clocks_since(offered) < REPEAT_CLOCKS) continue;
            if (type == ZCRC) {
                if (!another_error(ERRORS)) return sent::FAILED;
                zm_send_hex_header(zm_position_header(ZCRC, file_crc(zm_position(received))));
                continue;
            }
            if (type == ZSKIP) return sent::SKIPPED;
            if (type == ZRPOS) {
                position = 0;
                data_result r = send_data(position_asked());
                if (r == data_result::SKIPPED) return sent::SKIPPED;
                return r == data_result::END ? sent::DONE : sent::FAILED;
            }
            break;  // a ZRINIT, a ZNAK, a damaged header or silence: ZFILE again
        }
        if (!another_error(XFER_NO_ANSWER)) return sent::FAILED;
    }
}

sent send_file(const char* name, int32_t files_left, int64_t bytes_left) {
    xfer_opened opened = xfer_open_to_send(name, status, file, file_length);
    if (opened == xfer_opened::USER_LEFT) leave();
    if (opened == xfer_opened::FAILED) zm_cancel();
    if (opened != xfer_opened::OPENED) return sent::FAILED;
    position = 0;
    subpacket = longest;
    good_run = 0;
    sent result = offer_file(build_information(name, files_left, bytes_left));
    file_close(file);
    file = nullptr;
    if (result == sent::SKIPPED) status(XS_MESSAGE, block_of(position), SKIPPED_TEXT);
    if (result == sent::DONE) status(XS_MESSAGE, block_of(position), XFER_COMPLETED);
    return result;
}

// The length of a file of the batch, for what the information of the ones before it says is
// left; 0 for one that cannot be opened (its turn will say so).
int64_t length_of(const char* name) {
    dos_file* f = file_open(name, "rb");
    if (!f) return 0;
    file_seek(f, 0, SEEK_END);
    int64_t length = std::max<int64_t>(file_tell(f), 0);
    file_close(f);
    return length;
}

// ZFIN, answered by the receiver's ZFIN, and "OO" to close the session. Every file has gone:
// a receiver that exits without answering has had them all.
void end_session() {
    for (int16_t tries = 0; tries < FIN_TRIES; ++tries) {
        zm_send_hex_header(zm_flags_header(ZFIN, 0));
        int16_t type = receiver_header(HEADER_SECONDS);
        if (type == ENDED) return;
        if (type == ZFIN) {
            static constexpr uint8_t OVER_AND_OUT[] = {'O', 'O'};
            com_write(OVER_AND_OUT, sizeof OVER_AND_OUT);
            line_flush();  // the receiver waits for it before it exits, however long we are away
            return;
        }
    }
}

}  // namespace

void zmodem_escape_all(bool on) { escape_all_asked = on; }

int16_t zmodem_send(xfer_status_fn status_fn, const char* const* files) {
    status = status_fn;
    saved = xfer_take_port(status);
    zm_reset();
    file = nullptr;
    int32_t files_left = 0;
    int64_t bytes_left = 0;
    for (const char* const* name = files; *name; ++name) {
        ++files_left;
        bytes_left += length_of(*name);
    }
    if (!find_receiver() || !ask_escapes()) return finish(0);
    for (const char* const* name = files; *name; ++name) {
        int64_t length = length_of(*name);
        if (send_file(*name, files_left, bytes_left) == sent::FAILED) return finish(0);
        --files_left;
        bytes_left -= length;
    }
    end_session();
    return finish(1);
}
