// A scripted ZMODEM receiver on a TestLine: it cuts what the program sends into headers
// (hex or binary) and data subpackets, unescaped and their CRCs checked, and answers each
// piece as the test's policy says, a little later on the machine clock.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_line.h"
#include "xfer/zmodem.h"

namespace testing_support {

// What the sender sent, cut up: a header (hex or binary, its CRC checked), a data subpacket
// (unescaped, its CRC checked) or a byte outside both.
struct ZPiece {
    enum Kind { HEADER, DATA, BYTE } kind;
    uint64_t at_us;
    uint8_t type = 0;  // a header's type, a subpacket's end or the byte
    uint32_t position = 0;
    std::string data;
    bool raw_control = false;  // a subpacket with a control byte not escaped
};

class ZmodemReceiverScript {
public:
    // The reply to each piece, delivered after delay_us; empty for none.
    std::function<std::string(const ZPiece&)> answer;
    uint64_t delay_us = 1000;
    std::vector<ZPiece> pieces;

    explicit ZmodemReceiverScript(TestLine& line) : line_(line) {
        line_.on_send = [this](uint8_t byte, uint64_t now_us) { take(byte, now_us); };
    }

    static std::string hex_header(uint8_t type, uint32_t value) {
        std::array<uint8_t, 5> body = {type};
        for (int i = 0; i < 4; ++i) body[1 + i] = static_cast<uint8_t>(value >> (8 * i));
        uint16_t crc = 0;
        for (uint8_t b : body) crc = zm_crc16_update(crc, b);
        std::string text = "**\x18" "B";
        char hex[3];
        for (uint8_t b : body) std::snprintf(hex, sizeof hex, "%02x", b), text += hex;
        std::snprintf(hex, sizeof hex, "%02x", crc >> 8), text += hex;
        std::snprintf(hex, sizeof hex, "%02x", crc & 0xFF), text += hex;
        return text + "\r\x8a\x11";
    }
    // ZRINIT: the buffer size in ZP0 and ZP1, the flags in ZF0.
    static std::string zrinit(uint8_t flags, uint16_t buffer = 0) {
        return hex_header(ZRINIT, buffer | static_cast<uint32_t>(flags) << 24);
    }

    // A fresh receiver on the same line.
    void reset() {
        pieces.clear();
        bytes_.clear();
        state_ = HUNT;
        escaped_ = in_check_ = raw_control_ = false;
    }

    // Answers as a well-behaved receiver with flags and buffer (usual_answer, the offer's
    // information with ZRPOS 0, ZSINIT's with ZACK), unless first says something ("-" for silence).
    void receive_as(uint8_t flags, uint16_t buffer = 0, std::function<std::string(const ZPiece&)> first = nullptr);
    // Whether the last header was of type.
    bool after_header(uint8_t type) const {
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
            if (it->kind == ZPiece::HEADER) return it->type == type;
        return false;
    }

    std::vector<ZPiece> headers(uint8_t type) const {
        std::vector<ZPiece> out;
        for (const ZPiece& p : pieces)
            if (p.kind == ZPiece::HEADER && p.type == type) out.push_back(p);
        return out;
    }
    // The data subpackets that follow ZDATA headers, joined: what the receiver would write, by
    // position.
    std::string file_data() const {
        std::string file;
        size_t at = 0;
        bool in_data = false;
        for (const ZPiece& p : pieces) {
            if (p.kind == ZPiece::HEADER) {
                in_data = p.type == ZDATA;
                at = p.position;
            } else if (p.kind == ZPiece::DATA && in_data) {
                file.resize(at);
                file += p.data;
                at += p.data.size();
            }
        }
        return file;
    }
    std::string transcript() const {
        std::string out;
        for (const ZPiece& p : pieces) {
            if (p.kind == ZPiece::HEADER) out += " H" + std::to_string(p.type) + "(" + std::to_string(p.position) + ")";
            else if (p.kind == ZPiece::DATA) out += " D" + std::to_string(p.data.size()) + static_cast<char>(p.type);
            else out += p.type == 0x18 ? std::string("C") : std::string(1, static_cast<char>(p.type));
        }
        return out;
    }

private:
    enum State { HUNT, PAD, DLE, HEX, BINARY, DATA } state_ = HUNT;
    TestLine& line_;
    uint32_t acked_ = 0;
    std::vector<uint8_t> bytes_;
    bool escaped_ = false, crc32_ = false, in_check_ = false, raw_control_ = false;
    uint8_t end_ = 0;
    size_t check_left_ = 0;

    void emit(ZPiece p) {
        pieces.push_back(p);
        if (!answer) return;
        std::string reply = answer(pieces.back());
        if (!reply.empty()) line_.deliver(reply, p.at_us + delay_us);
    }

    void header_done(uint64_t now_us, const std::vector<uint8_t>& body) {
        ZPiece p{ZPiece::HEADER, now_us, body[0], 0, {}, false};
        for (int i = 0; i < 4; ++i) p.position |= static_cast<uint32_t>(body[1 + i]) << (8 * i);
        bool data_follows = p.type == ZDATA || p.type == ZFILE || p.type == ZSINIT;
        state_ = data_follows && state_ == BINARY ? DATA : HUNT;
        bytes_.clear();
        in_check_ = raw_control_ = false;
        emit(p);
    }

    bool crc_good() const {
        size_t check = crc32_ ? 4 : 2;
        if (crc32_) {
            uint32_t crc = 0xFFFFFFFF;
            for (uint8_t b : bytes_) crc = zm_crc32_update(crc, b);
            return crc == 0xDEBB20E3;
        }
        uint16_t crc = 0;
        for (size_t i = 0; i + check < bytes_.size(); ++i) crc = zm_crc16_update(crc, bytes_[i]);
        return ((crc >> 8) == bytes_[bytes_.size() - 2]) && ((crc & 0xFF) == bytes_.back()) && check == 2;
    }

    // One byte of a binary header or subpacket, ZDLE escapes undone; false while escaping.
    bool unescape(uint8_t& byte) {
        if (escaped_) {
            escaped_ = false;
            if (byte >= ZCRCE && byte <= ZCRCW && state_ == DATA && !in_check_) {
                end_ = byte;
                in_check_ = true;
                check_left_ = crc32_ ? 4 : 2;
                bytes_.push_back(byte);  // the CRC covers the end
                return false;
            }
            byte = byte == ZRUB0 ? 0x7F : byte == ZRUB1 ? 0xFF : static_cast<uint8_t>(byte ^ 0x40);
            return true;
        }
        if (byte == ZDLE) {
            escaped_ = true;
            return false;
        }
        if ((byte & 0x60) == 0 && (byte & 0x7F) != 0x11 && (byte & 0x7F) != 0x13) raw_control_ = true;
        return true;
    }

    void take(uint8_t byte, uint64_t now_us) {
        switch (state_) {
        case HUNT:
        case PAD:
            if (byte == '*') {
                state_ = PAD;
            } else if (state_ == PAD && byte == ZDLE) {
                state_ = DLE;
            } else {
                state_ = HUNT;
                // A hex header's line end and XON, and the XON after a ZCRCW, are no pieces.
                if (byte != '\r' && byte != 0x8A && byte != 0x11) pieces.push_back({ZPiece::BYTE, now_us, byte, 0, {}, false});
            }
            return;
        case DLE:
            bytes_.clear();
            escaped_ = false;
            if (byte == ZHEX) state_ = HEX;
            else state_ = BINARY, crc32_ = byte == ZBIN32;
            return;
        case HEX:
            bytes_.push_back(byte);
            if (bytes_.size() == 14) {
                std::vector<uint8_t> body;
                for (size_t i = 0; i < 14; i += 2)
                    body.push_back(static_cast<uint8_t>(std::stoi(std::string(bytes_.begin() + i, bytes_.begin() + i + 2), nullptr, 16)));
                uint16_t crc = 0;
                for (size_t i = 0; i < 5; ++i) crc = zm_crc16_update(crc, body[i]);
                EXPECT_EQ(crc, (body[5] << 8) | body[6]) << "hex header CRC";
                header_done(now_us, body);
            }
            return;
        case BINARY:
            if (!unescape(byte)) return;
            bytes_.push_back(byte);
            if (bytes_.size() == (crc32_ ? 9u : 7u)) {
                EXPECT_TRUE(crc_good()) << "binary header CRC";
                header_done(now_us, bytes_);
            }
            return;
        case DATA:
            if (!unescape(byte)) return;
            bytes_.push_back(byte);
            if (!in_check_ || --check_left_ > 0) return;
            EXPECT_TRUE(crc_good()) << "subpacket CRC";
            ZPiece p{ZPiece::DATA, now_us, end_, 0, {}, false};
            p.data.assign(bytes_.begin(), bytes_.end() - static_cast<long>(crc32_ ? 5 : 3));
            p.raw_control = raw_control_;
            bytes_.clear();
            in_check_ = raw_control_ = false;
            if (end_ == ZCRCE || end_ == ZCRCW) state_ = HUNT;
            emit(p);
            return;
        }
    }
};

// A well-behaved receiver: ZRINIT with flags and buffer, ZRPOS 0 for each file, ZACK for
// each ZCRCQ or ZCRCW, ZRINIT after ZEOF, ZFIN for ZFIN.
inline std::string usual_answer(const ZPiece& p, uint8_t flags, uint16_t buffer, uint32_t& acked) {
    if (p.kind == ZPiece::DATA) {
        if (p.type == ZCRCW || p.type == ZCRCQ) {
            acked += static_cast<uint32_t>(p.data.size());
            return ZmodemReceiverScript::hex_header(ZACK, acked);
        }
        acked += static_cast<uint32_t>(p.data.size());
        return "";
    }
    if (p.kind != ZPiece::HEADER) return "";
    switch (p.type) {
    case ZRQINIT: return ZmodemReceiverScript::zrinit(flags, buffer);
    case ZSINIT: return "";
    case ZFILE: acked = 0; return "";
    case ZDATA: acked = p.position; return "";
    case ZEOF: return ZmodemReceiverScript::zrinit(flags, buffer);
    case ZFIN: return ZmodemReceiverScript::hex_header(ZFIN, 0);
    default: return "";
    }
}


inline void ZmodemReceiverScript::receive_as(uint8_t flags, uint16_t buffer,
                                             std::function<std::string(const ZPiece&)> first) {
    answer = [this, flags, buffer, first](const ZPiece& p) {
        if (first) {
            std::string reply = first(p);
            if (!reply.empty()) return reply == "-" ? std::string() : reply;
        }
        if (p.kind == ZPiece::DATA && after_header(ZFILE)) return hex_header(ZRPOS, 0);
        if (p.kind == ZPiece::DATA && after_header(ZSINIT)) return hex_header(ZACK, 0);
        return usual_answer(p, flags, buffer, acked_);
    };
}

}  // namespace testing_support
