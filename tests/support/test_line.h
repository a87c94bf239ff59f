// A scripted far end for the emulated UART: it records every byte the program sends with
// its time, delivers bytes at the times a test gives, and can react to what it receives,
// all on the machine clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/line.h"

namespace testing_support {

class TestLine : public platform::SerialLine {
public:
    struct Sent {
        uint64_t at_us;
        uint8_t byte;
    };

    // Makes bytes available to the UART from at_us on, after anything already queued.
    void deliver(std::string_view bytes, uint64_t at_us = 0);
    void deliver(const std::vector<uint8_t>& bytes, uint64_t at_us = 0);
    size_t queued() const { return inbound_.size(); }

    int receive(uint64_t now_us) override;
    bool can_send(uint64_t) override { return accepting; }
    void send(uint8_t byte, uint64_t now_us) override;
    void set_control(bool dtr_on, bool rts_on, uint64_t now_us) override;
    void set_params(const platform::LineParams& p, uint64_t) override { params = p; }
    bool set_break(bool on, uint64_t now_us) override;
    platform::ModemStatus status(uint64_t) override { return modem; }
    uint64_t next_event_us(uint64_t now_us) override;
    // Asked for by the machine's waits only: so they are counted. No descriptor to wait on.
    int wait_fd(short&) override {
        ++waits;
        return -1;
    }
    bool status_changes_unseen() const override { return changes_unseen; }

    std::string sent_text() const;
    std::vector<uint8_t> sent_bytes() const;
    void clear_sent() { sent.clear(); }

    std::vector<Sent> sent;
    platform::ModemStatus modem{true, true, false, false};  // CTS and DSR on, no carrier
    platform::LineParams params;
    bool dtr = false, rts = false;
    // Each change of the break state, and whether the line says it carries one.
    struct BreakChange {
        uint64_t at_us;
        bool on;
        bool operator==(const BreakChange&) const = default;
    };
    std::vector<BreakChange> breaks;
    bool carries_break = true;
    // Each change of DTR or RTS, in order.
    struct ControlChange {
        uint64_t at_us;
        bool dtr, rts;
        bool operator==(const ControlChange&) const = default;
    };
    std::vector<ControlChange> controls;
    bool accepting = true;
    int waits = 0;
    bool changes_unseen = false;  // modem lines read only when the machine looks, as a device's
    // Reactions of a scripted peer.
    std::function<void(uint8_t byte, uint64_t now_us)> on_send;
    std::function<void(bool dtr, bool rts, uint64_t now_us)> on_control;

private:
    struct Timed {
        uint64_t at_us;
        uint8_t byte;
    };
    std::deque<Timed> inbound_;
};

}  // namespace testing_support
