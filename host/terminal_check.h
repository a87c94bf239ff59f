// Whether the screen can run on the user's terminal, asked before anything takes it over:
// the keys are read from standard input, so it must be a terminal (else what is typed waits
// for the shell), and the screen is drawn by moving the cursor, which the terminal TERM
// names must be able to do (else every frame runs into one line).
#pragma once

#include <string>

namespace platform {

// True when both hold; false with one line of reason. The terminal is left as it was.
bool check_terminal(std::string& error);

}  // namespace platform
