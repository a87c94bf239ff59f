// Receiving: one file with XMODEM or XMODEM-1K into the name the caller gives, or a batch
// with YMODEM or YMODEM-G into the caller's directory under the names the sender gives.
//
// A batch name comes from the far end and decides what path is written, so it is never
// trusted: only its last component is used, made of plain characters only, a file is always
// created new (never over or through anything already there; a taken name gets a number),
// and a name that does not fit is shortened. A file that could not be written whole is never
// reported as received.
//
// A file is received under a partial name, its final name and ".part", and gets its final
// name only once it is complete; a transfer that does not end removes it. Only a program
// killed outright leaves it, marked, and the next download of that name replaces it. Every failure says why: in its last event, or in
// xfer_failure for the caller to show.
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "serial/com.h"
#include "xfer/xfer.h"

namespace {

constexpr int16_t MAX_TRIES = 10;
constexpr size_t NAME_SIZE = 80;      // a joined batch name and its NUL
constexpr int FREE_NAME_NUMBERS = 99;  // taken names tried with a number before giving up

// How a wait for a file's first block ended without one.
constexpr int16_t SENDER_GONE = 0;   // a cancel from the sender, or the carrier dropped
constexpr int16_t NEVER_CAME = -1;   // ten tries failed
constexpr int16_t SENDER_DONE = -2;  // after a file, the sender's host talks: the batch is over
constexpr int32_t SILENCE_CLOCKS = 3;       // about 165 ms without a byte: the rest is gone
constexpr int32_t DROP_LIMIT_CLOCKS = 182;  // ten seconds at the most
constexpr int32_t QUIET_CLOCKS = 18;        // a second without a byte: a cancelled sender has stopped

constexpr char PART_MARK[] = ".part";
constexpr size_t PATH_LENGTH_MAX = 80;  // the longest name a menu gives
constexpr char STAND_IN = '_';          // for a byte of a received name that is not plain

// Why a transfer failed where its last event does not say it.
constexpr char NO_ANSWER[] = "No Answer from Sender";
constexpr char NOT_CREATED[] = "Unable to Create File";
constexpr char TOO_MANY_ERRORS[] = "Too Many Errors";
constexpr char SENDER_CANCELLED[] = "Cancelled by Sender";
constexpr char CARRIER_LOST[] = "Loss of Carrier Detected!";
constexpr char SHORT_FILE[] = "File Shorter than its Header Said";
constexpr char TOO_BIG[] = "File Too Large";  // past what a file here can hold

// The state of one call.
int16_t protocol = 0;
bool batch = false;
int16_t use_crc = 1;
int16_t expected = 0;
xfer_status_fn status = nullptr;
xfer_port_settings saved = {};
std::array<char, NAME_SIZE> batch_name = {};
const char* file_name = nullptr;
int64_t file_size = 0;
bool size_too_big = false;  // the header's size is past what a file here can hold
uint32_t file_time = 0;
int64_t count = 0;
dos_file* file = nullptr;
std::array<char, PATH_LENGTH_MAX + sizeof PART_MARK> partial_name = {};
bool partial = false;  // partial_name is on disk, not yet renamed
bool asked_again = false;  // the last first block came after a retry byte
bool file_over = false;    // a file of the batch is complete, the next header not yet here

// What a transfer that did not end leaves: nothing.
void discard_partial() {
    if (file) file_close(file);
    file = nullptr;
    if (partial) file_remove(partial_name.data());
    partial = false;
}

// The program can be ended in the middle of a transfer, unwinding through it: the partial
// file goes then too.
struct partial_guard {
    partial_guard() = default;
    partial_guard(const partial_guard&) = delete;
    partial_guard& operator=(const partial_guard&) = delete;
    ~partial_guard() { discard_partial(); }
};

int16_t finish(int16_t result) {
    discard_partial();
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
    while (xfer_clocks_since(start) < SILENCE_CLOCKS)
        if (com_ready() || !com_carrier()) return false;
    return true;
}

// Reads and drops what the line brings until it has been quiet for quiet clocks; with
// cancelling, the cancel goes out again each second that bytes keep coming. Bounded, so a
// sender that never stops cannot hold the receiver past its time-outs.
void drop_input(int32_t quiet, bool cancelling) {
    int32_t start = elapsed_clock(), last = start, cancelled = start;
    for (;;) {
        int32_t now = elapsed_clock();
        if (now - last >= quiet || now - start >= DROP_LIMIT_CLOCKS) return;
        // The user may leave a drop, but not the drain behind a cancel: that is the leaving.
        if (!cancelling && xfer_user_left(start)) return;
        if (com_ready()) {
            com_getc();
            last = now;
            if (cancelling && now - cancelled >= QUIET_CLOCKS) {
                xfer_cancel();
                cancelled = now;
            }
        } else if (!com_carrier()) {
            return;
        }
    }
}

// Reads and drops what is left of a broken block before the sender is answered, so that
// one broken block costs one try rather than one for each of its bytes: a stray byte before
// a header, answered by a second copy of it, would otherwise use up all ten tries at once.
// What is waiting goes, then whatever follows it closely. Never in a stream (YMODEM-G),
// whose next blocks are already on the way.
void drop_broken_rest() {
    if (protocol == YMODEM_G || !com_ready()) return;
    drop_input(SILENCE_CLOCKS, false);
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
    drop_input(QUIET_CLOCKS, true);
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
int16_t read_block(int repeat = -1) {
    int16_t result = xfer_get_block(expected, use_crc, repeat);
    if (result != BLK_EOT) return result;
    return line_stays_silent() ? BLK_EOT : BLK_SHORT;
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
            xfer_failure = carrier ? SENDER_CANCELLED : CARRIER_LOST;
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

constexpr int64_t BEYOND_32_BITS = int64_t{UINT32_MAX} + 1;
constexpr int64_t BEYOND_ANY_FILE = INT64_MAX;  // an off_t holds no more

// scanf's "%lld" and "%lo" over the bytes up to end: spaces, a sign, digits. The magnitude
// stops growing at BEYOND_ANY_FILE, which is all a caller needs to know of it. False when no
// digit is there.
bool read_number(const uint8_t*& p, const uint8_t* end, int base, int64_t& value) {
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const uint8_t* digits = p;
    int64_t magnitude = 0;
    for (; p < end && *p >= '0' && *p < '0' + base; ++p) {
        int digit = *p - '0';
        magnitude = magnitude > (BEYOND_ANY_FILE - digit) / base ? BEYOND_ANY_FILE : magnitude * base + digit;
    }
    if (p == digits) return false;
    value = negative ? -magnitude : magnitude;
    return true;
}

// Length and time from the text behind the name; no size, or a negative one, counts as 0.
void read_size_and_time(const uint8_t* p, const uint8_t* end) {
    int64_t size = 0, seconds = 0;
    if (!read_number(p, end, 10, size)) return;
    size_too_big = size >= BEYOND_ANY_FILE;
    file_size = size < 0 || size_too_big ? 0 : size;
    if (!read_number(p, end, 8, seconds)) return;
    // As strtoul reads it: too many digits give all ones, a minus sign negates.
    bool too_big = seconds >= BEYOND_32_BITS || seconds <= -BEYOND_32_BITS;
    file_time = too_big ? UINT32_MAX : static_cast<uint32_t>(seconds);
}

bool is_dot_name(const char* name, size_t length) {
    return length == 0 || (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.')));
}

// The portable file name characters: letters, digits, ".", "_" and "-".
bool is_plain(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// Every other byte of a received name gets the stand-in, before it is shown or created: a
// control byte would act on the screen of whoever lists the name, a shell's special byte on
// whoever types it, a byte above 127 is no character of the host's. So does a leading "."
// (a hidden file, such as a shell's start-up file) and a leading "-" (read as an option).
void make_plain(char* name, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<uint8_t>(name[i]);
        if (!is_plain(c) || (i == 0 && (c == '.' || c == '-'))) name[i] = STAND_IN;
    }
}

// Directory, one backslash and the received name into batch_name; number, when not 0, is
// added to the stem to make a free name. A name that does not fit loses the end of its stem
// first, so that its extension stays. False when no usable name fits.
bool join_name(const char* dir, const char* name, size_t length, int number) {
    size_t dir_length = std::strlen(dir);
    // A directory that already ends in a backslash (a drive's root) gets no second one.
    size_t separator = dir_length > 0 && dir[dir_length - 1] == '\\' ? 0 : 1;
    if (dir_length + separator >= NAME_SIZE - 1) return false;
    size_t room = NAME_SIZE - 1 - dir_length - separator;

    std::array<char, 8> digits = {};
    size_t digits_length = 0;
    if (number) digits_length = static_cast<size_t>(std::snprintf(digits.data(), digits.size(), "%d", number));

    size_t extension = 0;  // from the last dot on; a leading dot starts no extension
    for (size_t i = length; i-- > 1;)
        if (name[i] == '.') {
            extension = length - i;
            break;
        }
    size_t stem = length - extension;
    if (stem + digits_length + extension > room) {
        if (digits_length + extension >= room) extension = 0;  // then the whole name is cut
        if (digits_length >= room) return false;
        stem = room - digits_length - extension;
    }
    std::array<char, NAME_SIZE> last = {};
    size_t last_length = 0;
    auto append = [&last, &last_length](const char* text, size_t n) {
        std::memcpy(last.data() + last_length, text, n);
        last_length += n;
    };
    append(name, stem);
    append(digits.data(), digits_length);
    append(name + length - extension, extension);
    std::snprintf(batch_name.data(), batch_name.size(), "%s%s%.*s", dir, separator ? "\\" : "",
                  static_cast<int>(last_length), last.data());
    return true;
}

// The partial name of a final one into partial_name; false when it does not fit.
bool name_partial(const char* final_name) {
    int length = std::snprintf(partial_name.data(), partial_name.size(), "%s%s", final_name, PART_MARK);
    return length > 0 && static_cast<size_t>(length) < partial_name.size();
}

// The partial name's place: free, or taken by what a killed program left (nobody holds it),
// which goes. A partial another Morvex is writing, or anything else there, keeps it.
bool free_partial_place() {
    int kind = file_kind(partial_name.data());
    if (kind == FILE_NONE) return true;
    if (kind != FILE_PLAIN || file_in_use(partial_name.data())) return false;
    return file_remove(partial_name.data()) == 0;
}

// The file created new under partial_name; null when it cannot be.
dos_file* create_partial() {
    dos_file* created = file_open(partial_name.data(), "wxb");
    partial = created != nullptr;
    return created;
}

// A batch file from the header block just read: its name made into batch_name and the file
// created new under its partial name, with its length and time taken; null when no name can
// be created. Both names must be free, but for what a killed transfer left under the partial
// name, which is replaced; another Morvex's download under way keeps its names.
dos_file* create_batch_file(const char* dir, size_t header_length) {
    char* header = reinterpret_cast<char*>(xfer_buffer.data());
    const char* name_end = static_cast<const char*>(std::memchr(header, '\0', header_length));
    size_t name_length = name_end ? static_cast<size_t>(name_end - header) : header_length;
    if (name_end && name_length + 1 < header_length)
        read_size_and_time(xfer_buffer.data() + name_length + 1, xfer_buffer.data() + header_length);
    if (size_too_big) return nullptr;  // it could only be cut short: nothing is created

    // Only the last component counts: drive and directories of the far end mean nothing here.
    char* base = header;
    for (size_t i = 0; i < name_length; ++i)
        if (header[i] == ':' || header[i] == '\\' || header[i] == '/') base = header + i + 1;
    size_t base_length = name_length - static_cast<size_t>(base - header);
    if (is_dot_name(base, base_length)) return nullptr;
    make_plain(base, base_length);

    for (int number = 0; number <= FREE_NAME_NUMBERS; ++number) {
        if (!join_name(dir, base, base_length, number)) return nullptr;
        if (file_kind(batch_name.data()) != FILE_NONE) continue;
        if (!name_partial(batch_name.data())) return nullptr;
        if (!free_partial_place()) continue;
        if (dos_file* created = create_partial()) return created;
    }
    return nullptr;
}

// The file the caller names, received under its partial name, which takes the name once
// complete; a link there is replaced then, never written through (it may lead anywhere). A
// device there is written as named, as it always was.
dos_file* create_named_file(const char* path) {
    if (file_kind(path) == FILE_OTHER) return file_open(path, "wb");
    if (!name_partial(path) || !free_partial_place()) return nullptr;
    return create_partial();
}

// The block's share of the file: all of it, or up to the size the header gave.
bool write_block(size_t length) {
    size_t take = length;
    if (batch && file_size > 0) {
        auto left = static_cast<size_t>(file_size - count);
        if (take > left) take = left;
    }
    if (take > 0 && file_write(file, xfer_buffer.data(), take) != take) return false;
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
            status(XS_ERROR, expected, CARRIER_LOST);
            return 0;
        }
        if (result == BLK_CANCEL) {
            status(XS_ERROR, expected, SENDER_CANCELLED);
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

// The header's time, read back the way the sender made it: at zero offset from UTC.
void stamp_file(const char* name) {
    dos_file* stamped = file_open(name, "rb");
    if (!stamped) return;
    env_put("TZ=GMT0GMT");
    tz_reread();
    std::tm fields{};
    if (time_to_local(static_cast<int32_t>(file_time), &fields)) {
        int date = (fields.tm_mday & 0x1F) | (((fields.tm_mon + 1) & 0x0F) << 5) | (((fields.tm_year - 80) & 0x7F) << 9);
        int time = ((fields.tm_sec / 2) & 0x1F) | ((fields.tm_min & 0x3F) << 5) | ((fields.tm_hour & 0x1F) << 11);
        file_set_stamp(stamped, static_cast<uint16_t>(time), static_cast<uint16_t>(date));
    }
    file_close(stamped);
}

// The complete file under its final name: stamped with the header's time, then renamed. A
// file the caller named replaces what had that name, as writing it did. False when it cannot
// be kept: its directory went away, or its name was taken meanwhile.
bool keep_file() {
    if (!partial) return true;  // written as named
    if (batch && file_time != 0) stamp_file(partial_name.data());
    if (!batch) file_remove(file_name);
    if (file_rename(partial_name.data(), file_name) != 0) return false;
    partial = false;
    return true;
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
    if (batch && count < file_size) {
        cancel();
        xfer_failure = SHORT_FILE;
        return false;
    }
    // Only a file closed whole, and kept under its final name, is complete.
    int closed = file_close(file);
    file = nullptr;
    if (closed != 0 || !keep_file()) return disk_write_error();
    status(XS_MESSAGE, 0, "Transfer Successfully Completed");
    com_putc(ACK);
    file_over = batch;
    return true;
}

}  // namespace

const char* xfer_failure = nullptr;

int16_t xfer_receive(int16_t protocol_id, xfer_status_fn status_fn, const char* path) {
    if (protocol_id < XMODEM || protocol_id > YMODEM_G) return 0;
    protocol = protocol_id;
    batch = protocol >= YMODEM;
    status = status_fn;
    xfer_failure = nullptr;
    saved = xfer_take_port(status);
    partial_guard guard;
    file_over = false;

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

        file_size = 0;
        size_too_big = false;
        file_time = 0;
        count = 0;
        if (batch) {
            if (xfer_buffer[0] == 0) {
                com_putc(ACK);
                if (asked_again) drop_second_copy();
                return finish(1);
            }
            file = create_batch_file(path ? path : ".", block_length(result));
            file_name = batch_name.data();
        } else {
            file = create_named_file(path);
            file_name = path;
        }
        if (!file) {
            cancel();
            xfer_failure = size_too_big ? TOO_BIG : NOT_CREATED;
            return finish(0);
        }
        if (!status(XS_RECEIVING, file_size, file_name)) {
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
