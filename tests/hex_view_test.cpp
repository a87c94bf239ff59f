// The hex view's dump of what the line brought, and the host's keys taken out of what the
// terminal typed before the machine sees them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/hex_dump.h"
#include "host/host_keys.h"
#include "pc/keyboard.h"

namespace {

using platform::HexDump;
namespace scan = platform::scan;

TEST(HexDump, AllByteValues) {
    HexDump dump;
    std::vector<uint8_t> bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<uint8_t>(b));
    dump.append(bytes.data(), 100);  // in two pieces, as the UART takes them
    dump.append(bytes.data() + 100, 156);
    std::vector<std::string> rows;
    dump.rows(25, rows);
    EXPECT_EQ(rows, (std::vector<std::string>{
        "Hex view: 256 bytes from the line (Alt-V: back to the terminal)",
        "00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|",
        "00000010  10 11 12 13 14 15 16 17  18 19 1a 1b 1c 1d 1e 1f  |................|",
        "00000020  20 21 22 23 24 25 26 27  28 29 2a 2b 2c 2d 2e 2f  | !\"#$%&'()*+,-./|",
        "00000030  30 31 32 33 34 35 36 37  38 39 3a 3b 3c 3d 3e 3f  |0123456789:;<=>?|",
        "00000040  40 41 42 43 44 45 46 47  48 49 4a 4b 4c 4d 4e 4f  |@ABCDEFGHIJKLMNO|",
        "00000050  50 51 52 53 54 55 56 57  58 59 5a 5b 5c 5d 5e 5f  |PQRSTUVWXYZ[\\]^_|",
        "00000060  60 61 62 63 64 65 66 67  68 69 6a 6b 6c 6d 6e 6f  |`abcdefghijklmno|",
        "00000070  70 71 72 73 74 75 76 77  78 79 7a 7b 7c 7d 7e 7f  |pqrstuvwxyz{|}~.|",
        "00000080  80 81 82 83 84 85 86 87  88 89 8a 8b 8c 8d 8e 8f  |................|",
        "00000090  90 91 92 93 94 95 96 97  98 99 9a 9b 9c 9d 9e 9f  |................|",
        "000000a0  a0 a1 a2 a3 a4 a5 a6 a7  a8 a9 aa ab ac ad ae af  |................|",
        "000000b0  b0 b1 b2 b3 b4 b5 b6 b7  b8 b9 ba bb bc bd be bf  |................|",
        "000000c0  c0 c1 c2 c3 c4 c5 c6 c7  c8 c9 ca cb cc cd ce cf  |................|",
        "000000d0  d0 d1 d2 d3 d4 d5 d6 d7  d8 d9 da db dc dd de df  |................|",
        "000000e0  e0 e1 e2 e3 e4 e5 e6 e7  e8 e9 ea eb ec ed ee ef  |................|",
        "000000f0  f0 f1 f2 f3 f4 f5 f6 f7  f8 f9 fa fb fc fd fe ff  |................|",
    }));
}

TEST(HexDump, ScrollsAsItGrowsAndKeepsABoundedTail) {
    HexDump dump;
    std::vector<std::string> rows;
    dump.rows(24, rows);
    EXPECT_EQ(rows, (std::vector<std::string>{"Hex view: 0 bytes from the line (Alt-V: back to the terminal)"}));
    // A million bytes, the last row short: the newest 23 rows show, offsets counted from the start.
    std::vector<uint8_t> chunk(1000);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>('A' + i % 26);
    for (int i = 0; i < 1000; ++i) dump.append(chunk.data(), chunk.size());
    const uint8_t tail[] = {'o', 'k', '\r', '\n'};
    dump.append(tail, sizeof tail);
    dump.rows(24, rows);
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(rows[0], "Hex view: 1000004 bytes from the line (Alt-V: back to the terminal)");
    EXPECT_EQ(rows[23], "000f4240  6f 6b 0d 0a                                       |ok..|");
    // Offset 999,984 is byte 984 of its chunk, and 984 is 22 past a multiple of 26: 'W'.
    EXPECT_EQ(rows[22], "000f4230  57 58 59 5a 41 42 43 44  45 46 47 48 49 4a 4b 4c  |WXYZABCDEFGHIJKL|");
    EXPECT_EQ(rows[1].substr(0, 8), "000f40e0") << "22 rows above the last";
    EXPECT_EQ(dump.version(), 1000004u);
}

TEST(HostKeys, TakenOutOfWhatWasTypedAndTheRestLeftAsItCame) {
    int taken = 0;
    const std::vector<platform::HostKey> keys = {{scan::ALT_LETTER['V' - 'A'], [&] { ++taken; }}};
    struct Case {
        std::vector<uint8_t> typed, left;
        int taken;
    };
    const uint8_t ALT_V = 0x2F, UP = scan::UP;
    const Case cases[] = {
        {{0, ALT_V}, {}, 1},
        {{'a', 0, ALT_V, 'b', 0, ALT_V}, {'a', 'b'}, 2},
        {{'/', 'v'}, {'/', 'v'}, 0},                       // the scan code's value as a plain key
        {{0, UP, ALT_V, 0, 0x2D}, {0, UP, ALT_V, 0, 0x2D}, 0},  // ... after an extended key
        {{'x', 0}, {'x', 0}, 0},                           // a 0 with nothing after it
    };
    for (const Case& c : cases) {
        taken = 0;
        std::vector<uint8_t> codes = c.typed;
        platform::take_host_keys(keys, codes);
        EXPECT_EQ(codes, c.left);
        EXPECT_EQ(taken, c.taken);
    }
}

}  // namespace
