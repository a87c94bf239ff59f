// The master 8259 as a PC programs it: edge-triggered inputs, the mask register at 0x21,
// the non-specific end-of-interrupt at 0x20, fixed priority with IRQ 0 highest.
#pragma once

#include <cstdint>

namespace platform {

namespace pic {
constexpr uint16_t COMMAND_PORT = 0x20, DATA_PORT = 0x21;
constexpr uint8_t EOI = 0x20;
constexpr uint8_t VECTOR_BASE = 0x08;
constexpr uint8_t BIOS_MASK = 0xB8;  // as the BIOS leaves it: IRQ 3, 4, 5 and 7 masked
}  // namespace pic

class Pic8259 {
public:
    // Drives input irq to level; a rising edge latches a request.
    void set_input(int irq, bool level);
    // The request to serve next: unmasked, and above everything in service. -1 if none.
    // Asked at every platform call, so the usual answer, no request, is found without a call.
    int pending() const { return (irr_ & ~imr_) ? highest_request() : -1; }
    void acknowledge(int irq);
    uint8_t read(uint16_t port) const;
    void write(uint16_t port, uint8_t value);

private:
    int highest_request() const;

    uint8_t irr_ = 0, isr_ = 0, imr_ = pic::BIOS_MASK, inputs_ = 0;
};

}  // namespace platform
