// The pacing rules without a machine: a stand-in that counts what its pacer has it do (service
// the devices, look at the keys, draw, wait), driven by calls at times of a virtual clock with
// a busy probe's answers. Each row is a transcript: these calls, this clock, this probe; so
// many services, waits, frames, key looks and probe questions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/pacer.h"
#include "pc/schedule.h"

namespace {

using platform::NEVER_US;
using platform::Schedule;

bool probe_answer = false;
int probe_asks = 0;
bool probe() {
    ++probe_asks;
    return probe_answer;
}

// What a machine does when its pacer says, counted; the screen falls behind when written to.
class StandIn {
public:
    StandIn(platform::VirtualClock& clock, const Schedule& schedule) : clock_(clock), pacer(*this, clock, schedule) {}

    bool in_handler() const { return false; }
    bool interrupt_waiting() const { return false; }
    bool deliver_interrupts() { return false; }
    bool service_devices(uint64_t now_us) {
        ++services;
        if (pacer.keys_due(now_us)) {
            ++key_looks;
            pacer.keys_looked(now_us, NEVER_US);
        }
        return false;
    }
    bool screen_behind() const { return behind; }
    void present_screen() {
        ++frames;
        behind = false;
    }
    // A wait ends at its deadline; a wait for nothing leaves the clock where it is.
    void wait_for_event(uint64_t deadline_us) {
        uint64_t now = clock_.now_us();
        uint64_t until = pacer.before_wait(now, deadline_us);
        ++waits;
        wait_until_us = until;
        if (until != NEVER_US && until > now) clock_.advance_us(until - now);
        pacer.read_clock();
        pacer.waited(now);
    }

    platform::VirtualClock& clock_;
    int services = 0, waits = 0, frames = 0, key_looks = 0;
    uint64_t wait_until_us = 0;
    bool behind = false;
    platform::Pacer<StandIn> pacer;
};

enum class Call { POLL, ACTION, ASK, HANDLER, KEYS_READY, WATCH_CLOCK, WAKE_BY };
struct Step {
    Call call;
    int count = 1;
    uint64_t after_us = 0;  // the clock moves on this much after each call
    bool busy = false;      // the probe's answer
    bool writes = false;    // each call writes to the screen first
    uint64_t at_us = 0;     // a WAKE_BY's deadline
};
struct Outcome {
    int services, waits, frames, key_looks, probe_asks;
    uint64_t wait_until_us;
    bool halts;
};
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{services " << o.services << ", waits " << o.waits << ", frames " << o.frames << ", key looks "
               << o.key_looks << ", probe asks " << o.probe_asks << ", wait until " << o.wait_until_us << ", halts "
               << o.halts << "}";
}
bool operator==(const Outcome& a, const Outcome& b) {
    return a.services == b.services && a.waits == b.waits && a.frames == b.frames && a.key_looks == b.key_looks &&
           a.probe_asks == b.probe_asks && a.wait_until_us == b.wait_until_us && a.halts == b.halts;
}

Outcome run(const Schedule& schedule, const std::vector<Step>& steps) {
    platform::VirtualClock clock;
    StandIn machine(clock, schedule);
    probe_asks = 0;
    bool halts = false;
    try {
        for (const Step& step : steps)
            for (int i = 0; i < step.count; ++i) {
                probe_answer = step.busy;
                if (step.writes) machine.behind = true;
                switch (step.call) {
                case Call::POLL: machine.pacer.poll(); break;
                case Call::ACTION: machine.pacer.action(); break;
                case Call::ASK: machine.pacer.ask_service(); break;
                case Call::HANDLER: machine.pacer.handler_ran(); break;
                case Call::KEYS_READY: machine.pacer.keys_ready(); break;
                case Call::WATCH_CLOCK: machine.pacer.watch_clock(); break;
                case Call::WAKE_BY: machine.pacer.wake_by(step.at_us); break;
                }
                clock.advance_us(step.after_us);
            }
    } catch (const platform::MachineHalt&) {
        halts = true;
    }
    return {machine.services, machine.waits, machine.frames, machine.key_looks, probe_asks, machine.wait_until_us,
            halts};
}

Schedule with_busy(Schedule schedule) {
    schedule.busy = Schedule::BusyRule{probe, 16, 10'000};
    return schedule;
}
Schedule with(Schedule schedule, uint64_t frame_us, int max_stalled_waits) {
    schedule.frame_us = frame_us;
    schedule.max_stalled_waits = max_stalled_waits;
    return schedule;
}

constexpr uint64_t MS = 1000;
const Schedule HOST = platform::HOST_SCHEDULE, VIRTUAL = platform::VIRTUAL_SCHEDULE;
const Schedule HOST_BUSY = with_busy(HOST), VIRTUAL_BUSY = with_busy(VIRTUAL);

struct Row {
    std::string what;
    const Schedule& schedule;
    std::vector<Step> steps;
    Outcome expected;
};

TEST(Pacer, CarriesOutTheSchedule) {
    const Schedule frames_1ms = with(VIRTUAL, 1 * MS, 0), stalls_3 = with(VIRTUAL, VIRTUAL.frame_us, 3);
    const uint64_t first_tick_us = platform::next_tick_us(0);
    const std::vector<Row> rows = {
        // The wall clock: read once in 32 calls, a service once a millisecond, a wait after 16
        // idle looks (the look before it services, and so does the wait's end).
        {"fifteen idle looks on the wall clock", HOST, {{Call::POLL, 15}}, {0, 0, 0, 0, 0, 0, false}},
        {"the sixteenth waits", HOST, {{Call::POLL, 16}}, {2, 1, 0, 1, 0, NEVER_US, false}},
        {"31 calls share the first reading", HOST, {{Call::ACTION, 31}}, {0, 0, 0, 0, 0, 0, false}},
        {"the 32nd reads the clock and services", HOST, {{Call::ACTION, 32}}, {1, 0, 0, 1, 0, 0, false}},
        {"the next reading 1 ms on services again", HOST,
         {{Call::ACTION, 32}, {Call::ACTION, 1, 1 * MS}, {Call::ACTION, 31}}, {2, 0, 0, 1, 0, 0, false}},
        {"a reading 999 us on does not", HOST,
         {{Call::ACTION, 32}, {Call::ACTION, 1, 999}, {Call::ACTION, 31}}, {1, 0, 0, 1, 0, 0, false}},
        {"a device's ask is served at the next call, clock unread", HOST, {{Call::ASK}, {Call::ACTION}},
         {1, 0, 0, 1, 0, 0, false}},
        // The virtual clock: every call services.
        {"every call services on the virtual clock", VIRTUAL, {{Call::POLL, 15}}, {15, 0, 0, 1, 0, 0, false}},
        {"and the sixteenth look waits", VIRTUAL, {{Call::POLL, 16}}, {18, 1, 0, 1, 0, NEVER_US, false}},
        // The busy rule: one poll in 16 services while the probe says so; 10,000 of those
        // hold off the wait; a "no" holds until a handler runs; work that ends gets the full
        // count of looks again.
        {"busy: fifteen polls in sixteen skip the service", VIRTUAL_BUSY, {{Call::POLL, 16, 0, true}},
         {1, 0, 0, 1, 15, 0, false}},
        {"busy on the wall clock: the one poll still waits for its reading", HOST_BUSY, {{Call::POLL, 16, 0, true}},
         {0, 0, 0, 0, 15, 0, false}},
        {"busy holds off the wait for 10,000 serviced polls", VIRTUAL_BUSY, {{Call::POLL, 159'999, 0, true}},
         {19'983, 0, 0, 1, 159'984, 0, false}},
        {"and no longer", VIRTUAL_BUSY, {{Call::POLL, 160'000, 0, true}},
         {19'986, 1, 0, 1, 159'984, NEVER_US, false}},
        {"the work ends: sixteen more looks before a wait", VIRTUAL_BUSY,
         {{Call::POLL, 320, 0, true}, {Call::POLL, 16, 0, false}}, {42, 0, 0, 1, 306, 0, false}},
        {"the seventeenth waits", VIRTUAL_BUSY, {{Call::POLL, 320, 0, true}, {Call::POLL, 17, 0, false}},
         {45, 1, 0, 1, 306, NEVER_US, false}},
        {"a no is not asked again", VIRTUAL_BUSY, {{Call::POLL, 1, 0, false}, {Call::POLL, 15, 0, true}},
         {18, 1, 0, 1, 1, NEVER_US, false}},
        {"until a handler has run", VIRTUAL_BUSY,
         {{Call::POLL, 1, 0, false}, {Call::HANDLER}, {Call::POLL, 15, 0, true}}, {1, 0, 0, 1, 16, 0, false}},
        // Frames: a busy screen's every 22 ms; none beyond five in 100 ms; before a wait at
        // once when the last is 5 ms old, else the wait ends when the next is due.
        {"a busy screen, a frame in 22 ms", VIRTUAL, {{Call::ACTION, 1000, 1 * MS, false, true}},
         {1000, 0, 46, 200, 0, 0, false}},
        {"five frames in 100 ms however short the frame", frames_1ms, {{Call::ACTION, 1000, 1 * MS, false, true}},
         {1000, 0, 50, 200, 0, 0, false}},
        {"a wait ends when the next frame is due", VIRTUAL, {{Call::POLL, 16, 0, false, true}},
         {18, 1, 2, 2, 0, 22 * MS, false}},
        {"a quiet screen is drawn before the wait", VIRTUAL,
         {{Call::ACTION, 1, 10 * MS, false, true}, {Call::ACTION, 1, 0, false, true}, {Call::POLL, 16}},
         {20, 1, 2, 2, 0, NEVER_US, false}},
        // Keys: by time, every 5 ms, or at the next service once a wait found them ready.
        {"keys a wait found are looked at next", VIRTUAL, {{Call::ACTION}, {Call::KEYS_READY}, {Call::ACTION}},
         {2, 0, 0, 2, 0, 0, false}},
        // Waits: a watched clock's next tick or a program's deadline ends one, that wait
        // only; waits that never move the clock halt.
        {"a watched clock ends the wait at its tick", VIRTUAL, {{Call::WATCH_CLOCK}, {Call::POLL, 16}},
         {18, 1, 0, 2, 0, first_tick_us, false}},
        {"a program's deadline ends the wait", VIRTUAL,
         {{Call::WAKE_BY, 1, 0, false, false, 10 * MS}, {Call::POLL, 16}}, {18, 1, 0, 2, 0, 10 * MS, false}},
        {"and only the next", VIRTUAL, {{Call::WAKE_BY, 1, 0, false, false, 10 * MS}, {Call::POLL, 32}},
         {36, 2, 0, 2, 0, NEVER_US, false}},
        {"three stalled waits are allowed", stalls_3, {{Call::POLL, 63}}, {69, 3, 0, 1, 0, NEVER_US, false}},
        {"the fourth halts", stalls_3, {{Call::POLL, 64}}, {71, 4, 0, 1, 0, NEVER_US, true}},
    };
    for (const Row& row : rows) EXPECT_EQ(run(row.schedule, row.steps), row.expected) << row.what;
}

}  // namespace
