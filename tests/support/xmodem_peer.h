// A scripted XMODEM/YMODEM sender on the emulated line: blocks as a sender frames them,
// answers given in order to what the receiver sends, and the receiver's bytes by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_line.h"
#include "xfer/xfer.h"

namespace testing_support {

enum class Check { CRC, CHECKSUM };

// SOH for 128 data bytes, STX for 1024; the number, its complement, the data, the check.
inline std::string data_block(uint8_t number, std::string_view data, Check check = Check::CRC) {
    std::string frame;
    frame.push_back(static_cast<char>(data.size() == XFER_BLOCK_SIZE ? STX : SOH));
    frame.push_back(static_cast<char>(number));
    frame.push_back(static_cast<char>(255 - number));
    frame.append(data);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    if (check == Check::CRC) {
        uint16_t crc = xfer_crc16(bytes, data.size());
        frame.push_back(static_cast<char>(crc >> 8));
        frame.push_back(static_cast<char>(crc & 0xFF));
    } else {
        frame.push_back(static_cast<char>(xfer_checksum(bytes, data.size())));
    }
    return frame;
}

// Block 0: the name, a NUL, the fields ("300 5325527560"), zeros to 128 bytes.
inline std::string header_block(std::string_view name, std::string_view fields = "") {
    std::string data(name);
    data.push_back('\0');
    data.append(fields);
    data.resize(XFER_HEADER_SIZE, '\0');
    return data_block(0, data);
}

inline std::string end_of_batch() { return header_block(""); }

// One answer of the scripted sender: once the receiver sends `on`, the reply goes out (or
// the carrier drops), and the next step waits for its own byte.
struct Step {
    char on;
    std::string reply;
    bool drop_carrier = false;
};

inline void script_sender(TestLine& line, std::vector<Step> steps) {
    line.on_send = [&line, steps = std::move(steps), next = size_t{0}](uint8_t byte, uint64_t at) mutable {
        if (next >= steps.size() || byte != static_cast<uint8_t>(steps[next].on)) return;
        const Step& s = steps[next++];
        if (s.drop_carrier) {
            line.modem.dcd = false;
        } else {
            line.deliver(s.reply, at);
        }
    };
}

// The bytes a receiver sent, by name (ACK, NAK, CAN, C, G), a run of five or more as NAME*n.
inline std::string answer_tokens(const std::vector<uint8_t>& sent) {
    auto name = [](uint8_t b) -> std::string {
        switch (b) {
        case ACK: return "ACK";
        case NAK: return "NAK";
        case CAN: return "CAN";
        case 'C': return "C";
        case 'G': return "G";
        default: return "0x" + std::to_string(b);
        }
    };
    std::string text;
    for (size_t i = 0; i < sent.size();) {
        size_t run = 1;
        while (i + run < sent.size() && sent[i + run] == sent[i]) ++run;
        if (run < 5) run = 1;
        if (!text.empty()) text += " ";
        text += name(sent[i]);
        if (run > 1) text += "*" + std::to_string(run);
        i += run;
    }
    return text;
}

}  // namespace testing_support
