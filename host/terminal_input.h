// The user's keys and the terminal's signals, for the machine: keys read from standard
// input (raw, non-blocking) become PC key codes; a resize redraws the screen; a signal that
// ends the program is thrown through it as SignalExit. The program asks for keys far more
// often than anyone types, so the machine looks only after a wait that found the descriptor
// readable (or a signal came) or when a few milliseconds have passed. At the start it can
// show a hint on the notice board that the first key takes away, and so later the program's
// notices (what a key of the additions did).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "host/host_keys.h"
#include "host/host_signals.h"
#include "host/key_decoder.h"
#include "host/key_translation.h"
#include "host/notice_board.h"
#include "pc/keyboard.h"

namespace platform {

class TerminalInput : public KeySource {
public:
    // resized is called when the terminal changes size.
    TerminalInput(int fd, bool utf8, HostSignals& signals, std::function<void()> resized);
    // Gives the descriptor its blocking mode back: the shell shares it.
    ~TerminalInput() override;
    TerminalInput(const TerminalInput&) = delete;
    TerminalInput& operator=(const TerminalInput&) = delete;

    // The user's choice of what Backspace and the unused extended keys send, applied while
    // for_the_line says that the keys will be read for the line (not by a menu).
    void set_key_options(const KeyOptions& options, std::function<bool()> for_the_line) {
        key_options_ = options;
        for_the_line_ = std::move(for_the_line);
    }

    // The keys the host takes for itself (the hex view's Alt-V), whoever reads the keys.
    void set_host_keys(std::vector<HostKey> keys) { host_keys_ = std::move(keys); }

    // Shows text on board from now until the first key, and for_us from the first look at
    // most: how to get help and leave, for someone who has not met the keys yet.
    void hint(NoticeBoard& board, std::string text, uint64_t for_us);

    void poll(Keyboard& keyboard, uint64_t now_us) override;
    // The machine asks just before it waits; it looks at once when the wait found the
    // descriptor readable, a signal came, or a sequence waits to be settled.
    int wait_fd(const Keyboard& keyboard) const override;
    bool woke(bool readable) override;
    uint64_t next_event_us() const override { return std::min(decoder_.deadline_us(), hint_ends_us_); }

    static constexpr size_t READ_CHUNK = 256;

private:
    void read_keys(uint64_t now_us);
    void end_hint();

    int fd_;
    int saved_flags_;
    bool is_tty_;
    bool closed_ = false;  // standard input ended: no more keys
    HostSignals& signals_;
    std::function<void()> resized_;
    KeyDecoder decoder_;
    KeyOptions key_options_;
    std::function<bool()> for_the_line_;
    std::vector<HostKey> host_keys_;
    std::vector<uint8_t> codes_;
    std::vector<uint8_t> translated_;
    bool holding_ = false;  // keys were waiting in the keyboard at the last poll
    NoticeBoard* hint_board_ = nullptr;  // while the hint shows
    std::string hint_;
    uint64_t hint_for_us_ = 0;
    uint64_t hint_ends_us_ = UINT64_MAX;  // from the first look
};

}  // namespace platform
