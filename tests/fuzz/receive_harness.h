// What the receivers' fuzz targets share: a far end that answers the receiver with the
// input's pieces, a download directory with things planted in it that no run may touch, and
// the run itself on a machine of its own, with the checks every reception must pass.
//
// The input's pieces are cut at each "\n--\n"; one goes out each time the receiver says
// something (the target tells what counts), so a piece that ends inside a frame leaves the
// receiver to time out on it. After every run the planted files are as they were, nothing
// exists outside, no descriptor is left open, the heap is empty, the port is handed back,
// and the receiver has given up within its time-outs.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

namespace fuzz_support {

namespace fs = std::filesystem;

constexpr uint64_t SECOND_US = 1'000'000;
constexpr std::string_view PIECE_END = "\n--\n";
constexpr std::string_view SETTINGS = "the user's settings";

// A sender that answers the receiver with the next piece of the input.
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
    std::string base = make_scratch_dir();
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

inline std::vector<std::string_view> pieces_of(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (size_t at; (at = text.find(PIECE_END)) != std::string_view::npos; text.remove_prefix(at + PIECE_END.size()))
        pieces.push_back(text.substr(0, at));
    pieces.push_back(text);
    return pieces;
}

// A batch file's name is the directory (C:'s root, with its backslash) and one component of
// plain characters that does not start with a dot or a dash.
inline void check_batch_name(std::string_view dir, const char* text) {
    std::string_view name(text);
    if (name.size() >= 80 || name.substr(0, dir.size()) != dir || dir.back() != '\\') std::abort();
    std::string_view last = name.substr(dir.size());
    constexpr std::string_view PLAIN = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
    if (last.empty() || last[0] == '.' || last[0] == '-' || last.find_first_not_of(PLAIN) != std::string_view::npos)
        std::abort();
}

// What one run is: the far end's pieces, whether its carrier drops once they are spent, when
// the receiver's byte is an answer that brings the next piece, and the reception itself,
// given the download directory as DOS names it.
struct ReceiveRun {
    std::vector<std::string_view> pieces;
    bool drop_at_end = false;
    size_t input_size = 0;
    std::function<bool(uint8_t byte)> answers;
    std::function<int16_t(const char* dir)> receive;
};

// The run on a fresh machine, with every check; the reception's result (0 or 1).
inline int16_t run_reception(const Scratch& scratch, const ReceiveRun& run) {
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
    line.on_send = [&](uint8_t byte, uint64_t at_us) {
        if (next >= run.pieces.size() || !run.answers(byte)) return;
        line.deliver(run.pieces[next], at_us);
        if (++next == run.pieces.size() && run.drop_at_end)
            line.drop_at_us = at_us + 3 * SECOND_US + run.input_size * 1000;
    };
    // Each piece is read within ten tries of ten seconds or so, and then the line is silent:
    // a receiver still busy past this bound has hung.
    clock.stop_at((run.pieces.size() + 1) * 111 * SECOND_US + run.input_size * 1000);

    std::array<char, 80> dir{};
    if (!dir_current(dir.data(), dir.size())) std::abort();

    com_open(2, 4096);
    com_set_port(115200, 7, 1, 2);
    com_set_xon_flow(1);
    int16_t result = -1;
    try {
        result = run.receive(dir.data());
    } catch (const platform::MachineHalt&) {
        std::abort();  // past every time-out
    }
    if (result != 0 && result != 1) std::abort();
    if (com_get_data_bits() != 7 || com_get_parity() != 1 || com_get_stop_bits() != 2 || com_get_xon_flow() != 1)
        std::abort();
    com_close();
    if (dos.heap_blocks() != 0) std::abort();

    scratch.check_untouched();
    if (descriptors_under(scratch.base) != 0) std::abort();
    return result;
}

}  // namespace fuzz_support
