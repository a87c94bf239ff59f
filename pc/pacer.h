// When the machine services its devices, reads the clock, waits and draws: the pacer carries
// out its Schedule and holds what that takes (the shared clock reading, the idle and busy
// counts, the next service, the frame window, the next look at the keys), while the machine
// keeps the bus, the devices and the interrupts and does what its pacer says.
//
// The pacer is made for its machine's type, so that the calls of a busy program (tens of
// millions a second) cost no more than the few compares they need. What it has the machine do:
//   bool in_handler() const;                 an interrupt handler is running
//   bool interrupt_waiting() const;          the flag is set and the 8259 has a request
//   bool deliver_interrupts();               run the handlers of the waiting requests
//   bool service_devices(uint64_t now_us);   a pass over the devices; true when one moved
//   bool screen_behind() const;              the screen has not shown the console as it is
//   void present_screen();                   draw it
//   void wait_for_event(uint64_t deadline);  sleep until something happens (before_wait and
//                                            waited below come from it)
// A test can so drive the rules with a clock, a probe and a counting stand-in for a machine.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/clock.h"
#include "pc/schedule.h"

namespace platform {

// The frames' times: a busy screen's next frame, the frame drawn before a wait, and the
// window that no burst of frames may overfill however they fall.
class FrameWindow {
public:
    explicit FrameWindow(const Schedule& schedule) : schedule_(schedule) {}
    // Compared, never subtracted: the time asked about may be older than the last frame's.
    bool busy_frame_due(uint64_t now_us) const { return now_us >= next_frame_us_; }
    bool wait_frame_due(uint64_t now_us) const {
        return now_us >= last_frame_us_ + schedule_.quiet_frame_us && now_us >= window_free_us_;
    }
    uint64_t next_frame_us() const { return next_frame_us_; }
    // A frame drawn at now_us (read afresh: a busy screen's next frame comes no sooner than
    // frame_us after it, and none before the window has room).
    void drawn(uint64_t now_us);

private:
    static constexpr size_t MAX_WINDOW_FRAMES = 8;
    const Schedule& schedule_;
    uint64_t next_frame_us_ = 0;
    uint64_t last_frame_us_ = 0;
    // The times of the last frames, the oldest at slot_, and when the window lets the next
    // one be drawn.
    std::array<uint64_t, MAX_WINDOW_FRAMES> times_{};
    size_t slot_ = 0, drawn_ = 0;
    uint64_t window_free_us_ = 0;
};

template <class Paced>
class Pacer {
public:
    Pacer(Paced& paced, Clock& clock, const Schedule& schedule)
        : probe_said_idle_(!schedule.busy.probe), now_us_(clock.now_us()),
          ticks_(static_cast<uint32_t>(ticks_at(now_us_))), shown_ticks_(ticks_), paced_(paced), clock_(clock),
          schedule_(schedule) {}
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;

    const Schedule& schedule() const { return schedule_; }
    uint64_t now_us() const { return now_us_; }  // the time of the last clock reading
    uint32_t ticks() const { return ticks_; }     // the PC's timer count at that time

    // The BIOS tick word as the program reads it: the count at the last clock reading.
    uint32_t word_ticks() {
        shown_ticks_ = ticks_;
        return ticks_;
    }
    // A wait that only counts the word's changes, toward a budget that left more will spend,
    // has its wait end by the tick that would spend it rather than at every tick (a line
    // event ends it sooner). The word read after such a wait moves on one tick a read, so the
    // count of its changes still counts every tick that passed. Before the call's poll:
    void count_ticks_toward(uint32_t left) { sleep_through_ticks_to(uint64_t{shown_ticks_} + left); }
    // and after it, the word.
    uint32_t counted_ticks() {
        if (shown_ticks_ != ticks_) ++shown_ticks_;
        return shown_ticks_;
    }
    // A wait that acts by the clock only at count at (a time-out of its own; a line event
    // ends it sooner) has its wait end then, or at the next tick when at has come.
    void clock_toward(uint32_t at) {
        auto ahead = static_cast<int32_t>(at - ticks_);
        sleep_through_ticks_to(uint64_t{ticks_} + static_cast<uint32_t>(std::max(ahead, 1)));
    }

    // A call that only looks, outside a handler: enough of them in a row and the machine
    // waits. While the busy probe says the program has work, most such calls do not service
    // the machine.
    void poll() {
        if (!probe_said_idle_) {
            if (++busy_looks_ < schedule_.busy.service_every && busy()) return;
            busy_looks_ = 0;
        }
        service_when_due();
        if (++idle_polls_ >= schedule_.idle_polls) polls_ran_idle();
    }
    // A call that does something, outside a handler.
    void action() {
        service_when_due();
        idle_polls_ = 0;
    }
    // Work that no device or interrupt waits on: it only keeps the machine from waiting.
    void work() { idle_polls_ = 0; }
    // A device wants a service at the next call (a UART's FIFO has room while its line has more).
    void ask_service() { service_asked_ = true; }
    // Only a handler brings the program the work the busy probe looks for: after one has
    // run, the probe is asked again.
    void handler_ran() { probe_said_idle_ = !schedule_.busy.probe; }
    // The program reads the PC's timer: a wait ends at its next tick.
    void watch_clock() {
        clock_watched_ = true;
        clock_until_us_ = NEVER_US;
    }
    // The next wait ends by at_us (a program's own deadline, polled for).
    void wake_by(uint64_t at_us) { wake_by_us_ = std::min(wake_by_us_, at_us); }

    // A pass over the devices, and the busy screen's frame when one is due. Out of line, as
    // the rest of what is not done at every call, so that the calls stay small.
    [[gnu::noinline]] void service() {
        if (paced_.in_handler()) return;
        uint64_t now = now_us_;
        service_asked_ = false;
        next_service_us_ = now + schedule_.service_us;
        if (paced_.service_devices(now)) idle_polls_ = 0;
        if (frames_.busy_frame_due(now) && paced_.screen_behind()) present();
    }

    // The keys: looked at when the last wait found them ready, or by time, counted from a
    // look or from a wait that found them quiet (or sooner when the source says so).
    bool keys_due(uint64_t now_us) const { return keys_look_ || now_us >= next_key_look_us_; }
    void keys_looked(uint64_t now_us, uint64_t source_next_us) {
        keys_look_ = false;
        keys_quiet(now_us, source_next_us);
    }
    void keys_ready() { keys_look_ = true; }
    void keys_quiet(uint64_t woke_us, uint64_t source_next_us) {
        next_key_look_us_ = std::min(woke_us + schedule_.key_look_us, source_next_us);
    }

    // A wait about to start at now_us, until next_us: a watched clock's next tick or a
    // program's own deadline ends it sooner. What the screen has not shown yet is drawn
    // before the machine sleeps: at once when the last frame is a little while ago (an echo,
    // a line of text), and else when the next is due, so that a stream of short waits draws
    // few frames and no sleep leaves a change undrawn for longer than a frame. Gives the
    // wait's end.
    uint64_t before_wait(uint64_t now_us, uint64_t next_us) {
        next_us = std::min(next_us, clock_watched_ ? next_tick_us(now_us) : clock_until_us_);
        clock_watched_ = false;
        clock_until_us_ = NEVER_US;
        next_us = std::min(next_us, wake_by_us_);
        wake_by_us_ = NEVER_US;
        if (paced_.screen_behind()) {
            if (frames_.wait_frame_due(now_us))
                present();
            else
                next_us = std::min(next_us, frames_.next_frame_us());
        }
        return next_us;
    }
    // Waits read the clock afresh.
    void read_clock() {
        calls_since_clock_ = 0;
        now_us_ = clock_.now_us();
        ticks_ = static_cast<uint32_t>(ticks_at(now_us_));
    }
    // The wait that began at began_us is over and the clock read: the devices are serviced.
    // A machine that waits and waits without the clock moving is stuck.
    void waited(uint64_t began_us) {
        stalled_waits_ = now_us_ == began_us ? stalled_waits_ + 1 : 0;
        if (schedule_.max_stalled_waits > 0 && stalled_waits_ > schedule_.max_stalled_waits)
            throw MachineHalt{"livelock: the clock does not move"};
        service();
    }

private:
    // The program's last look at the clock needs no wake before this tick; it stands for
    // any look before it.
    void sleep_through_ticks_to(uint64_t tick) {
        clock_watched_ = false;
        clock_until_us_ = tick_start_us(tick);
    }
    // Between two services a pending interrupt is still delivered at every call.
    void service_when_due() {
        bool due = clock_says_due();  // asked first: every call counts towards the next reading
        if (due || service_asked_) {
            service();
            return;
        }
        if (paced_.interrupt_waiting()) paced_.deliver_interrupts();
    }
    // On the wall clock a busy program makes a platform call every few nanoseconds, and
    // reading the clock would cost more than the call: the calls between two readings share
    // one time.
    bool clock_says_due() {
        if (++calls_since_clock_ < schedule_.calls_per_clock_read) return false;
        read_clock();
        return now_us_ >= next_service_us_;
    }
    // The busy probe's answer; a "no" holds until the next handler runs.
    bool busy() {
        if (probe_said_idle_) return false;  // and always, with no probe
        if (schedule_.busy.probe()) return true;
        probe_said_idle_ = true;
        return false;
    }
    [[gnu::noinline]] void polls_ran_idle() {
        service();  // nothing may be missed for want of a look before the machine decides to wait
        if (idle_polls_ == 0) return;
        const Schedule::BusyRule& busy_rule = schedule_.busy;
        if (idle_polls_ < busy_rule.idle_polls && busy()) {
            was_busy_ = true;
            return;
        }
        // The work just ran out: the program gets its full count of polls from here, so that
        // what it does with the last of it (write a file, answer the far end) is not held up
        // by a wait.
        bool work_just_ended = was_busy_ && idle_polls_ < busy_rule.idle_polls;
        was_busy_ = false;
        idle_polls_ = 0;
        if (work_just_ended) return;
        paced_.wait_for_event(NEVER_US);
    }
    [[gnu::noinline]] void present() {
        frames_.drawn(clock_.now_us());
        paced_.present_screen();
    }

    // What every call looks at first, together.
    int calls_since_clock_ = 0;
    int idle_polls_ = 0;
    int busy_looks_ = 0;     // polls since the last service while the probe says busy
    bool probe_said_idle_;   // and said no since the last handler ran (no probe: always)
    bool service_asked_ = false;
    bool was_busy_ = false;  // the busy probe said so at the last poll it was asked
    bool clock_watched_ = false;
    bool keys_look_ = true;  // the key source asked to be looked at the next service
    uint64_t now_us_;  // the clock at its last reading
    uint64_t next_service_us_ = 0;
    uint32_t ticks_;
    uint32_t shown_ticks_;  // the word the program last read
    int stalled_waits_ = 0;
    uint64_t next_key_look_us_ = 0;
    uint64_t wake_by_us_ = NEVER_US;
    uint64_t clock_until_us_ = NEVER_US;  // when the last look at the clock needs a wake
    Paced& paced_;
    Clock& clock_;
    const Schedule schedule_;
    FrameWindow frames_{schedule_};
};

}  // namespace platform
