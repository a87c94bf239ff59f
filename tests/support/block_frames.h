// Blocks as a sender puts them on the line, for scripting the far end of a receiver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace testing_support
