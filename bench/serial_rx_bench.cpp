// Bytes a second from the UART's line side through the receive interrupt, the ring and
// com_getc: the path every transfer and every screen of output takes.
#include <cstdio>

#include "bench/bench.h"
#include "pc/clock.h"
#include "main/program_machine.h"
#include "serial/com.h"

namespace {

// A far end that always has the next byte ready.
class FloodLine : public platform::SerialLine {
public:
    int receive(uint64_t) override { return static_cast<uint8_t>(count_++); }
    void send(uint8_t, uint64_t) override {}
    platform::ModemStatus status(uint64_t) override { return {true, true, false, true}; }

private:
    uint32_t count_ = 0;
};

void serial_receive_path() {
    platform::VirtualClock clock;
    platform::ProgramMachine program(clock, platform::VIRTUAL_SCHEDULE);
    FloodLine line;
    program.machine().wire_com(2, line);
    com_open(2, 4096);
    constexpr uint64_t TOTAL = 64ull << 20;
    uint64_t got = 0, sum = 0;
    auto start = std::chrono::steady_clock::now();
    while (got < TOTAL) {
        int16_t c = com_getc();
        if (c < 0) {
            com_carrier();  // any platform call lets the machine deliver the next interrupt
            continue;
        }
        sum += static_cast<uint64_t>(c);
        ++got;
    }
    double s = bench::seconds_since(start);
    com_close();
    std::printf("serial receive path: %.1f MB/s (%llu bytes in %.2f s, goal 20 MB/s, dropped %u)\n",
                static_cast<double>(got) / s / 1e6, static_cast<unsigned long long>(got), s,
                com_rx_dropped());
    if (sum == 0) std::printf("(no data)\n");
}

bench::Register reg("serial_rx", serial_receive_path);

}  // namespace
