// Where a dial string leads. A phonebook is text with one "NUMBER HOST:PORT" a line
// ("#" starts a comment); a dial string is what followed ATD: a number from the book,
// HOST:PORT, or HOST alone for port 23 ([ADDRESS]:PORT for IPv6).
//
// The characters a telephone number may hold for a modem's sake (",", "W", "-", blanks)
// are skipped when a number is looked up, on both sides, so "555-1234" finds 5551234.
// They are not skipped in host names, which may hold "-" and "w".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct DialTarget {
    std::string host;
    uint16_t port = 23;
};

struct DialPlan {
    enum class Kind { HOST, UNKNOWN_NUMBER, INVALID };
    Kind kind = Kind::INVALID;
    DialTarget target;  // with HOST
};

DialPlan plan_dial(std::string_view dial_string, std::string_view phonebook);

// HOST:PORT, HOST, [ADDRESS]:PORT or [ADDRESS]; false when it is none of them.
bool parse_target(std::string_view text, DialTarget& target);

// The phonebook's text, cut at a size no phonebook reaches; empty without a readable file.
std::string read_phonebook(const std::string& path);

}  // namespace platform
