// The virtual modem's command lines: the input is the text after "AT" of one line after
// another, each ended by a carriage return, carried out on one set of settings as a modem
// carries them out. The first part of the input up to a NUL, if there is one, is the
// phonebook. Every line must leave the settings in range, its information text no longer
// than a profile for every two characters of the line, every result worded, and a dial
// string that leads somewhere a host name and port that can be dialled.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "modem/hayes_commands.h"
#include "modem/phonebook.h"

namespace {

namespace hayes = platform::hayes;

constexpr size_t INFO_PER_CHARACTER = 200;  // &V: some 340 bytes of profile for two characters

void check_settings(const hayes::Settings& st) {
    if (st.level > 4 || st.dcd_mode > 1 || st.dtr_mode > 3 || st.selected >= hayes::REGISTER_COUNT) std::abort();
}

void check_results(const hayes::Settings& st) {
    for (auto r : {hayes::Result::OK, hayes::Result::CONNECT, hayes::Result::RING, hayes::Result::NO_CARRIER,
                   hayes::Result::ERROR, hayes::Result::BUSY, hayes::Result::NO_ANSWER})
        for (int32_t speed : {0, 300, 115200, 2'147'483'647})
            if (hayes::format_result(st, r, speed).empty() != st.quiet) std::abort();
}

void check_dial(std::string_view dial, std::string_view phonebook) {
    platform::DialPlan plan = platform::plan_dial(dial, phonebook);
    if (plan.kind != platform::DialPlan::Kind::HOST) return;
    const std::string& host = plan.target.host;
    if (host.empty() || host.size() > 253 || plan.target.port == 0) std::abort();
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '[' || c == ']') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view phonebook;
    if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
        phonebook = text.substr(0, nul);
        text.remove_prefix(nul + 1);
    }
    hayes::Settings st;
    while (!text.empty()) {
        size_t end = text.find('\r');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        hayes::Outcome o = hayes::execute(line, st);
        check_settings(st);
        if (o.info.size() > INFO_PER_CHARACTER * line.size()) std::abort();
        if (o.then == hayes::Outcome::Then::DIAL) check_dial(o.dial, phonebook);
        check_results(st);
    }
    return 0;
}
