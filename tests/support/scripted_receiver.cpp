/*
 * Plays the receiving end of a transfer: bytes the program sends arrive through the line's on_send
 * and gather into a frame until its length is reached, while a byte outside a frame is a piece by
 * itself. A finished piece is recorded, then shown to the answer policy, whose reply is queued on
 * the line after the delay. The callbacks hold a pointer to this object, so it must stay in place
 * while the line sends.
 */
#include "tests/support/scripted_receiver.h"

namespace testing_support {

namespace {
constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, NAK = 0x15;
}  // namespace

// Starts from zero and works from the top bit down: the single byte 0x01 reaches 0x8000 after
// seven shifts, and the eighth gives 0x1021. No data gives 0.
uint16_t reference_crc16(const std::vector<uint8_t>& data) {
    uint16_t crc = 0;
    for (uint8_t byte : data) {
        crc = static_cast<uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

ScriptedReceiver::ScriptedReceiver(TestLine& line, bool batch)
    : line_(line), batch_(batch), expect_header_(batch) {
    answer = [this](const Piece& p) { return usual_answer(p); };
    line_.on_send = [this](uint8_t byte, uint64_t now_us) { take(byte, now_us); };
}

void ScriptedReceiver::start(char request, uint64_t at_us) {
    request_ = request;
    line_.deliver(std::string(1, request), at_us);
}

std::string ScriptedReceiver::usual_answer(const Piece& p) const {
    std::string ask(1, request_);
    bool streaming = request_ == 'G';
    switch (p.kind) {
    case Piece::BLOCK:
        // A header whose name is empty ends the batch, so it gets an ACK and no new request.
        if (p.header) return p.data[0] == 0 ? "\x06" : (streaming ? ask : "\x06" + ask);
        return streaming ? "" : "\x06";
    case Piece::END: return batch_ ? "\x06" + ask : "\x06";
    case Piece::BYTE: return "";
    }
    return "";
}

// Needs the first two bytes of the frame. A 128-byte block takes 133 bytes with a CRC and 132 with
// a checksum; a header has a CRC even when the request is NAK.
size_t ScriptedReceiver::frame_length() const {
    size_t data = frame_[0] == STX ? 1024 : 128;
    bool header = expect_header_ && frame_[0] == SOH && frame_[1] == 0;
    bool crc = header || request_ != static_cast<char>(NAK);
    return 3 + data + (crc ? 2 : 1);
}

void ScriptedReceiver::take(uint8_t byte, uint64_t now_us) {
    // Only the first byte of a frame is tested, so an EOT value inside a block stays data.
    if (frame_.empty() && byte != SOH && byte != STX) {
        Piece p;
        p.kind = byte == EOT ? Piece::END : Piece::BYTE;
        p.at_us = now_us;
        p.lead = byte;
        if (p.kind == Piece::END) expect_header_ = batch_;
        pieces.push_back(p);
    } else {
        frame_.push_back(byte);
        // The size test comes first because frame_length reads the block number.
        if (frame_.size() < 3 || frame_.size() < frame_length()) return;
        size_t data_length = frame_[0] == STX ? 1024 : 128;
        Piece p;
        p.kind = Piece::BLOCK;
        p.at_us = now_us;
        p.lead = frame_[0];
        p.number = frame_[1];
        p.complement = frame_[2];
        p.data.assign(frame_.begin() + 3, frame_.begin() + 3 + static_cast<long>(data_length));
        p.check.assign(frame_.begin() + 3 + static_cast<long>(data_length), frame_.end());
        p.header = expect_header_ && p.lead == SOH && p.number == 0;
        if (p.check.size() == 2) {
            uint16_t crc = reference_crc16(p.data);
            p.check_ok = p.check[0] == (crc >> 8) && p.check[1] == (crc & 0xFF);
        } else {
            unsigned sum = 0;
            for (uint8_t b : p.data) sum += b;
            p.check_ok = p.check[0] == (sum & 0xFF);
        }
        // A header leaves the flag set, so a repeated one is still recognised; after a data block,
        // a number that wraps from 255 to 0 is data.
        if (!p.header) expect_header_ = false;
        frame_.clear();
        pieces.push_back(p);
    }
    std::string reply = answer(pieces.back());
    if (!reply.empty()) line_.deliver(reply, now_us + delay_us);
}

std::vector<Piece> ScriptedReceiver::blocks() const {
    std::vector<Piece> out;
    for (const Piece& p : pieces)
        if (p.kind == Piece::BLOCK && !p.header) out.push_back(p);
    return out;
}

std::vector<Piece> ScriptedReceiver::headers() const {
    std::vector<Piece> out;
    for (const Piece& p : pieces)
        if (p.header) out.push_back(p);
    return out;
}

std::string ScriptedReceiver::data() const {
    std::string out;
    for (const Piece& p : blocks()) out += p.text();
    return out;
}

size_t ScriptedReceiver::count(Piece::Kind kind, uint8_t lead) const {
    size_t n = 0;
    for (const Piece& p : pieces) n += p.kind == kind && p.lead == lead;
    return n;
}

}  // namespace testing_support
