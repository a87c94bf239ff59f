// When the machine services its devices, reads the clock, waits and draws: every rule of it
// in one object, given to the machine when it is made. The platform has the rules of each
// kind of clock (HOST_SCHEDULE, VIRTUAL_SCHEDULE); whoever builds a program's machine adds
// what only the program knows, its busy rule. A test on the virtual clock can so run the
// very rules the program runs on the wall clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/clock.h"
#include "pc/uart.h"

namespace platform {

struct Schedule {
    // Whether the program still has work the machine cannot see, such as bytes waiting in
    // the driver's ring: the program drains it with polls only (a clock read and a ring
    // index compare a byte), which would otherwise look like idling. Asked on most polls: a
    // plain call, nothing to carry. Such work comes only from an interrupt handler: once the
    // probe says there is none, it is not asked again until a handler has run.
    using BusyProbe = bool (*)();
    struct BusyRule {
        BusyProbe probe = nullptr;
        // While the probe says so, one poll in this many services the machine: a service
        // passes over every device, and the UART refills the ring a FIFO at a time.
        int service_every = 1;
        // Polls (of those that service) that the probe may hold off a wait.
        int idle_polls = 0;
    };

    // The devices are serviced once this long has passed since the last service, or at the
    // next call when a device asks for it (a UART whose FIFO has room while its line has
    // more); a pending interrupt is delivered at every call. A busy program on the wall clock
    // makes tens of millions of calls a second, and a line gone dry has nothing for it until
    // a wait finds it readable or its retry time comes.
    uint64_t service_us = 0;
    // A service fills a UART's receive FIFO up to this many times while its handler empties it
    // and the line has more: a stream's FIFO-fulls reach the driver's ring together, as they
    // would while the program ran on, and the program takes them as one run.
    int fifo_fills = 1;
    // Platform calls that share one reading of the clock, a fraction of a microsecond stale.
    int calls_per_clock_read = 1;
    // Polls in a row with nothing happening before the machine waits for the next event.
    int idle_polls = 16;
    BusyRule busy{};
    // A busy program still gets its screen drawn this often: a stream draws fewer than 50
    // frames in any second, counted from whichever frame it starts at.
    uint64_t frame_us = 22'000;
    // A program about to wait gets its screen drawn at once when the last frame is this old.
    uint64_t quiet_frame_us = 5'000;
    // However the frames fall (a stream's, a wait's), no window this long holds more than
    // window_frames of them (at most 8): so no second holds more than 50, and a program
    // that waits often gets no burst of frames.
    uint64_t frame_window_us = 100'000;
    int window_frames = 5;
    // Waits in a row that do not move the clock before the machine calls it a livelock and
    // halts; 0 for never.
    int max_stalled_waits = 0;
    // When the receive FIFO's character time-out fires.
    RxTimeout rx_timeout = RxTimeout::CHARACTER_TIMES;
    // A busy program reads a dry host line again this often, and looks at the keys every
    // key_look_us.
    uint64_t dry_retry_us = 1000;
    uint64_t key_look_us = 5'000;

    // The host's lines, which take these as they are plugged in (follow).
    // What the UART sends is written at once when this much is waiting (1 byte to 64 KiB,
    // what a line holds); a descriptor that takes no more is tried again each time another
    // batch has gathered.
    size_t write_batch_bytes = 4096;
    // A pty master reports POLLHUP until its slave is opened again, and cannot be waited on
    // till then: it is looked at once in this long.
    uint64_t hung_up_look_us = 1'000'000;
    // A serial device's modem lines cost a system call to read: read at most this often.
    uint64_t device_status_us = 10'000;
    // A serial device that went away is looked for at its path this often.
    uint64_t gone_device_look_us = 250'000;
    // A busy program looks again this often at what a wait would tell it: a dial under way,
    // the callers on a listening socket.
    uint64_t recheck_us = 1000;
    // A bare pty carries a reply across at once: what is sent after the far end's answer
    // waits for its flush (lrzsz's receivers empty their input after each answer) this long
    // while the far end's way is not known, and up to pty_flush_wait_us once it has flushed
    // after its last answers, however late it is scheduled to.
    uint64_t pty_turnaround_us = 5'000;
    uint64_t pty_flush_wait_us = 1'000'000;
};

// Both clocks share the defaults above: 16 idle polls before a wait, a frame every 22 ms or at
// a wait once 5 ms have passed, a dry line read again and the keys looked at on the same times,
// the host's lines written, looked at and looked for at the same rates.

// The wall clock. Host lines hand over what the host has already buffered, so a line that
// has nothing more is as good as silent: the FIFO time-out fires at once.
constexpr Schedule HOST_SCHEDULE{
    .service_us = 1000, .fifo_fills = 8, .calls_per_clock_read = 32, .rx_timeout = RxTimeout::WHEN_DRY};

// The virtual clock of the tests, where time moves only by waits: every call services the
// devices at the time as it stands, peers deliver at the character rate, and a machine
// that waits and waits without the clock moving is stuck.
constexpr Schedule VIRTUAL_SCHEDULE{.max_stalled_waits = 1'000'000};

}  // namespace platform
