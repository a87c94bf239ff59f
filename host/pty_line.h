// The master side of a pty made for another program (pty:PATH). A serial line or a relay
// between two ptys takes time to carry a reply across; a bare pty takes none, and a
// program that empties its input right after it answers (lrzsz's receivers flush after
// each ACK, NAK and C) would lose the next block, which can reach it before that flush.
// So the master runs in packet mode, where the slave's flushes show: once the far end has
// answered, what this side sends next waits until the far end's flush has been seen. How
// long it waits follows what the far end has shown: a turnaround time while that is not
// known, and up to the flush wait once it has flushed after its last answers, so that a far
// end slow to be scheduled on a loaded machine costs time, not a lost block. A far end that
// is seen not to flush is not waited for.
//
// The user's window size is the pty's own (TIOCSWINSZ on the master, so that the program on
// the slave gets its SIGWINCH); the kernel keeps it while the master is open, through the far
// end's closes and new opens of the slave. The terminal's type has no way across.
//
// A break has no way across a pty: Linux takes TIOCSBRK and tcsendbreak on either side and
// the other sees nothing (no NUL with PARMRK, no packet-mode status), so it carries none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/fd_line.h"

namespace platform {

class PtyLine : public FdLine {
public:
    // A new pty whose slave, raw, is reached through a symlink at link_path; nullptr and the
    // reason when it cannot be made. Only a link to a pty's slave that is gone (an earlier
    // run's) is replaced there: anything else at the path is refused.
    static std::unique_ptr<PtyLine> open(const std::string& link_path, std::string& error);
    // Takes ownership of a pty master and puts it into packet mode.
    explicit PtyLine(int master);
    // Removes the link open made, if it still leads to this pty's slave.
    ~PtyLine() override;

    size_t receive_some(uint8_t* out, size_t room, uint64_t now_us) override;
    size_t send_some(const uint8_t* data, size_t count, uint64_t now_us) override;
    void flush() override;
    uint64_t next_event_us(uint64_t now_us) override;
    int wait_fd(short& events) override;
    void follow(const Schedule& schedule) override;
    void tell_terminal(const char* type, int rows, int cols) override;

    // Answers in a row, each followed by the far end's flush, before a reply is held for as
    // long as the flush wait.
    static constexpr int FLUSHES_TO_TRUST = 2;
    // Holds in a row that ended without a flush before the far end is taken for one that
    // never flushes.
    static constexpr int MISSES_TO_STOP = 4;

private:
    ssize_t read_some(uint8_t* buffer, size_t size) override;
    // The far end emptied its input.
    void far_end_flushed();
    bool holding(uint64_t now_us);

    bool packets_ = false;        // packet mode is on
    bool waits_for_flush_ = true;  // the far end flushes after its answers, as far as is known
    bool flushed_since_write_ = false;
    bool got_data_ = false;       // the last read brought the far end's bytes
    // Since our last write that followed an answer: the far end's bytes came, and a flush
    // of its input (in either order: a status frame is read before the data ahead of it).
    bool heard_ = false;
    bool heard_flush_ = false;
    int misses_ = 0;
    int flushes_in_a_row_ = 0;    // answers followed by a flush, since the last that was not
    uint64_t hold_until_us_ = 0;  // 0: nothing held
    uint64_t now_us_ = 0;         // the machine's time at the last call that told it
    uint64_t turnaround_us_;      // the schedule's
    uint64_t flush_wait_us_;
    std::string link_;   // where open linked the slave; empty for a master handed over
    std::string slave_;  // the link's target
};

}  // namespace platform
