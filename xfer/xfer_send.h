// What the senders share: the words of their exits and the opening of each file.
#pragma once

#include <cstdint>

#include "xfer/xfer.h"

constexpr const char* XFER_CANCELLED = "Transfer Cancelled By Receiver";
constexpr const char* XFER_COMPLETED = "Transfer Successfully Completed";
constexpr const char* XFER_ACCEPTED = "ACK";  // the text of each progress event
// What a wait that ran out says: the receiver's words for a silent sender, turned round.
constexpr const char* XFER_NO_ANSWER = "No Answer from Receiver";

// How opening the next file of a send ended.
enum class xfer_opened { OPENED, FAILED, USER_LEFT };
// name opened, its length told and announced (XS_SENDING with the name and the length). A file
// that cannot tell its length is said and closed (FAILED, as one that cannot be opened);
// USER_LEFT after an Esc at the announcement, the file closed. The caller sends its cancel.
xfer_opened xfer_open_to_send(const char* name, xfer_status_fn status, dos_file*& file, int64_t& length);

// The ZMODEM sender (xfer/zmodem_send.cpp), which xfer_send hands a ZMODEM batch.
int16_t zmodem_send(xfer_status_fn status, const char* const* files);
// With on, the ZMODEM sender escapes every control byte (and asks the receiver to) whatever the
// receiver asks: for a line that eats some of them. Off until set.
void zmodem_escape_all(bool on);
