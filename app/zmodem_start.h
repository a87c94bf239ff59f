// ZMODEM auto-start: the terminal watches the line for the header a ZMODEM program sends as it
// starts on the far side, a sender's ZRQINIT ("**" ZDLE "B00", `sz`) or a receiver's ZRINIT
// ("**" ZDLE "B01", `rz`), and starts the other end of the transfer instead of showing it.
#pragma once

#include <cstddef>
#include <cstdint>

// What a run of the line started.
constexpr int16_t ZSTART_NONE = 0;
constexpr int16_t ZSTART_DOWNLOAD = 1;  // a sender's ZRQINIT: receive into the current directory
constexpr int16_t ZSTART_UPLOAD = 2;    // a receiver's ZRINIT: ask for the files to send

// The start sequence is 6 bytes; all but its last may be held back at the end of a run.
constexpr size_t ZSTART_LENGTH = 6;

struct zstart_seen {
    size_t shown;   // bytes written to out, to be shown as they came
    int16_t start;  // ZSTART_NONE or what started; the rest of the run after it is the protocol's
};

// Passes count bytes of the line through the watch, which keeps no I/O: what is to be shown goes
// to out (room for count + ZSTART_LENGTH bytes), with the bytes held back from an earlier run
// in front. The bytes of what may be a start are held back until the next byte tells them apart.
zstart_seen zstart_scan(const uint8_t* bytes, size_t count, uint8_t* out);
// Gives up the bytes held back into out (room for ZSTART_LENGTH), for showing; their count.
size_t zstart_release(uint8_t* out);

// The main loop's run through the watch (zstart_scan), unless --no-zmodem-autostart. Held bytes
// are given up too when the bytes waiting behind them tell them from a start, or when nothing
// follows within a few character times: a prompt ending in "*" is shown at once.
zstart_seen zstart_watch(const uint8_t* bytes, size_t count, uint8_t* out);
// Runs the transfer a start asked for, as its menu would; nothing for ZSTART_NONE.
void zstart_run(int16_t start);

// The transfers a start runs, as the menus' Z keys do: a ZMODEM download into the current
// directory (download_menu.cpp), the upload's name prompt for ZMODEM (upload_menu.cpp).
void zmodem_download();
void zmodem_upload();
