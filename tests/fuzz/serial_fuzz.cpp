// The bytes of the line through the UART and the driver's interrupt handler into its ring.
// The first byte sets the ring size (bits 0-2) and the XON, RTS, XOFF and DTR switches
// (bits 3-6); then each byte below 0xF8 arrives on the line, and 0xF8 + k makes the
// program take up to 2^k bytes. Whatever arrives, the ring never holds more than its size
// less one, and the program reads the bytes in the order they came, less the XON and XOFF
// that the switch takes out and the ones the driver counts as dropped: none other is lost.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "main/program_machine.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "serial/com.h"
#include "tests/support/test_line.h"

namespace {

constexpr std::array<int16_t, 8> RING_SIZES = {1, 2, 3, 10, 16, 100, 4096, 4096};
constexpr uint8_t XON = 0x11, XOFF = 0x13;
constexpr uint8_t TAKE = 0xF8;
constexpr int MAX_POLLS = 4096;  // a take gives up once the line has long been dry

// The program's side: up to n bytes, waiting for them as a program polls, until the line
// has long been dry or the machine sees that nothing more can come.
void take(size_t n, std::vector<uint8_t>& got, int16_t ring_size) {
    try {
        for (int polls = 0; n > 0 && polls < MAX_POLLS; ++polls) {
            if (com_rx_count() > static_cast<uint16_t>(ring_size - 1)) std::abort();
            if (com_ready()) {
                got.push_back(static_cast<uint8_t>(com_getc()));
                --n;
            } else {
                com_carrier();
            }
        }
    } catch (const platform::MachineHalt&) {
    }
}

// got must be wanted with exactly `dropped` bytes left out.
void check_order(const std::vector<uint8_t>& wanted, const std::vector<uint8_t>& got, uint32_t dropped) {
    if (got.size() + dropped != wanted.size()) std::abort();
    size_t j = 0;
    for (size_t i = 0; i < wanted.size() && j < got.size(); ++i)
        if (wanted[i] == got[j]) ++j;
    if (j != got.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    platform::VirtualClock clock;
    platform::ProgramMachine program(clock, platform::VIRTUAL_SCHEDULE);
    platform::Machine& machine = program.machine();
    testing_support::TestLine line;
    machine.wire_com(2, line);
    line.modem.dcd = true;

    const int16_t ring_size = RING_SIZES[data[0] & 7];
    const bool xon = data[0] & 0x08;
    com_open(2, ring_size);
    com_set_port(115200, 8, 0, 1);
    com_set_xon_flow(xon);
    com_set_rts_flow((data[0] >> 4) & 1);
    com_set_xoff_flow((data[0] >> 5) & 1);
    com_set_dtr_flow((data[0] >> 6) & 1);
    const uint32_t dropped_before = com_rx_dropped();

    std::vector<uint8_t> wanted, got;
    for (size_t i = 1; i < size; ++i) {
        uint8_t b = data[i];
        if (b >= TAKE) {
            take(size_t{1} << (b - TAKE), got, ring_size);
            continue;
        }
        line.deliver(std::vector<uint8_t>{b}, clock.now_us());
        if (!(xon && (b == XON || b == XOFF))) wanted.push_back(b);
    }
    // The rest: the line empties into the UART and the ring, and the program takes it all.
    take(size, got, ring_size);
    if (line.queued() != 0 || com_ready()) std::abort();
    check_order(wanted, got, com_rx_dropped() - dropped_before);
    com_close();
    return 0;
}
