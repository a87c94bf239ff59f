// Start-up: the settings file, the screen, the port and the modem commands with their
// pacing, and the modem string notation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/config.h"
#include "app/modem.h"
#include "pc/uart.h"
#include "serial/com.h"
#include "tests/support/program_fixture.h"
#include "tests/support/screen_case.h"

using namespace testing_support;
namespace uart = platform::uart;
using platform::Parity;

namespace {

// Low byte first. The cast to unsigned makes a negative value well defined: -1 gives FF FF.
std::string le16(int16_t v) {
    auto u = static_cast<uint16_t>(v);
    return {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
}

// Low byte first as well: 9600 is 0x2580 and gives 80 25 00 00.
std::string le32(int32_t v) {
    auto u = static_cast<uint32_t>(v);
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    return s;
}

// A string field of the settings file: the text, then zeros up to its width.
std::string field(const std::string& text, size_t width) { return text + std::string(width - text.size(), '\0'); }

// Builds a record of 2 + 4 + 2 + 2 + 81 + 41 + 41 = 173 bytes. The string arguments must already
// have their full width, since nothing is padded here; field() does that, and needs a text no
// longer than the width or its subtraction wraps round.
std::string settings_file(int16_t port, int32_t speed, int16_t format, const std::string& init81,
                          const std::string& hangup41 = field("", 41), const std::string& prefix41 = field("", 41)) {
    return le16(port) + le32(speed) + le16(format) + le16(0) + init81 + hangup41 + prefix41;
}

// Start-up with the defaults sends "ATZ" CR, waits 1500 ms, sends the 11 characters of
// the initialisation string and waits 500 ms: the main loop starts then.
constexpr uint64_t MAIN_LOOP = 2750 * MS;

class StartupTest : public ProgramTest {};

TEST_F(StartupTest, FirstStartCreatesTheSettingsFile) {
    // The screen starts filled, so that the comparison below fails if the program does not clear
    // it.
    machine.console() = patterned_console(30, 12, 0x4E);
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::HALTED) << o.why;

    // Port 2, speed 0x0960, which is 2400, format 1 and a zero word, written as bytes and not
    // through le16 and le32 so that the layout is checked independently. The lengths are explicit
    // because the literals hold zero bytes. The strings keep their ^M and ~ notation in the file.
    const std::string expected = std::string("\x02\x00", 2) + std::string("\x60\x09\x00\x00", 4) +
                                 std::string("\x01\x00", 2) + std::string("\x00\x00", 2) +
                                 field("ATS0=0V1X4^M", 81) + field("~~~+++~~~ATH0^M", 41) + field("ATDT", 41);
    ASSERT_EQ(expected.size(), 173u);
    EXPECT_EQ(read_file("MORVEX.CFG"), expected);

    EXPECT_EQ(screen_text(), STARTUP_SCREEN) << "the form feed cleared what was there";
    EXPECT_EQ(con_where_x(), 1);
    EXPECT_EQ(con_where_y(), 6);
    EXPECT_EQ(dos.stdout_text(), "");
}

// The '!' marks the start of the main loop: it is queued from the beginning but goes out only when
// start-up is over.
TEST_F(StartupTest, ModemCommandsAndTheirTimes) {
    machine.keyboard().press('!', 0);  // sent as soon as the main loop runs
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::HALTED) << o.why;

    // Four characters at 50 ms each end at 200 ms, and the pause of 1500 ms puts the next string
    // at 1700. Its 11 characters end at 2250, and 500 ms more give 2750 for the '!'.
    std::vector<Timed> want = {{0, 'A'}, {50 * MS, 'T'}, {100 * MS, 'Z'}, {150 * MS, '\r'}};
    // The file's two characters ^M reach the line as one carriage return, which makes 11
    // characters of the 12 stored.
    const std::string init = "ATS0=0V1X4\r";
    for (size_t i = 0; i < init.size(); ++i)
        want.emplace_back(1700 * MS + 50 * MS * i, static_cast<uint8_t>(init[i]));
    want.emplace_back(MAIN_LOOP, '!');
    EXPECT_EQ(sent_from(0), want);

    EXPECT_EQ(line.params, (platform::LineParams{2400, 8, Parity::NONE, 1}));
    EXPECT_TRUE(line.dtr && line.rts);
    EXPECT_EQ(com_get_cts_flow(), 1);
    EXPECT_EQ(com_get_xon_flow(), 1);
    EXPECT_EQ(com_get_rts_flow(), 1);
    EXPECT_EQ(com_get_xoff_flow(), 1);
    EXPECT_EQ(com_get_dsr_flow(), 0);
    EXPECT_EQ(com_get_dtr_flow(), 0);
    EXPECT_NE(port_object, nullptr);
}

TEST_F(StartupTest, CarrierPresentLeavesTheLineAndTheModemAlone) {
    // The port was left at 9600 7E1 by whoever used it before.
    constexpr uint16_t BASE = 0x2F8;
    // Offsets 0 and 1 reach the divisor only while DLAB is set. Divisor 12 makes 9600, and the
    // final 0x1A both clears DLAB and sets 7 bits, even parity and one stop bit.
    machine.io_write(BASE + uart::LCR, uart::LCR_DLAB);
    machine.io_write(BASE + uart::DLL, 12);
    machine.io_write(BASE + uart::DLM, 0);
    machine.io_write(BASE + uart::LCR, 0x1A);
    // Carrier has to be up before the program runs, as it decides whether the line is set up anew.
    line.modem.dcd = true;
    machine.keyboard().press('!', 0);

    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::HALTED) << o.why;
    EXPECT_EQ(sent_from(0), (std::vector<Timed>{{0, '!'}})) << "no modem command and no pause";
    EXPECT_EQ(screen_text(), STARTUP_SCREEN + "\nAlready connected at 9600 baud!\n");
    EXPECT_EQ(con_where_y(), 8);
    // The default settings ask for 2400 8N1, so these values show that they were not applied,
    // while the flow switches below still were.
    EXPECT_EQ(line.params, (platform::LineParams{9600, 7, Parity::EVEN, 1}));
    EXPECT_EQ(com_get_cts_flow(), 1);
    EXPECT_EQ(com_get_xon_flow(), 1);
    EXPECT_EQ(com_get_rts_flow(), 1);
    EXPECT_EQ(com_get_xoff_flow(), 1);
}

// A settings file that is empty, or that can be neither read nor created, leaves the
// record all zero, and port 0 does not exist.
class UnusableFileTest : public ProgramTest, public ::testing::WithParamInterface<bool> {};

// With true a directory stands where the file should be, and with false there is an empty file.
// Both leave port 0, which com_open refuses, but only after the screen has been drawn.
TEST_P(UnusableFileTest, EndsAtThePort) {
    const bool directory = GetParam();
    if (directory)
        ASSERT_EQ(::mkdir(path("MORVEX.CFG").c_str(), 0755), 0);
    else
        write_file("MORVEX.CFG", "");
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::EXITED);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(dos.stdout_text(), "Unable to open port: Invalid port number!\n");
    EXPECT_EQ(screen_text(), STARTUP_SCREEN);
    EXPECT_TRUE(line.sent.empty());
    // Checks that the program left what it found: a directory is still a directory, and the empty
    // file was not filled with defaults.
    struct stat st;
    ASSERT_EQ(::stat(path("MORVEX.CFG").c_str(), &st), 0);
    EXPECT_EQ(S_ISDIR(st.st_mode), directory);
    if (!directory) {
        EXPECT_EQ(st.st_size, 0) << "not rewritten";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableFileTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "directoryInItsPlace" : "emptyFile");
                         });

// With no heap the allocation fails before the port is opened. The unchanged vector and the low
// DTR show that the order was kept.
TEST_F(StartupTest, NoMemoryForThePortObject) {
    auto bios_handler = machine.vector(0x0B);
    dos.set_heap_limit(0);
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::EXITED);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(dos.stdout_text(), "Unable to open port: Not enough memory for the port!\n");
    EXPECT_EQ(port_object, nullptr);
    EXPECT_EQ(machine.vector(0x0B), bios_handler) << "no port opened";
    EXPECT_FALSE(line.dtr);
}

// Settings files as others may have left them, and what start-up makes of them.
struct FileCase {
    const char* name;
    std::string file;
    platform::LineParams params;
    std::string init_sent;
};

// Makes a failing test print the case's name and not its raw bytes. GoogleTest finds it by the
// argument's type, so it must stay in the namespace of FileCase.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class SettingsFileTest : public ProgramTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(SettingsFileTest, LineAndInitialisation) {
    const FileCase& c = GetParam();
    write_file("MORVEX.CFG", c.file);
    machine.keyboard().press('!', 0);
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::HALTED) << o.why;

    EXPECT_EQ(line.params, c.params);
    EXPECT_EQ(line.sent_text(), "ATZ\r" + c.init_sent + "!");
    ASSERT_FALSE(line.sent.empty());
    // The '!' goes out when start-up ends. For "ATX1" CR that is 200 + 1500 + 250 + 500 = 2450 ms;
    // with nothing to send it is 2200, since the last pause is made all the same.
    EXPECT_EQ(line.sent.back().at_us, (200 + 1500 + 50 * c.init_sent.size() + 500) * MS);
    EXPECT_EQ(read_file("MORVEX.CFG"), c.file) << "the file is only read";
    // Whatever the file held, every string ends inside its field.
    EXPECT_LT(strnlen(config.init_string, sizeof config.init_string), sizeof config.init_string);
    EXPECT_LT(strnlen(config.hangup_string, sizeof config.hangup_string), sizeof config.hangup_string);
    EXPECT_LT(strnlen(config.dial_prefix, sizeof config.dial_prefix), sizeof config.dial_prefix);
}

// Among these formats only 0 gives 7E1; 1, 2 and -1 all give 8N1. The short file stops after 8
// bytes and the fields it lacks count as zero. In the leftovers case the text ends at its first
// zero, so the Zs are not sent. A field without a terminator loses its last byte to one: 81 As
// give 80 sent.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileTest,
    ::testing::Values(
        FileCase{"format0", settings_file(2, 9600, 0, field("ATX1^M", 81)), {9600, 7, Parity::EVEN, 1}, "ATX1\r"},
        FileCase{"format1", settings_file(2, 1200, 1, field("ATX1^M", 81)), {1200, 8, Parity::NONE, 1}, "ATX1\r"},
        FileCase{"format2", settings_file(2, 9600, 2, field("ATX1^M", 81)), {9600, 8, Parity::NONE, 1}, "ATX1\r"},
        FileCase{"formatMinus1", settings_file(2, 9600, -1, field("", 81)), {9600, 8, Parity::NONE, 1}, ""},
        FileCase{"short", le16(2) + le32(9600) + le16(0), {9600, 7, Parity::EVEN, 1}, ""},
        FileCase{"leftovers", settings_file(2, 2400, 1, field(std::string("AT&F^M\0", 7) + std::string(60, 'Z'), 81)),
                 {2400, 8, Parity::NONE, 1}, "AT&F\r"},
        FileCase{"noTerminators",
                 settings_file(2, 2400, 1, std::string(81, 'A'), std::string(41, 'H'), std::string(41, 'P')),
                 {2400, 8, Parity::NONE, 1}, std::string(80, 'A')}),
    [](const ::testing::TestParamInfo<FileCase>& p) { return std::string(p.param.name); });

// Each field here has its terminator, so loading has nothing to repair, and encoding the record
// again must give the same bytes, leftovers included. What is sent still stops at the terminator.
TEST_F(StartupTest, SoundRecordLoadsByteForByte) {
    // Bytes after each terminator are what an older, longer string left behind.
    const std::string file = settings_file(2, 19200, 1, std::string("AT^M\0", 5) + std::string(76, 'z'),
                                           std::string("ATH^M\0", 6) + std::string(35, 'y'),
                                           std::string("ATDP", 4) + std::string(1, '\0') + std::string(36, 'x'));
    write_file("MORVEX.CFG", file);
    Outcome o = run_program();
    EXPECT_EQ(o.kind, Outcome::HALTED) << o.why;
    uint8_t record[CONFIG_FILE_SIZE];
    config_encode(config, record);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record), sizeof record), file);
    EXPECT_EQ(line.sent_text(), "ATZ\rAT\r");
}

// send_modem_string, byte by byte with the time of each from the start of the call.
TEST_F(StartupTest, ModemStringNotation) {
    struct Case {
        const char* text;
        // These times are in milliseconds, unlike those the line records, and are scaled before
        // the comparison.
        std::vector<Timed> sent;
        uint64_t takes_ms;
    };
    const std::vector<Case> cases = {
        {"ATZ^M", {{0, 'A'}, {50, 'T'}, {100, 'Z'}, {150, 13}}, 200},
        {"AT^", {{0, 'A'}, {50, 'T'}}, 150},
        {"^^", {{0, 30}}, 50},
        {"^?", {{0, 255}}, 50},
        {"^m", {{0, 45}}, 50},
        {"^[", {{0, 27}}, 50},
        {"^ ", {{0, 224}}, 50},
        {"^~", {{0, '~' - 64}}, 50},
        {"^M^J", {{0, 13}, {50, 10}}, 100},
        {"~", {}, 500},
        {"a~b", {{0, 'a'}, {550, 'b'}}, 600},
        {"~~~+++~~~ATH0^M",
         {{1500, '+'}, {1550, '+'}, {1600, '+'}, {3150, 'A'}, {3200, 'T'}, {3250, 'H'}, {3300, '0'}, {3350, 13}},
         3400},
        {"", {}, 0},
    };
    com_open(2, 4096);
    for (const Case& c : cases) {
        line.clear_sent();
        uint64_t start = now();
        send_modem_string(c.text);
        std::vector<Timed> got;
        for (const TestLine::Sent& s : line.sent) got.emplace_back(s.at_us - start, s.byte);
        std::vector<Timed> want;
        for (auto [ms, byte] : c.sent) want.emplace_back(ms * MS, byte);
        EXPECT_EQ(got, want) << '"' << c.text << '"';
        // The total covers the 50 ms after the last character too, which the send times alone
        // would not show.
        EXPECT_EQ(now() - start, c.takes_ms * MS) << '"' << c.text << '"';
    }
}

}  // namespace
