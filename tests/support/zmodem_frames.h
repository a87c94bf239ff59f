// A machine on the virtual clock with a scripted line and the port open, and ZMODEM frames
// as the program's own frame layer writes them: what the frame tests check against the
// protocol, and what a scripted far end sends.
#pragma once

#include <functional>
#include <string>

#include "serial/com.h"
#include "tests/support/machine_fixture.h"
#include "xfer/zmodem.h"

namespace testing_support {

class ZmodemMachineTest : public MachineTest {
protected:
    ZmodemMachineTest() {
        line.modem.dcd = true;
        com_open(2, 16384);
        com_set_port(115200, 8, 0, 1);
    }

    // What body puts on the line, taken off the record.
    std::string sent_by(const std::function<void()>& body) {
        line.clear_sent();
        EXPECT_EQ(run(body).kind, Outcome::RETURNED);
        std::string bytes = line.sent_text();
        line.clear_sent();
        return bytes;
    }

    // A header of kind ZHEX, ZBIN or ZBIN32.
    std::string header_frame(const zm_header& header, uint8_t kind = ZBIN32) {
        return sent_by([&] {
            bool sent = kind == ZHEX ? zm_send_hex_header(header) : zm_send_binary_header(header, kind == ZBIN32);
            EXPECT_TRUE(sent);
        });
    }

    std::string data_frame(const std::string& data, uint8_t end, bool crc32 = true) {
        return sent_by([&] {
            EXPECT_TRUE(zm_send_data(reinterpret_cast<const uint8_t*>(data.data()), data.size(), end, crc32));
        });
    }
};

}  // namespace testing_support
