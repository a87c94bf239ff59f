// The user's keys and the terminal's signals, for the machine: keys read from standard
// input (raw, non-blocking) become PC key codes; a resize redraws the screen; a signal that
// ends the program is thrown through it as SignalExit. The program asks for keys far more
// often than anyone types, so the machine looks only after a wait that found the descriptor
// readable (or a signal came) or when a few milliseconds have passed. At the start it can
// show a hint on the notice board that the first key takes away, and so later the program's
// notices (what a key of the additions did). While the host's xterm emulation is on, the keys
// the main loop reads go to the line as an xterm's, and Ctrl-A leads to the program's commands.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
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

    // The host's xterm emulation: while it is on and for_the_line (above) says that the main
    // loop reads the keys, they are the bytes an xterm sends in the far end's modes, a paste
    // passed as it came, and Ctrl-A the command prefix; a menu still gets the PC's keys. Alt-M
    // turns it on from the design's screen, Ctrl-A m off again; each switch is said on board
    // for notice_us and then told to switched. The prefix's words go on board too.
    void set_xterm(XtermEmulation& xterm, NoticeBoard& board, uint64_t notice_us, std::function<void()> switched);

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
    bool xterm_keys() const;
    // The line's bytes of events into codes_, up to and with a command the prefix starts, after
    // which a command of the program may read the keys: how many were taken.
    size_t xterm_codes(std::span<const KeyEvent> events);
    // Runs the prefix's command for key; true when it may have started one of the program's.
    bool run_prefix(const KeyEvent& key);
    void end_prefix();
    const HostKey* host_key(uint8_t scan) const;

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
    XtermEmulation* xterm_ = nullptr;
    NoticeBoard* notices_ = nullptr;  // the xterm keys'
    uint64_t notice_us_ = 0;
    std::vector<HostKey> xterm_host_keys_;  // the emulation switch
    bool prefix_waits_ = false;  // Ctrl-A came: the next key is a command's
    std::vector<KeyEvent> events_;
    std::string xterm_bytes_;
    std::vector<uint8_t> pc_;
    std::vector<uint8_t> codes_;
    bool holding_ = false;  // keys were waiting in the keyboard at the last poll
    NoticeBoard* hint_board_ = nullptr;  // while the hint shows
    std::string hint_;
    uint64_t hint_for_us_ = 0;
    uint64_t hint_ends_us_ = UINT64_MAX;  // from the first look
};

}  // namespace platform
