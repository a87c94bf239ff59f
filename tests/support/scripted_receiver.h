// A scripted XMODEM/YMODEM receiver on a TestLine: it cuts what the program sends into
// blocks, EOTs and single bytes, checks each block's frame, and answers each piece with
// what the test's policy says, a little later on the machine clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_line.h"

namespace testing_support {

struct Piece {
    enum Kind { BLOCK, END, BYTE } kind = BYTE;  // a framed block, an EOT, any other byte
    uint64_t at_us = 0;                   // when its last byte went out
    uint8_t lead = 0;                     // SOH, STX, EOT or the byte
    uint8_t number = 0, complement = 0;
    std::vector<uint8_t> data;
    std::vector<uint8_t> check;           // as sent: two CRC bytes or one checksum byte
    bool header = false;                  // YMODEM block 0
    bool check_ok = false;
    std::string text() const { return std::string(data.begin(), data.end()); }
};

// The CRC-16/XMODEM bit by bit, as published: a reference for the sender's table form.
uint16_t reference_crc16(const std::vector<uint8_t>& data);

class ScriptedReceiver {
public:
    // A batch receiver expects a header block after its first request and after each EOT.
    ScriptedReceiver(TestLine& line, bool batch);

    // The request it makes ("C", "G" or NAK): sent at the start and after each header and
    // EOT of a batch by the default policy; data blocks are read with a CRC unless NAK.
    void start(char request, uint64_t at_us = 0);
    void set_request(char request) { request_ = request; }
    // The default answers of a well-behaved receiver for the request in use.
    std::string usual_answer(const Piece& piece) const;

    std::function<std::string(const Piece&)> answer;  // defaults to usual_answer
    uint64_t delay_us = 1000;                          // from a piece to its answer
    std::vector<Piece> pieces;

    std::vector<Piece> blocks() const;       // the data blocks, without headers
    std::vector<Piece> headers() const;
    std::string data() const;                 // the data blocks' contents, joined
    size_t count(Piece::Kind kind, uint8_t lead) const;

private:
    void take(uint8_t byte, uint64_t now_us);
    size_t frame_length() const;

    TestLine& line_;
    bool batch_;
    bool expect_header_;
    char request_ = 'C';
    std::vector<uint8_t> frame_;  // the block being collected
};

}  // namespace testing_support
