// When to look at something the machine's waits watch, such as a dial under way or a
// listening socket, without a wait: a busy program asks at every call, and a system call
// each time would be most of its work. It is looked at after a wait, which may have found it
// changed, or once the schedule's recheck time has gone by.
#pragma once

#include <cstdint>

namespace platform {

struct Schedule;  // pc/schedule.h

class Recheck {
public:
    Recheck();
    void follow(const Schedule& schedule);
    // The machine is about to wait on it: the next look is due whatever the time.
    void waiting() { due_ = true; }
    // Whether to look now; a look it allows is counted as taken.
    bool look(uint64_t now_us) {
        if (!due_ && now_us - looked_us_ < every_us_) return false;
        due_ = false;
        looked_us_ = now_us;
        return true;
    }

private:
    bool due_ = true;
    uint64_t looked_us_ = 0;
    uint64_t every_us_;  // the schedule's
};

}  // namespace platform
