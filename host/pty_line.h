// The master side of a pty made for another program (pty:PATH). A serial line or a relay
// between two ptys takes time to carry a reply across; a bare pty takes none, and a
// program that empties its input right after it answers (lrzsz's receivers flush after
// each ACK, NAK and C) would lose the next block, which can reach it before that flush.
// So the master runs in packet mode, where the slave's flushes show: once the far end has
// answered, what this side sends next waits until the far end's flush has been seen, or a
// turnaround time has passed. A far end that is seen not to flush is not waited for.
#pragma once

#include <cstdint>

#include "host/fd_line.h"

namespace platform {

class PtyLine : public FdLine {
public:
    // Takes ownership of a pty master and puts it into packet mode.
    explicit PtyLine(int master);

    size_t receive_some(uint8_t* out, size_t room, uint64_t now_us) override;
    void send(uint8_t byte, uint64_t now_us) override;
    void flush() override;
    uint64_t next_event_us(uint64_t now_us) override;
    int wait_fd(short& events) override;

    // The longest a reply is held for a flush that does not come.
    static constexpr uint64_t TURNAROUND_US = 5'000;
    // Holds in a row that ended without a flush before the far end is taken for one that
    // never flushes.
    static constexpr int MISSES_TO_STOP = 4;

private:
    ssize_t read_some(uint8_t* buffer, size_t size) override;
    bool holding(uint64_t now_us);

    bool packets_ = false;        // packet mode is on
    bool waits_for_flush_ = true;  // the far end flushes after its answers, as far as is known
    bool flushed_since_write_ = false;
    bool got_data_ = false;       // the last read brought the far end's bytes
    int misses_ = 0;
    uint64_t hold_until_us_ = 0;  // 0: nothing held
    uint64_t now_us_ = 0;         // the machine's time at the last call that told it
};

}  // namespace platform
