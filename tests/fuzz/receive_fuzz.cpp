// The bytes of the line into xfer_receive, for each protocol: headers, names, sizes, times
// and broken blocks. The first byte chooses the protocol (bits 0-1), whether the carrier
// drops once the input is spent (bit 2), and after which callback the user presses Esc
// (bits 4-7, 0 for never). The rest is what the sender says, cut into pieces at each
// "\n--\n": one piece goes out after each byte the receiver sends, so a piece that ends
// inside a block leaves the receiver to time out on it.
//
// Files go to a scratch directory that also holds a settings file, a link to a file
// outside it and a directory. After every run those are as they were, nothing exists
// outside, no descriptor is left open, no partial file is left, the port is handed back, and
// the receiver has given up within its time-outs.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "main/program_machine.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "serial/com.h"
#include "tests/fuzz/scratch_dir.h"
#include "tests/support/test_line.h"
#include "xfer/xfer.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t SECOND_US = 1'000'000;
constexpr std::string_view PIECE_END = "\n--\n";
constexpr std::string_view SETTINGS = "the user's settings";

// A sender that answers each byte of the receiver with the next piece of the input.
class SenderLine : public testing_support::TestLine {
public:
    platform::ModemStatus status(uint64_t now_us) override {
        if (now_us >= drop_at_us) modem.dcd = false;
        return TestLine::status(now_us);
    }
    uint64_t next_event_us(uint64_t now_us) override {
        uint64_t next = TestLine::next_event_us(now_us);
        return drop_at_us > now_us ? std::min(next, drop_at_us) : next;
    }
    uint64_t drop_at_us = platform::NEVER_US;
};

struct Scratch {
    std::string base = fuzz_support::make_scratch_dir();
    std::string downloads = base + "/dl";
    std::string outside = base + "/outside";
    Scratch() {
        fs::create_directory(downloads);
        fs::create_directory(outside);
        fs::create_directory(downloads + "/SUB");
        std::ofstream(downloads + "/MORVEX.CFG", std::ios::binary) << SETTINGS;
        fs::create_symlink("../outside/target", downloads + "/LINK");
    }
    static bool planted(const std::string& name) { return name == "MORVEX.CFG" || name == "LINK" || name == "SUB"; }
    void check_untouched() const {
        std::ifstream in(downloads + "/MORVEX.CFG", std::ios::binary);
        std::string settings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (settings != SETTINGS) std::abort();
        if (!fs::is_symlink(downloads + "/LINK") || !fs::is_empty(downloads + "/SUB")) std::abort();
        if (!fs::is_empty(outside)) std::abort();
    }
};

// What the callback checks on every call.
struct Watch {
    std::string dir;
    int16_t protocol = 0;
    int abort_at = 0;  // the callback that answers 0, counted from 1
    int calls = 0;
    int64_t size = 0;
    int64_t count = 0;
};
Watch watch;

// A batch file's name is the directory (C:'s root, with its backslash) and one component of
// plain characters that does not start with a dot or a dash.
void check_name(const char* text) {
    if (watch.protocol <= XMODEM_1K) {
        if (std::strcmp(text, "X.BIN") != 0) std::abort();
        return;
    }
    std::string_view name(text);
    if (name.size() >= 80 || name.substr(0, watch.dir.size()) != watch.dir || watch.dir.back() != '\\')
        std::abort();
    std::string_view last = name.substr(watch.dir.size());
    constexpr std::string_view PLAIN = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
    if (last.empty() || last[0] == '.' || last[0] == '-' || last.find_first_not_of(PLAIN) != std::string_view::npos)
        std::abort();
}

int16_t status(int16_t event, int64_t value, const char* text) {
    if (event == XS_WAITING) return ++watch.calls == watch.abort_at ? 0 : 1;  // the user may leave a wait too
    if (!text || event < XS_SENDING || event > XS_MESSAGE) std::abort();
    if (event == XS_RECEIVING) {
        check_name(text);
        if (value < 0) std::abort();
        watch.size = value;
        watch.count = 0;
    }
    if (event == XS_RECEIVED) {
        // Counts grow, and never past a size the header gave.
        if (value < watch.count || (watch.protocol >= YMODEM && watch.size > 0 && value > watch.size)) std::abort();
        watch.count = value;
    }
    return ++watch.calls == watch.abort_at ? 0 : 1;
}

std::vector<std::string_view> pieces_of(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (size_t at; (at = text.find(PIECE_END)) != std::string_view::npos; text.remove_prefix(at + PIECE_END.size()))
        pieces.push_back(text.substr(0, at));
    pieces.push_back(text);
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    if (size == 0) return 0;
    const int16_t protocol = static_cast<int16_t>(XMODEM + (data[0] & 3));
    const bool drop_at_end = data[0] & 4;
    std::vector<std::string_view> pieces =
        pieces_of(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

    platform::VirtualClock clock;
    platform::ProgramMachine program(clock, platform::VIRTUAL_SCHEDULE);
    platform::Machine& machine = program.machine();
    platform::Dos& dos = program.dos();
    SenderLine line;
    dos.set_files_root(scratch.downloads);
    machine.wire_com(2, line);
    xfer_buffer.fill(0);  // nothing of the run before may count in this one

    line.modem.dcd = true;
    size_t next = 0;
    line.on_send = [&](uint8_t, uint64_t at_us) {
        if (next >= pieces.size()) return;
        line.deliver(pieces[next], at_us);
        if (++next == pieces.size() && drop_at_end) line.drop_at_us = at_us + 3 * SECOND_US + size * 1000;
    };
    // Each piece is read within ten tries of ten seconds or so, and then the line is silent:
    // a receiver still busy past this bound has hung.
    clock.stop_at((pieces.size() + 1) * 111 * SECOND_US + size * 1000);

    std::array<char, 80> dir{};
    if (!dir_current(dir.data(), dir.size())) std::abort();
    watch = Watch{dir.data(), protocol, data[0] >> 4};

    com_open(2, 4096);
    com_set_port(115200, 7, 1, 2);
    com_set_xon_flow(1);
    int16_t result = -1;
    try {
        result = xfer_receive(protocol, status, protocol <= XMODEM_1K ? "X.BIN" : dir.data());
    } catch (const platform::MachineHalt&) {
        std::abort();  // past every time-out
    }
    if (result != 0 && result != 1) std::abort();
    if (com_get_data_bits() != 7 || com_get_parity() != 1 || com_get_stop_bits() != 2 || com_get_xon_flow() != 1)
        std::abort();
    com_close();
    if (dos.heap_blocks() != 0) std::abort();

    scratch.check_untouched();
    if (fuzz_support::descriptors_under(scratch.base) != 0) std::abort();
    // A file that did not arrive leaves nothing, neither under its name nor as a partial file.
    if (protocol <= XMODEM_1K && result == 0 &&
        (fs::exists(scratch.downloads + "/X.BIN") || fs::exists(scratch.downloads + "/X.BIN.part")))
        std::abort();
    fuzz_support::empty_dir(scratch.downloads, Scratch::planted);
    return 0;
}
