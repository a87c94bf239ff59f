#include "pc/pic.h"

#include <bit>

namespace platform {

void Pic8259::set_input(int irq, bool level) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (level && !(inputs_ & bit)) irr_ |= bit;
    if (level)
        inputs_ |= bit;
    else
        inputs_ &= static_cast<uint8_t>(~bit);
}

// The lowest bit is the highest level: the lowest request counts unless a level at or above
// it is in service.
int Pic8259::highest_request() const {
    auto requests = static_cast<unsigned>(irr_ & ~imr_);
    if (requests == 0) return -1;
    int irq = std::countr_zero(requests);
    return std::countr_zero(static_cast<unsigned>(isr_)) <= irq ? -1 : irq;  // none in service: 32
}

void Pic8259::acknowledge(int irq) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    irr_ &= static_cast<uint8_t>(~bit);
    isr_ |= bit;
}

uint8_t Pic8259::read(uint16_t port) const { return port == pic::DATA_PORT ? imr_ : irr_; }

void Pic8259::write(uint16_t port, uint8_t value) {
    if (port == pic::DATA_PORT) {
        imr_ = value;
    } else if (value == pic::EOI) {
        isr_ &= static_cast<uint8_t>(isr_ - 1);  // clears the lowest set bit: the highest level
    }
}

}  // namespace platform
