/*
 * Tests in turn that standard input is a terminal, that setupterm accepts TERM and that its
 * terminfo entry has cup, the cursor addressing string; the first failure gives the reason.
 */
#include "host/terminal_check.h"

#include <unistd.h>

#include <cstdlib>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace platform {

bool check_terminal(std::string& error) {
    if (!::isatty(STDIN_FILENO)) {
        error = "standard input is not a terminal: Morvex reads its keys there";
        return false;
    }
    const char* term = std::getenv("TERM");
    std::string named = std::string("cannot draw on this terminal (TERM=") + (term ? term : "") + "): ";
    // setupterm reads the terminal's description and its modes, and sets nothing.
    int found = 0;
    if (setupterm(nullptr, STDIN_FILENO, &found) != OK) {
        // When setupterm fails, found is 1 for a hardcopy terminal, which terminfo does know.
        error = named + (found == 1 ? "it cannot move the cursor" : "terminfo does not know it");
        return false;
    }
    const char* cup = tigetstr("cup");
    // tigetstr returns null for a capability the entry lacks and -1 for a name that is no string
    // capability.
    bool addresses = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
    del_curterm(cur_term);
    if (!addresses) error = named + "it cannot move the cursor";
    return addresses;
}

}  // namespace platform
