// Interrupt wiring, as a board makes it: a device drives its own output pin, and the pins
// wired to one input of the 8259 share it (on a PC COM1 and COM3 share IRQ 4, COM2 and COM4
// IRQ 3): the input is high while any of them is.
#pragma once

#include "pc/pic.h"

namespace platform {

class IrqLine {
public:
    void connect(Pic8259& pic, int irq) {
        pic_ = &pic;
        irq_ = irq;
    }
    void drive(bool high) {
        high_pins_ += high ? 1 : -1;
        pic_->set_input(irq_, high_pins_ > 0);
    }

private:
    Pic8259* pic_ = nullptr;
    int irq_ = 0;
    int high_pins_ = 0;
};

// A device's interrupt output. The device sets it whenever what it signals may have changed;
// only a change reaches the line. Until it is connected it drives nothing.
class IrqPin {
public:
    IrqPin() = default;
    ~IrqPin() { set(false); }  // a device taken out lets go of its line
    IrqPin(const IrqPin&) = delete;
    IrqPin& operator=(const IrqPin&) = delete;

    void connect(IrqLine& line) {
        line_ = &line;
        if (level_) line.drive(true);
    }
    void set(bool level) {
        if (level == level_) return;
        level_ = level;
        if (line_) line_->drive(level);
    }
    bool level() const { return level_; }

private:
    IrqLine* line_ = nullptr;
    bool level_ = false;
};

}  // namespace platform
