/*
 * Keeps two records on the machine clock: a queue of timed bytes for the program to receive, and
 * lists of what it sent and how it set the control lines and break. Callbacks let a test react.
 */
#include "tests/support/test_line.h"

#include <algorithm>

#include "pc/clock.h"

namespace testing_support {

void TestLine::deliver(std::string_view bytes, uint64_t at_us) {
    for (char c : bytes) {
        // Times in the queue never go backwards, so the front is the next byte due: with one
        // queued for 500, a delivery at 200 also waits until 500.
        uint64_t at = inbound_.empty() ? at_us : std::max(at_us, inbound_.back().at_us);
        inbound_.push_back(Timed{at, static_cast<uint8_t>(c)});
    }
}

void TestLine::deliver(const std::vector<uint8_t>& bytes, uint64_t at_us) {
    deliver(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), at_us);
}

int TestLine::receive(uint64_t now_us) {
    if (inbound_.empty() || inbound_.front().at_us > now_us) return -1;
    uint8_t byte = inbound_.front().byte;
    inbound_.pop_front();
    return byte;
}

void TestLine::send(uint8_t byte, uint64_t now_us) {
    // Recorded before the callback runs, so a reaction finds this byte already in sent.
    sent.push_back(Sent{now_us, byte});
    if (on_send) on_send(byte, now_us);
}

void TestLine::set_control(bool dtr_on, bool rts_on, uint64_t now_us) {
    dtr = dtr_on;
    rts = rts_on;
    controls.push_back(ControlChange{now_us, dtr_on, rts_on});
    if (on_control) on_control(dtr_on, rts_on, now_us);
}

bool TestLine::set_break(bool on, uint64_t now_us) {
    breaks.push_back(BreakChange{now_us, on});
    return carries_break;
}

uint64_t TestLine::next_event_us(uint64_t now_us) {
    // A byte already due is no future event: receive hands it over at once.
    if (inbound_.empty() || inbound_.front().at_us <= now_us) return platform::NEVER_US;
    return inbound_.front().at_us;
}

std::string TestLine::sent_text() const {
    std::string text;
    for (const Sent& s : sent) text.push_back(static_cast<char>(s.byte));
    return text;
}

std::vector<uint8_t> TestLine::sent_bytes() const {
    std::vector<uint8_t> bytes;
    for (const Sent& s : sent) bytes.push_back(s.byte);
    return bytes;
}

}  // namespace testing_support
