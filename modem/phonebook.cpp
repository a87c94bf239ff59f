/*
 * Resolves a modem's dial string to a host and port. plan_dial normalises the string to a key and
 * searches the phonebook text first; an entry found there decides the outcome, and otherwise the
 * string is either an unknown telephone number or a host typed directly. Both book entries and
 * typed hosts go through parse_target, so they obey the same syntax.
 */
#include "modem/phonebook.h"

#include "host/file_head.h"

namespace platform {

namespace {

constexpr size_t PHONEBOOK_MAX = 64 * 1024;
constexpr size_t HOST_MAX = 253;  // the longest DNS name

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool skipped_in_numbers(char c) { return c == ',' || c == 'W' || c == 'w' || c == '-' || is_blank(c); }

// Used on both the dialled string and the book's numbers, so they compare equal however they are
// punctuated. It also drops "w" and "-" from names, so the key serves for comparison and not as a
// host.
std::string number_key(std::string_view number) {
    std::string key;
    for (char c : number)
        if (!skipped_in_numbers(c)) key += c;
    return key;
}

bool is_phone_number(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || c == '*' || c == '#')) return false;
    return true;
}

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// Leaves port untouched on failure. At most five digits means at most 99999, which fits before the
// range check.
bool parse_port(std::string_view text, uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// The phonebook's target for key, or an empty view.
std::string_view lookup(std::string_view phonebook, const std::string& key) {
    // Scans from the top, so the first of several matching lines wins. The result is a view into
    // the phonebook's text and is valid only as long as that text.
    while (!phonebook.empty()) {
        size_t end = phonebook.find('\n');
        std::string_view line = phonebook.substr(0, end);
        phonebook = end == std::string_view::npos ? std::string_view() : phonebook.substr(end + 1);
        line = trim(line.substr(0, line.find('#')));
        // The target is the last word: the number before it may hold blanks of its own.
        size_t split = line.find_last_of(" \t");
        // Blank lines, pure comments and single words have no number and target to split.
        if (split == std::string_view::npos) continue;
        if (number_key(line.substr(0, split)) == key) return trim(line.substr(split + 1));
    }
    return {};
}

}  // namespace

// Writes target only on success, so a caller's default survives a refusal.
bool parse_target(std::string_view text, DialTarget& target) {
    std::string_view host = text;
    uint16_t port = 23;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        host = text.substr(1, close - 1);
        std::string_view after = text.substr(close + 1);
        if (!after.empty() && (after.front() != ':' || !parse_port(after.substr(1), port))) return false;
        for (char c : host)
            if (!host_char(c) && c != ':' && c != '%') return false;
    } else {
        // The first colon splits here and the rest must be digits, so an IPv6 address without
        // brackets is refused: "::1" leaves ":1" as its port.
        size_t colon = text.find(':');
        if (colon != std::string_view::npos) {
            host = text.substr(0, colon);
            if (!parse_port(text.substr(colon + 1), port)) return false;
        }
        for (char c : host)
            if (!host_char(c)) return false;
    }
    if (host.empty() || host.size() > HOST_MAX) return false;
    target.host = std::string(host);
    target.port = port;
    return true;
}

DialPlan plan_dial(std::string_view dial_string, std::string_view phonebook) {
    DialPlan plan;
    std::string_view s = trim(dial_string);
    // Tone or pulse: the one modifier that goes in front of a host name too.
    if (!s.empty() && (s.front() == 'T' || s.front() == 't' || s.front() == 'P' || s.front() == 'p'))
        s = trim(s.substr(1));
    std::string key = number_key(s);
    if (key.empty()) return plan;
    std::string_view entry = lookup(phonebook, key);
    if (!entry.empty()) {
        // A matching entry with a malformed target leaves the plan INVALID; the dialled text is
        // not then tried as a host.
        if (parse_target(entry, plan.target)) plan.kind = DialPlan::Kind::HOST;
        return plan;
    }
    // Must precede the host attempt, because "5551234" would also pass parse_target as a host
    // name.
    if (is_phone_number(key)) {
        plan.kind = DialPlan::Kind::UNKNOWN_NUMBER;
        return plan;
    }
    // Built from s rather than key, which has lost every "w" and "-".
    std::string host;
    for (char c : s)
        if (c != ',' && !is_blank(c)) host += c;
    if (parse_target(host, plan.target)) plan.kind = DialPlan::Kind::HOST;
    return plan;
}

std::string read_phonebook(const std::string& path) {
    return read_file_head(path, PHONEBOOK_MAX);  // none when there is no path
}

}  // namespace platform
