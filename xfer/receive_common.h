// What the receivers of every protocol share: the file they write, the header that names it,
// the drain behind a cancel, and the reasons a reception fails.
//
// A name from the far end decides what path is written, so it is never trusted: only its
// last component is used, made of plain characters only, a file is always created new
// (never over or through anything already there; a taken name gets a number), and a name
// that does not fit is shortened. A file is received under a partial name, its final name
// and ".part", and gets its final name only once it is complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xfer/xfer.h"

// Why a transfer failed where its last event does not say it.
constexpr char NO_ANSWER[] = "No Answer from Sender";
constexpr char NOT_CREATED[] = "Unable to Create File";
constexpr char TOO_MANY_ERRORS[] = "Too Many Errors";
constexpr char SENDER_CANCELLED[] = "Cancelled by Sender";
constexpr char SHORT_FILE[] = "File Shorter than its Header Said";
constexpr char TOO_BIG[] = "File Too Large";  // past what a file here can hold

constexpr int32_t RECV_SILENCE_CLOCKS = 3;  // about 165 ms without a byte: the rest is gone
constexpr int32_t RECV_QUIET_CLOCKS = 18;   // a second without a byte: a cancelled sender has stopped

// Reads and drops what the line brings until it has been quiet for quiet clocks; with
// cancelling, the cancel goes out again each second that bytes keep coming. Bounded, so a
// sender that never stops cannot hold the receiver past its time-outs.
void recv_drop_input(int32_t quiet, bool cancelling);

// What a header says behind the name's NUL: a decimal length and an octal time, as YMODEM's
// block 0 and ZMODEM's file information give them.
struct recv_header {
    int64_t size = 0;           // 0 when not given, or negative
    bool size_too_big = false;  // one past what a file here can hold
    uint32_t time = 0;          // seconds since 1970 at zero offset; 0 when none
};

// The file being received, one at a time. Created from the name at the head of header (up
// to its NUL, within length bytes), made plain and joined to dir; the header's fields into
// info. Null when no name can be created, or the size is too big. With resume, a partial
// file kept for this name, with the size and time the header gives (recv_keep_partial), is
// taken up again instead of replaced: its length into *resumed (0 for a new file).
dos_file* recv_create_offered(const char* dir, uint8_t* header, size_t length, recv_header& info,
                              bool resume = false, int64_t* resumed = nullptr);
// The file the caller names.
dos_file* recv_create_named(const char* path);
// The final name of the file being received: the joined name, or the caller's.
const char* recv_name();
bool recv_write(const uint8_t* data, size_t length);
// The same, gathered into larger writes, which recv_flush and recv_close make (and recv_gather
// once the gathered bytes are full): a write that fails is told at a later block or the close,
// never after a success.
bool recv_gather(const uint8_t* data, size_t length);
bool recv_flush();
// 0 when everything written and gathered reached the file.
int recv_close();
// The complete file, closed, under its final name: stamped with time when not 0, then
// renamed; with replace, over what had that name (the caller's own name). False when it
// cannot be kept: its directory went away, or its name was taken meanwhile.
bool recv_keep(uint32_t time, bool replace);
// A file cut off by the line or its sender, closed and left under its partial name for a
// later resume, marked with the time it was offered with. What cannot be marked goes.
void recv_keep_partial(uint32_t time);
// The file closed, and its partial name removed: what a transfer that did not end leaves.
void recv_discard();

// The program can be ended in the middle of a transfer, unwinding through it: the partial
// file goes then too.
struct recv_guard {
    recv_guard() = default;
    recv_guard(const recv_guard&) = delete;
    recv_guard& operator=(const recv_guard&) = delete;
    ~recv_guard() { recv_discard(); }
};
