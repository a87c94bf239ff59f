// What a busy remote system sends a screen for hours: text with colour changes, cursor
// moves, clears, saved and restored positions, status requests and the odd malformed
// sequence, for the long runs of the tests and the benchmarks.
#pragma once

#include <cstddef>
#include <iterator>
#include <random>
#include <string>

namespace testing_support {

inline std::string mixed_screen_text(std::mt19937& random, size_t size) {
    static const char* const PIECES[] = {"\x1b[1;31m", "\x1b[0m", "\x1b[44m", "\x1b[10;20H", "\x1b[K", "\x1b[2J",
                                         "\x1b[s", "\x1b[u", "\x1b[5A", "\x1b[?7h", "\x1b[;5H", "\r\n", "\t",
                                         "\x08", "\x1b[6n", "The quick brown fox jumps over the lazy dog. "};
    std::string text;
    while (text.size() < size) text += PIECES[random() % std::size(PIECES)];
    return text;
}

}  // namespace testing_support
