// The user's keys as the machine gets them: a look asked after a wait that found them, a
// lone Esc after its wait, a paste held in the kernel while keys are untaken, signals as
// events; the hint on the notice board that the first key takes away.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "pc/clock.h"
#include "host/host_signals.h"
#include "host/key_decoder.h"
#include "host/notice_board.h"
#include "host/command_prefix.h"
#include "host/host_keys.h"
#include "host/terminal_input.h"
#include "host/xterm_emulation.h"
#include "pc/keyboard.h"

using platform::TerminalInput;

namespace {

class HostInput : public ::testing::Test {
protected:
    HostInput() {
        if (::pipe(pipe_fds) != 0) std::abort();
        std::string error;
        signals = platform::HostSignals::open(error);
        if (!signals) std::abort();
        input = std::make_unique<TerminalInput>(pipe_fds[0], true, *signals, [this] { ++resizes; });
    }
    ~HostInput() override {
        input.reset();
        ::close(pipe_fds[0]);
        if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    }
    void type(const std::string& bytes) const {
        ASSERT_EQ(::write(pipe_fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The machine's look at the keys, as it makes it when its schedule says.
    void looks() { input->poll(keyboard, clock.now_us()); }
    // The machine waits: it asks for the descriptor, and tells what the wait found on it.
    int waits(bool readable = true) {
        int fd = input->wait_fd(keyboard);
        input->woke(readable && fd >= 0);
        return fd;
    }
    std::string taken() {
        std::string keys;
        for (int k; (k = keyboard.get()) >= 0;) keys.push_back(static_cast<char>(k));
        return keys;
    }

    int pipe_fds[2] = {-1, -1};
    platform::VirtualClock clock;
    std::unique_ptr<platform::HostSignals> signals;
    std::unique_ptr<TerminalInput> input;
    platform::Keyboard keyboard;
    int resizes = 0;
};

// When to look is the machine's schedule; the source asks for a look after a wait that
// found the keys, not after one that something else ended, and every look reads.
TEST_F(HostInput, AsksForALookAfterAWaitThatFoundKeys) {
    EXPECT_EQ(input->wait_fd(keyboard), pipe_fds[0]);
    EXPECT_TRUE(input->woke(true));
    EXPECT_FALSE(input->woke(false)) << "woken by something else, the line say";
    type("a");
    looks();
    EXPECT_EQ(taken(), "a");
}

TEST_F(HostInput, ALoneEscComesAfterItsWait) {
    type("\x1b");
    waits();
    looks();
    EXPECT_EQ(taken(), "");
    EXPECT_EQ(input->next_event_us(), clock.now_us() + platform::KeyDecoder::ESC_WAIT_US);
    clock.advance_us(platform::KeyDecoder::ESC_WAIT_US);
    waits();
    looks();
    EXPECT_EQ(taken(), "\x1b");
    EXPECT_EQ(input->next_event_us(), UINT64_MAX);
}

TEST_F(HostInput, APasteWaitsInTheKernelWhileKeysAreUntaken) {
    type(std::string(TerminalInput::READ_CHUNK * 3, 'p'));
    looks();
    EXPECT_EQ(waits(), -1);  // read one chunk; a readable descriptor would not let it sleep
    looks();
    EXPECT_EQ(taken().size(), TerminalInput::READ_CHUNK);
    EXPECT_EQ(input->wait_fd(keyboard), pipe_fds[0]) << "taken since the last look: nothing to hold off a wait";
    EXPECT_EQ(waits(), pipe_fds[0]);
    looks();
    EXPECT_EQ(taken().size(), TerminalInput::READ_CHUNK);
}

TEST_F(HostInput, EndedInputIsNoLongerWaitedOn) {
    ::close(pipe_fds[1]);
    pipe_fds[1] = -1;
    looks();
    EXPECT_EQ(waits(), -1);
}

// The hint shows from the start; the first key takes it away (and still reaches the program),
// and without one it goes once its time from the first look is over, which the machine's
// wait is told.
TEST_F(HostInput, TheHintGoesAtTheFirstKeyOrInItsTime) {
    constexpr uint64_t FOR_US = 1'000'000;
    struct Case {
        std::optional<uint64_t> key_at_us;  // from the first look
        uint64_t gone_at_us;
    };
    const Case cases[] = {{std::nullopt, FOR_US}, {300'000, 300'000}, {0, 0}, {FOR_US - 1, FOR_US - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gone_at_us);
        platform::NoticeBoard board;
        input.reset();  // which gives the descriptor its blocking mode back
        input = std::make_unique<TerminalInput>(pipe_fds[0], true, *signals, nullptr);
        input->hint(board, "F1 help  Alt-X exit", FOR_US);
        EXPECT_EQ(board.text(), "F1 help  Alt-X exit") << "before the first look";
        uint64_t start = clock.now_us();
        if (c.key_at_us == 0u) type("k");
        looks();
        if (c.gone_at_us > 0) {
            EXPECT_EQ(input->next_event_us(), start + FOR_US);
            clock.advance_us(c.gone_at_us - 1);
            looks();
            EXPECT_EQ(board.text(), "F1 help  Alt-X exit");
            clock.advance_us(1);
            if (c.key_at_us) type("k");
            looks();
        }
        EXPECT_EQ(board.text(), "");
        EXPECT_EQ(input->next_event_us(), UINT64_MAX);
        EXPECT_EQ(taken(), c.key_at_us ? "k" : "");
        clock.advance_us(FOR_US);
    }
}

// A notice posted over the hint is not taken away with it.
TEST_F(HostInput, ALaterNoticeOutlivesTheHint) {
    platform::NoticeBoard board;
    input->hint(board, "F1 help  Alt-X exit", 1'000'000);
    looks();
    board.post("COM2: tcp:board:2000 closed by the far end");
    type("k");
    looks();
    EXPECT_EQ(board.text(), "COM2: tcp:board:2000 closed by the far end");
}

TEST_F(HostInput, SignalsArriveAsEvents) {
    ::raise(SIGWINCH);
    signals->note_ready();  // as the host clock tells it when the wait ends on the signals
    waits(false);
    looks();
    EXPECT_EQ(resizes, 1);
    ::raise(SIGTERM);
    signals->note_ready();
    waits(false);
    try {
        looks();
        FAIL() << "SIGTERM did not end the program";
    } catch (const platform::SignalExit& e) {
        EXPECT_EQ(e.signo, SIGTERM);
    }
}

// The keys in the host's xterm emulation: what the user's terminal sends reaches the line as
// an xterm's bytes in the far end's modes while the main loop reads them, and Ctrl-A leads to
// the program's commands.
class XtermInput : public HostInput {
protected:
    XtermInput() {
        input->set_key_options({true, true}, [this] { return !command_running; });
        input->set_xterm(xterm, board, NOTICE_US, [this] { ++switches; });
        input->set_host_keys({{platform::scan::ALT_LETTER['V' - 'A'], [this] { ++hex_views; }}});
    }
    // What the keys typed give the main loop, once any Esc has waited its time.
    std::string keys_for(const std::string& bytes) {
        type(bytes);
        looks();
        clock.advance_us(platform::KeyDecoder::ESC_WAIT_US);
        looks();
        return taken();
    }

    static constexpr uint64_t NOTICE_US = 3'000'000;
    platform::XtermEmulation xterm{24, 80};
    platform::NoticeBoard board;
    bool command_running = false;
    int switches = 0, hex_views = 0;
};

std::string ext(uint8_t scan_code) { return {'\0', static_cast<char>(scan_code)}; }

TEST_F(XtermInput, KeysGoAsAnXtermSendsThem) {
    struct Case {
        const char* name;
        std::string typed;
        std::string normal, application;  // in the far end's cursor key modes
    };
    const Case cases[] = {
        {"Up", "\x1b[A", "\x1b[A", "\x1bOA"},
        {"Left from a terminal in application mode", "\x1bOD", "\x1b[D", "\x1bOD"},
        {"Home", "\x1b[H", "\x1b[H", "\x1bOH"},
        {"End vt220", "\x1b[4~", "\x1b[F", "\x1bOF"},
        {"Shift-Up", "\x1b[1;2A", "\x1b[1;2A", "\x1b[1;2A"},
        {"Ctrl-Right", "\x1b[1;5C", "\x1b[1;5C", "\x1b[1;5C"},
        {"PgUp", "\x1b[5~", "\x1b[5~", "\x1b[5~"},
        {"Delete", "\x1b[3~", "\x1b[3~", "\x1b[3~"},
        {"F1", "\x1bOP", "\x1bOP", "\x1bOP"},
        {"F1 linux console", "\x1b[[A", "\x1bOP", "\x1bOP"},
        {"F5", "\x1b[15~", "\x1b[15~", "\x1b[15~"},
        {"F12", "\x1b[24~", "\x1b[24~", "\x1b[24~"},
        {"Shift-F5", "\x1b[15;2~", "\x1b[15;2~", "\x1b[15;2~"},
        {"Shift-Tab", "\x1b[Z", "\x1b[Z", "\x1b[Z"},
        {"Alt-x", "\x1bx", "\x1bx", "\x1bx"},
        {"Alt-X keeps its case", "\x1bX", "\x1bX", "\x1bX"},
        {"Alt-V is the far end's", "\x1bv", "\x1bv", "\x1bv"},
        {"UTF-8 e acute", "\xc3\xa9", "\xc3\xa9", "\xc3\xa9"},
        {"a character the PC lacks", "\xe2\x82\xac", "\xe2\x82\xac", "\xe2\x82\xac"},
        {"Backspace", "\x7f", "\x7f", "\x7f"},
        {"Ctrl-H", "\b", "\b", "\b"},
        {"Enter Tab Ctrl-C", "\r\t\x03", "\r\t\x03", "\r\t\x03"},
        {"lone Esc", "\x1b", "\x1b", "\x1b"},
        {"keypad digit", "\x1bOq", "1", "1"},
        {"text", "ls -l", "ls -l", "ls -l"},
    };
    for (bool application : {false, true}) {
        xterm.write(reinterpret_cast<const uint8_t*>(application ? "\x1b[?1h" : "\x1b[?1l"), 5);
        for (const Case& c : cases)
            EXPECT_EQ(keys_for(c.typed), application ? c.application : c.normal) << c.name;
    }
}

// A menu of the program's, and the design's ANSI screen, get the PC's keys as they always did.
TEST_F(XtermInput, KeysAreThePcsWhenTheMainLoopDoesNotReadThemOrTheEmulationIsOff) {
    for (bool off : {false, true}) {
        command_running = !off;
        xterm.set_on(!off);
        EXPECT_EQ(keys_for("\x1b[A"), off ? "\x1b[A" : ext(platform::scan::UP)) << "--vt100-keys, off in a menu";
        EXPECT_EQ(keys_for("\x1bOP\x1bx\xc3\xa9\x01"),
                  ext(platform::scan::F1) + ext(platform::scan::ALT_X) + "\x82\x01");
        EXPECT_EQ(keys_for("\x1b[200~a\x1b[A\x1b[201~"), std::string("a") + (off ? "\x1b[A" : ext(platform::scan::UP)))
            << "a paste's markers dropped, its text typed";
        EXPECT_EQ(board.text(), "");
    }
    command_running = false;
    EXPECT_EQ(keys_for("\x7f"), "\x7f") << "--backspace-del";
    EXPECT_EQ(keys_for("\x1bv"), "");
    EXPECT_EQ(hex_views, 1) << "Alt-V the host's on the ANSI screen";
}

TEST_F(XtermInput, APasteGoesAsItCameMarkedWhenTheFarEndAsked) {
    const std::string paste = "\x1b[200~line 1\r\x1b[A\xc3\xa9\x01 \x1b[201x\x1b[201~";
    const std::string text = "line 1\r\x1b[A\xc3\xa9\x01 \x1b[201x";
    EXPECT_EQ(keys_for(paste), text) << "Ctrl-A and sequences in a paste are its text";
    xterm.write(reinterpret_cast<const uint8_t*>("\x1b[?2004h"), 8);
    EXPECT_EQ(keys_for(paste + "\x1b[B"), "\x1b[200~" + text + "\x1b[201~\x1b[B");
    // Split at every byte across reads: the start marker within the Esc's wait as any
    // sequence, the rest however long apart.
    for (size_t cut = 1; cut < paste.size(); ++cut) {
        type(paste.substr(0, cut));
        looks();
        clock.advance_us(cut < 6 ? platform::KeyDecoder::ESC_WAIT_US - 1 : 1'000'000);
        std::string first = taken();
        EXPECT_EQ(first + keys_for(paste.substr(cut)), "\x1b[200~" + text + "\x1b[201~") << "cut at " << cut;
    }
}

// A paste bigger than the pipe, read a chunk a look while the line takes its keys, arrives whole.
TEST_F(XtermInput, ABigPasteArrivesWhole) {
    std::string text;
    for (size_t i = 0; text.size() < 64 * 1024; ++i) text += "line " + std::to_string(i) + " \xc3\xa9\r";
    const std::string paste = "\x1b[200~" + text + "\x1b[201~";
    std::string got;
    // Each round sends a chunk or takes more; twice the rounds the chunks need is a stall.
    const size_t rounds_enough = 2 * (paste.size() / 4096 + 1);
    for (size_t sent = 0, rounds = 0; sent < paste.size() || got.size() < text.size(); ++rounds) {
        ASSERT_LT(rounds, rounds_enough) << "stuck";
        size_t n = std::min<size_t>(4096, paste.size() - sent);
        if (n) type(paste.substr(sent, n));
        sent += n;
        for (int i = 0; i < 32; ++i) {
            looks();
            got += taken();
        }
        ASSERT_LE(got.size(), text.size());
    }
    EXPECT_EQ(got, text);
}

TEST_F(XtermInput, CtrlALeadsToTheCommands) {
    namespace scan = platform::scan;
    struct Case {
        const char* typed;
        std::string keys;
    };
    const Case cases[] = {
        {"\x01" "c", ext(scan::ALT_C)},
        {"\x01" "X", ext(scan::ALT_X)},
        {"\x01" "s", ext(scan::ALT_LETTER['S' - 'A'])},
        {"\x01?", ext(scan::F1)},
        {"\x01\x1bOP", ext(scan::F1)},
        {"\x01u", ext(scan::PGUP)},
        {"\x01\x1b[6~", ext(scan::PGDN)},
        {"\x01\x01", "\x01"},
        {"\x01w", "stty rows 24 cols 80\r"},
        // After a command key the command may read the keys: they are the PC's.
        {"\x01" "c\x1b[A2", ext(scan::ALT_C) + ext(scan::UP) + "2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keys_for(c.typed), c.keys) << c.typed + 1;
        EXPECT_EQ(board.text(), "") << c.typed + 1;
    }
    EXPECT_EQ(keys_for("\x01v"), "");
    EXPECT_EQ(hex_views, 1);
}

// The prefix waits as long as it takes, and says so; a key that is no command sends nothing.
TEST_F(XtermInput, ThePrefixWaitsAndAnUnknownKeyIsSaid) {
    for (const char* unknown : {"z", "\x1b[A", "\x1bx", "\x1b[200~pasted\x1b[201~"}) {
        EXPECT_EQ(keys_for("a\x01"), "a");
        EXPECT_EQ(board.text(), platform::PREFIX_WAITS);
        clock.advance_us(3'600'000'000);
        looks();
        EXPECT_EQ(board.text(), platform::PREFIX_WAITS) << "an hour later";
        bool paste = std::string(unknown).starts_with("\x1b[200~");
        EXPECT_EQ(keys_for(unknown), paste ? "pasted" : "") << "a paste goes whole all the same";
        EXPECT_EQ(board.text(), platform::PREFIX_UNKNOWN);
        EXPECT_NE(std::string(platform::PREFIX_UNKNOWN).find("Ctrl-A ?"), std::string::npos);
        clock.advance_us(NOTICE_US);
        looks();
        EXPECT_EQ(board.text(), "");
    }
}

TEST_F(XtermInput, AltMAndCtrlAMSwitchTheEmulation) {
    EXPECT_EQ(keys_for("\x01m" "a\x1b[A"), "a" + ext(platform::scan::UP)) << "the keys after it the PC's";
    EXPECT_FALSE(xterm.on());
    EXPECT_EQ(board.text(), platform::XTERM_OFF);
    EXPECT_EQ(switches, 1);
    EXPECT_EQ(keys_for("\x01"), "\x01") << "Ctrl-A a key for the line on the ANSI screen";
    EXPECT_EQ(keys_for("\x1bm" "\x1b[A"), "\x1b[A");
    EXPECT_TRUE(xterm.on());
    EXPECT_EQ(board.text(), platform::XTERM_ON);
    EXPECT_EQ(switches, 2);
    clock.advance_us(NOTICE_US);
    looks();
    EXPECT_EQ(board.text(), "");
}

}  // namespace
