// What the far ends are told of the terminal the user sees: nothing while the console's 80x25
// is all there has been (as a PC's screen tells nothing); the xterm emulation's type and size
// once it is on and at each change of either; the console's "ANSI", 25 rows of 80, once it is
// back. Each is told once: a resize to the same size tells nothing again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pc/line.h"

namespace platform {

class FarTerminal {
public:
    explicit FarTerminal(const std::vector<std::unique_ptr<SerialLine>>& lines) : lines_(lines) {}
    void tell(bool xterm, int rows, int cols);

private:
    const std::vector<std::unique_ptr<SerialLine>>& lines_;
    bool told_ = false;
    bool xterm_ = false;
    int rows_ = 0, cols_ = 0;
};

}  // namespace platform
