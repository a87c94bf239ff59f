// The far end's bytes of a virtual modem call through the telnet layer. The first byte
// says whether the call is to a telnet port (bit 0) and whether the user's window has a size
// of its own (bit 1, the largest, every byte of it doubled); the rest is the stream. No byte may
// give more than one byte of data or more than an answer's worth to the far end, and
// whatever data comes through must cross a telnet connection both ways unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "modem/telnet.h"

namespace {

constexpr size_t ANSWER_MAX = 16;  // the longest answer to one byte: an agreement to NAWS

// data through one side's escaping and the other's reading, both telnet from the start.
std::vector<uint8_t> across(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> handshake, wire, back;
    platform::Telnet sender(true, handshake), receiver(true, handshake);
    for (uint8_t b : data) sender.to_net(b, wire);
    for (uint8_t b : wire) receiver.from_net(b, back, handshake);
    return back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> start, to_net, out;
    platform::TelnetTerminal terminal;
    if (data[0] & 2) terminal = platform::TelnetTerminal::told("XTERM", 0xFFFF, 0xFFFF);
    platform::Telnet telnet(data[0] & 1, start, terminal);
    for (size_t i = 1; i < size; ++i) {
        size_t before = out.size(), answered = to_net.size();
        telnet.from_net(data[i], out, to_net);
        // A held IAC can come out with the byte after it, when that byte shows it was data.
        if (out.size() - before > 2 || out.size() > i || to_net.size() - answered > ANSWER_MAX) std::abort();
    }
    if (across(out) != out) std::abort();
    return 0;
}
