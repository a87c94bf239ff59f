// The bytes of the line into xfer_send, for each protocol: what a receiver answers, asks
// and cancels with. The first byte chooses the protocol (bits 0-1, or ZMODEM when bit 7 is
// set), the size of the file sent (bits 2-3) and after which callback the user presses Esc
// (bits 4-6, 0 for never).
// The rest is what the receiver says, cut into pieces at each "\n--\n": the first at once,
// each next one when the sender has sent something and fallen quiet, waiting for it.
// Whatever comes, the sender ends within its time-outs, reports sizes within the file's (that
// only grow, but for ZMODEM, whose receiver may ask for any place again), hands the port back
// and leaves no descriptor open.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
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

constexpr uint64_t SECOND_US = 1'000'000;
constexpr uint64_t QUIET_US = 10'000;  // the sender is waiting for an answer
constexpr std::string_view PIECE_END = "\n--\n";
constexpr std::array<size_t, 4> FILE_SIZES = {0, 100, 1500, 5000};

// A receiver that says its next piece whenever the sender has gone quiet after sending.
class ReceiverLine : public testing_support::TestLine {
public:
    std::vector<std::string_view> pieces;
    int receive(uint64_t now_us) override {
        if (release_at_us_ <= now_us) {
            release_at_us_ = platform::NEVER_US;
            if (next_ < pieces.size()) deliver(pieces[next_++], now_us);
        }
        return TestLine::receive(now_us);
    }
    void send(uint8_t byte, uint64_t now_us) override {
        TestLine::send(byte, now_us);
        release_at_us_ = now_us + QUIET_US;
    }
    uint64_t next_event_us(uint64_t now_us) override {
        uint64_t next = TestLine::next_event_us(now_us);
        return release_at_us_ > now_us ? std::min(next, release_at_us_) : next;
    }

private:
    size_t next_ = 0;
    uint64_t release_at_us_ = 0;  // the first piece comes at once
};

int64_t g_length = 0, g_sent = 0;
int g_calls = 0, g_abort_at = 0;
bool g_zmodem = false;

int16_t status(int16_t event, int64_t value, const char* text) {
    if (event == XS_WAITING) return ++g_calls == g_abort_at ? 0 : 1;  // the user may leave a wait too
    if (!text || ((event < XS_SENDING || event > XS_MESSAGE) && event != XS_NOTE)) std::abort();
    if (event == XS_SENDING && value != g_length) std::abort();
    if (event == XS_SENT && g_zmodem) {
        // Where the data has gone to in the file, which has no padding.
        if (value < 0 || value > g_length) std::abort();
    } else if (event == XS_SENT) {
        // Whole blocks, counted up, never past the file's last block.
        if (value <= g_sent || value > g_length + 1024) std::abort();
        g_sent = value;
    }
    return ++g_calls == g_abort_at ? 0 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = fuzz_support::make_scratch_dir();
    if (size == 0) return 0;
    g_zmodem = (data[0] & 0x80) != 0;
    const int16_t protocol = g_zmodem ? ZMODEM : static_cast<int16_t>(XMODEM + (data[0] & 3));
    const size_t file_size = FILE_SIZES[(data[0] >> 2) & 3];
    std::ofstream(dir + "/SEND.DAT", std::ios::binary) << std::string(file_size, 'f');

    platform::VirtualClock clock;
    platform::ProgramMachine program(clock, platform::VIRTUAL_SCHEDULE);
    platform::Machine& machine = program.machine();
    platform::Dos& dos = program.dos();
    ReceiverLine line;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    for (size_t at; (at = rest.find(PIECE_END)) != std::string_view::npos; rest.remove_prefix(at + PIECE_END.size()))
        line.pieces.push_back(rest.substr(0, at));
    line.pieces.push_back(rest);
    dos.set_files_root(dir);
    machine.wire_com(2, line);
    // Every wait of the sender is a minute at the most, and each piece ends one.
    clock.stop_at((line.pieces.size() + 3) * 61 * SECOND_US);
    line.modem.dcd = true;
    g_length = static_cast<int64_t>(file_size);
    g_sent = 0;
    g_calls = 0;
    g_abort_at = (data[0] >> 4) & 7;
    xfer_buffer.fill(0);

    com_open(2, 4096);
    com_set_port(115200, 7, 1, 2);
    com_set_xon_flow(1);
    const char* const files[] = {"SEND.DAT", nullptr};
    int16_t result = -1;
    try {
        result = xfer_send(protocol, status, files);
    } catch (const platform::MachineHalt&) {
        std::abort();  // past every time-out
    }
    if (result != 0 && result != 1) std::abort();
    if (com_get_data_bits() != 7 || com_get_parity() != 1 || com_get_stop_bits() != 2 || com_get_xon_flow() != 1)
        std::abort();
    com_close();
    if (fuzz_support::descriptors_under(dir) != 0) std::abort();
    return 0;
}
