// The command line: every option in its long, short and attached forms, LINE in each wiring
// form, and each mistake as one line of reason; the settings file's port that LINE goes to.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/line_text.h"
#include "main/options.h"
#include "main/run_setup.h"
#include "tests/support/scratch_dir.h"

using platform::Options;
using platform::WiringSpec;
using Kind = WiringSpec::Kind;

namespace {

// Runs the real command-line parser for the tables below. The words go in as the tables give them,
// without a program name in front, so the first word is already an option or a LINE. An empty
// result means the parse was refused, and error then holds the reason that the mistake tests
// search; a result with a value is compared field by field.
std::optional<Options> parse(const std::vector<const char*>& args, std::string& error) {
    return platform::parse_options(args, error);
}

// A row holds the words of one command line and an edit to a default Options, so it names just the
// fields its words change. The loop makes the expected value by running that edit on a fresh
// Options, and a field that the edit leaves alone is thereby expected to keep its default.
struct Case {
    std::vector<const char*> args;
    std::function<void(Options&)> expect;  // what the parse gives, from the defaults
};

// A device, pty: or tcp: LINE is a direct connection unless --modem says otherwise.
TEST(CommandLine, EachOptionAndLine) {
    // The fifth value marks a direct connection. A bare device path gives it, and the same path
    // after --modem leaves it out, which is why one path needs two expected specs. The rows'
    // lambdas capture both by reference, so these must stay in scope for as long as the table is
    // used.
    const WiringSpec usb{Kind::DEVICE, "/dev/ttyUSB0", "", "", true};
    const WiringSpec usb_modem{Kind::DEVICE, "/dev/ttyUSB0", "", ""};
    // Some rows pin more than a value. --pace 2 sets both delays to 2, while --pace=0,250 sets
    // them apart. --pace-wait==> splits at the first equals sign, so the text waited for keeps its
    // own. When an option is repeated the later one wins: echo followed by "# " leaves
    // pace_wait_echo off, and xterm followed by ansi is back at the defaults. Speeds need not be
    // standard ones; 1000003 is taken as it stands, and 50 and 4000000 are the two ends of the
    // range.
    const Case cases[] = {
        {{}, [](Options&) {}},
        {{"-h"}, [](Options& o) { o.help = true; }},
        {{"--help"}, [](Options& o) { o.help = true; }},
        {{"-V"}, [](Options& o) { o.version = true; }},
        {{"--version"}, [](Options& o) { o.version = true; }},
        {{"-hV"}, [](Options& o) { o.help = o.version = true; }},
        {{"-b", "115200"}, [](Options& o) { o.speed = 115200; }},
        {{"-b9600"}, [](Options& o) { o.speed = 9600; }},
        {{"--baud", "50"}, [](Options& o) { o.speed = 50; }},
        {{"--baud=57600"}, [](Options& o) { o.speed = 57600; }},
        {{"-b", "921600"}, [](Options& o) { o.speed = 921600; }},
        {{"-b3000000"}, [](Options& o) { o.speed = 3000000; }},
        {{"--baud", "4000000"}, [](Options& o) { o.speed = 4000000; }},
        {{"--baud=250000"}, [](Options& o) { o.speed = 250000; }},
        {{"-b", "31250"}, [](Options& o) { o.speed = 31250; }},
        {{"-b", "1000003"}, [](Options& o) { o.speed = 1000003; }},
        {{"--direct"}, [](Options& o) { o.direct = true; }},
        {{"--modem", "/dev/ttyUSB0"},
         [&](Options& o) { o.modem = true, o.line = usb_modem, o.line_text = "/dev/ttyUSB0"; }},
        {{"--modem", "modem"},
         [](Options& o) { o.modem = true, o.line = WiringSpec{Kind::MODEM, "", "", ""}, o.line_text = "modem"; }},
        {{"--backspace-del"}, [](Options& o) { o.backspace_del = true; }},
        {{"--vt100-keys"}, [](Options& o) { o.vt100_keys = true; }},
        {{"-l", "s.log"}, [](Options& o) { o.log_path = "s.log"; }},
        {{"-ls.log"}, [](Options& o) { o.log_path = "s.log"; }},
        {{"--log", "s.log"}, [](Options& o) { o.log_path = "s.log"; }},
        {{"--log=s.log"}, [](Options& o) { o.log_path = "s.log"; }},
        {{"--hex"}, [](Options& o) { o.hex = true; }},
        {{"--history", "0"}, [](Options& o) { o.history_lines = 0; }},
        {{"--history=1000000", "--history-above"}, [](Options& o) { o.history_lines = 1'000'000, o.history_above = true; }},
        {{"--capture", "art.ans"}, [](Options& o) { o.capture_path = "art.ans"; }},
        {{"--capture=dir/s.html"}, [](Options& o) { o.capture_path = "dir/s.html"; }},
        {{"--no-zmodem-autostart"}, [](Options& o) { o.no_zmodem_autostart = true; }},
        {{"--zmodem-escape-all"}, [](Options& o) { o.zmodem_escape_all = true; }},
        {{"--emulation", "xterm"}, [](Options& o) { o.xterm = true; }},
        {{"--emulation=xterm", "--emulation=ansi"}, [](Options&) {}},
        {{"--pace", "2"}, [](Options& o) { o.pace = true, o.pace_char_ms = o.pace_line_ms = 2; }},
        {{"--pace=0,250"}, [](Options& o) { o.pace = true, o.pace_char_ms = 0, o.pace_line_ms = 250; }},
        {{"--pace-wait", "echo"}, [](Options& o) { o.pace_wait_echo = true; }},
        {{"--pace-wait==> "}, [](Options& o) { o.pace_wait_text = "=> "; }},
        {{"--pace-wait", "echo", "--pace-wait", "# "}, [](Options& o) { o.pace_wait_text = "# "; }},
        {{"--pace-timeout", "600000"}, [](Options& o) { o.pace_timeout_ms = 600000; }},
        {{"/dev/ttyUSB0"}, [&](Options& o) { o.line = usb, o.line_text = "/dev/ttyUSB0"; }},
        {{"-b", "115200", "/dev/ttyUSB0"},
         [&](Options& o) { o.speed = 115200, o.line = usb, o.line_text = "/dev/ttyUSB0"; }},
        {{"/dev/ttyUSB0", "--direct"}, [&](Options& o) { o.direct = true, o.line = usb, o.line_text = "/dev/ttyUSB0"; }},
        {{"pty:/tmp/p"},
         [](Options& o) { o.line = WiringSpec{Kind::PTY, "/tmp/p", "", "", true}, o.line_text = "pty:/tmp/p"; }},
        {{"tcp:board:2000"},
         [](Options& o) { o.line = WiringSpec{Kind::TCP, "", "board", "2000", true}, o.line_text = "tcp:board:2000"; }},
        {{"--modem", "tcp:board:2000"},
         [](Options& o) {
             // The spec stops at the port number, without the closing true of the plain tcp: row
             // above: --modem changes the wiring itself as well as setting its own flag. The host
             // and port are split out of LINE, and line_text still holds LINE as typed.
             o.modem = true, o.line = WiringSpec{Kind::TCP, "", "board", "2000"}, o.line_text = "tcp:board:2000";
         }},
        {{"modem"}, [](Options& o) { o.line = WiringSpec{Kind::MODEM, "", "", ""}, o.line_text = "modem"; }},
        {{"direct:/dev/ttyUSB0"},
         [](Options& o) {
             // The prefix goes into the spec as its last value and is cut from the path, but
             // line_text keeps it. The edit leaves o.direct alone, because that flag records the
             // --direct option and not this form of LINE.
             o.line = WiringSpec{Kind::DEVICE, "/dev/ttyUSB0", "", "", true}, o.line_text = "direct:/dev/ttyUSB0";
         }},
        {{"--", "/dev/-odd"},
         [](Options& o) { o.line = WiringSpec{Kind::DEVICE, "/dev/-odd", "", "", true}, o.line_text = "/dev/-odd"; }},
    };
    for (const Case& c : cases) {
        // The rows have no names, so the words themselves, joined by spaces, tell which one
        // failed.
        std::string label;
        for (const char* a : c.args) label += std::string(a) + " ";
        std::string error;
        std::optional<Options> got = parse(c.args, error);
        // This has to be an ASSERT, since got is dereferenced below. A refused row ends the whole
        // test here, and the rows after it are not tried; the reason from the parser is printed
        // behind the label.
        ASSERT_TRUE(got) << label << error;
        // Starting from a fresh Options for each row keeps one row's edits out of the next.
        Options want;
        c.expect(want);
        // Each field is compared in every row, so an option that disturbs a neighbour's field is
        // caught as well. A new option needs its own line here, or a row that sets it would pass
        // whatever the parser did. The line's text conventions and the log style are compared in a
        // later test.
        EXPECT_EQ(got->help, want.help) << label;
        EXPECT_EQ(got->version, want.version) << label;
        EXPECT_EQ(got->line, want.line) << label;
        EXPECT_EQ(got->line_text, want.line_text) << label;
        EXPECT_EQ(got->speed, want.speed) << label;
        EXPECT_EQ(got->direct, want.direct) << label;
        EXPECT_EQ(got->modem, want.modem) << label;
        EXPECT_EQ(got->backspace_del, want.backspace_del) << label;
        EXPECT_EQ(got->vt100_keys, want.vt100_keys) << label;
        EXPECT_EQ(got->log_path, want.log_path) << label;
        EXPECT_EQ(got->hex, want.hex) << label;
        EXPECT_EQ(got->xterm, want.xterm) << label;
        EXPECT_EQ(got->no_zmodem_autostart, want.no_zmodem_autostart) << label;
        EXPECT_EQ(got->zmodem_escape_all, want.zmodem_escape_all) << label;
        EXPECT_EQ(got->pace, want.pace) << label;
        EXPECT_EQ(got->pace_char_ms, want.pace_char_ms) << label;
        EXPECT_EQ(got->pace_line_ms, want.pace_line_ms) << label;
        EXPECT_EQ(got->pace_wait_echo, want.pace_wait_echo) << label;
        EXPECT_EQ(got->pace_wait_text, want.pace_wait_text) << label;
        EXPECT_EQ(got->pace_timeout_ms, want.pace_timeout_ms) << label;
        EXPECT_EQ(got->history_lines, want.history_lines) << label;
        EXPECT_EQ(got->history_above, want.history_above) << label;
        EXPECT_EQ(got->capture_path, want.capture_path) << label;
    }
}

// Each row must be refused with a reason that contains the given text and has no line break in it.
// The text may be just the start of the message: the row for 49 spells out the whole range, and
// the other speeds check that the rejected value is quoted back.
TEST(CommandLine, EachMistakeIsOneLine) {
    struct Mistake {
        std::vector<const char*> args;
        const char* says;
    };
    // One character over the longest prompt allowed, 63. It is a named string because the table
    // keeps only a pointer into it, so it must outlive the table and stay unchanged.
    const std::string long_prompt(64, 'x');
    // Numbers are tried just outside their limits: 49 and 4000001 for the speed, 10001 for a pace,
    // 0 and 600001 for the time-out. A word with a leading dash is still taken as the value when
    // an option needs one, so -b -9600 complains of the speed and not of an unknown option. An
    // attached but empty value, as in --baud=, is a bad value and gets a different message from
    // --baud with nothing after it.
    const Mistake mistakes[] = {
        {{"-x"}, "unknown option -x"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"-b"}, "option -b needs a value"},
        {{"--baud"}, "option --baud needs a value"},
        {{"-b", "fast"}, "speed 'fast'"},
        {{"-b", "49"}, "speed '49': a number from 50 to 4000000"},
        {{"-b", "0"}, "speed '0'"},
        {{"-b", "4000001"}, "speed '4000001'"},
        {{"-b", "99999999"}, "speed '99999999'"},
        {{"-b", "921600x"}, "speed '921600x'"},
        {{"-b", "1.5M"}, "speed '1.5M'"},
        {{"-b", " 9600"}, "speed ' 9600'"},
        {{"-b", "-9600"}, "speed '-9600'"},
        {{"--baud="}, "speed ''"},
        {{"--direct=yes"}, "option --direct takes no value"},
        {{"--log"}, "option --log needs a value"},
        {{"--log="}, "option --log needs a file name"},
        {{"ttyUSB0"}, "LINE 'ttyUSB0': unknown wiring"},
        {{"tcp:host"}, "LINE 'tcp:host': tcp: needs HOST:PORT"},
        {{"direct:modem"}, "LINE 'direct:modem'"},
        {{"--modem=yes", "/dev/ttyUSB0"}, "option --modem takes no value"},
        {{"--modem"}, "--modem says what is on LINE, and no LINE is given"},
        {{"--modem", "--direct", "/dev/ttyUSB0"}, "--modem and --direct: one or the other"},
        {{"--modem", "direct:/dev/ttyUSB0"}, "--modem and LINE 'direct:/dev/ttyUSB0': one or the other"},
        {{"/dev/ttyUSB0", "/dev/ttyUSB1"}, "one LINE only"},
        {{"--hex=on"}, "option --hex takes no value"},
        {{"--history", "-1"}, "--history '-1': lines, 0 to 1000000"},
        {{"--history=1000001"}, "--history '1000001'"},
        {{"--history"}, "option --history needs a value"},
        {{"--history-above=yes"}, "option --history-above takes no value"},
        {{"--capture="}, "--capture: no file name"},
        {{"--capture", "logs/.hidden.txt"}, "--capture: a hidden file's name"},
        {{"--capture", "a\x1b.txt"}, "--capture: a control character in the name"},
        {{"--capture", "dir/"}, "--capture: a directory, not a file"},
        {{"--emulation", "vt100"}, "--emulation 'vt100': ansi or xterm"},
        {{"--emulation"}, "option --emulation needs a value"},
        {{"--pace"}, "option --pace needs a value"},
        {{"--pace", "fast"}, "--pace 'fast': CHAR_MS or CHAR_MS,LINE_MS, each 0 to 10000"},
        {{"--pace", "10001"}, "--pace '10001'"},
        {{"--pace", "1,"}, "--pace '1,'"},
        {{"--pace", ",5"}, "--pace ',5'"},
        {{"--pace", "1,2,3"}, "--pace '1,2,3'"},
        {{"--pace-wait="}, "--pace-wait '': echo, or a prompt of 1 to 63 printable characters"},
        {{"--pace-wait", "a\tb"}, "--pace-wait 'a\tb'"},
        {{"--pace-wait", long_prompt.c_str()}, "--pace-wait 'xxxx"},
        {{"--pace-timeout", "0"}, "--pace-timeout '0': milliseconds, 1 to 600000"},
        {{"--pace-timeout", "600001"}, "--pace-timeout '600001'"},
    };
    for (const Mistake& m : mistakes) {
        std::string error;
        // EXPECT is enough here, as the result is not used afterwards, and the remaining rows
        // still run after a failure.
        EXPECT_FALSE(parse(m.args, error)) << m.says;
        EXPECT_NE(error.find(m.says), std::string::npos) << error;
        // A reason must fit on one line even when it quotes what the user typed.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(CommandLine, HelpNamesEveryOptionTheLineFormsAndTheKeys) {
    std::string help = platform::usage_text();
    // The texts are searched for as plain substrings. The comma in "-b," matters: without it, the
    // "-b" inside --backspace-del would satisfy the search.
    for (const char* text : {"Usage: morvex [OPTIONS] [LINE]", "--baud", "-b,", "--direct", "--modem",
                             "--backspace-del", "--vt100-keys", "--log", "--help", "--version", "/dev/ttyUSB0", "pty:PATH",
                             "tcp:HOST:PORT", "modem", "direct:LINE", "MORVEX_COM1", "MORVEX.CFG", "Alt-X",
                             "F1", "PgUp", "80x24", "--log-timestamps", "--log-sent", "--newline", "--enter",
                             "--echo", "--pulse", "Alt-B", "Alt-T", "Alt-R", "Alt-P", "Alt-O", "Alt-E", "4000000",
                             "--hex", "--pace", "--pace-wait", "--pace-timeout", "Alt-V", "Alt-S", "--emulation", "Alt-M", "Ctrl-A", "--history",
                             "--history-above", "--capture", "Alt-K"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
    // Compared whole, unlike the help, so the closing line break is part of what is checked.
    EXPECT_EQ(platform::version_text(), "Morvex v1.0\n");
}

// LINE goes to the port the settings file names, read as the program reads it.
TEST(CommandLine, TheSettingsFilesPortTakesTheLine) {
    testing_support::ScratchDir scratch("options");
    const std::string& dir = scratch.path();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before settings_port reads it. Opening it this way also truncates, so each call
    // replaces the earlier contents, and binary mode keeps the bytes as given.
    auto write = [&](const std::string& bytes) { std::ofstream(dir + "/MORVEX.CFG", std::ios::binary) << bytes; };
    // Must come before the first write, while the directory still has no settings file.
    EXPECT_EQ(platform::settings_port(dir), 2) << "no file yet: a new one names COM2";
    // The length 2 is passed because the literal holds a zero byte, at which a plain C string
    // would end. The file is then 173 bytes long and starts with 4 and 0, which is read as port 4,
    // low byte first.
    write(std::string("\x04\x00", 2) + std::string(171, '\0'));
    EXPECT_EQ(platform::settings_port(dir), 4);
    write(std::string("\x01", 1));
    EXPECT_EQ(platform::settings_port(dir), 1) << "a short file fills the record from its start";
    write("");
    EXPECT_EQ(platform::settings_port(dir), 0) << "an empty file names no port";
}

// The line's text conventions and the log's text style, and their mistakes.
TEST(CommandLine, TheLineTextOptions) {
    using platform::LogStamps;
    // Unlike the table of the first test, each row here states all five results outright, so the
    // defaults are spelled out in every row that does not change them.
    struct TextCase {
        std::vector<const char*> args;
        uint8_t cr_feeds_line, enter;
        bool echo;
        LogStamps stamps;
        bool sent;
    };
    // Of the three --newline values just cr sets cr_feeds_line; lf and crlf both leave it 0.
    // --log-timestamps without a value means absolute. It may stand before or after the log file's
    // option, so whether a log was named can be judged only once all the words are read.
    const TextCase cases[] = {
        {{}, 0, ENTER_CR, false, LogStamps::NONE, false},
        {{"--newline", "cr"}, 1, ENTER_CR, false, LogStamps::NONE, false},
        {{"--newline=lf"}, 0, ENTER_CR, false, LogStamps::NONE, false},
        {{"--newline", "crlf"}, 0, ENTER_CR, false, LogStamps::NONE, false},
        {{"--enter", "lf"}, 0, ENTER_LF, false, LogStamps::NONE, false},
        {{"--enter=crlf"}, 0, ENTER_CRLF, false, LogStamps::NONE, false},
        {{"--enter", "cr"}, 0, ENTER_CR, false, LogStamps::NONE, false},
        {{"--echo"}, 0, ENTER_CR, true, LogStamps::NONE, false},
        {{"-l", "s.log", "--log-timestamps"}, 0, ENTER_CR, false, LogStamps::ABSOLUTE, false},
        {{"--log-timestamps=absolute", "--log=s.log"}, 0, ENTER_CR, false, LogStamps::ABSOLUTE, false},
        {{"--log-timestamps=delta", "-ls.log"}, 0, ENTER_CR, false, LogStamps::DELTA, false},
        {{"--log-sent", "--log", "s.log"}, 0, ENTER_CR, false, LogStamps::NONE, true},
        {{"--newline", "cr", "--enter", "crlf", "--echo", "--log", "s.log", "--log-sent", "--log-timestamps=delta",
          "/dev/ttyUSB0"},
         1, ENTER_CRLF, true, LogStamps::DELTA, true},
    };
    for (const TextCase& c : cases) {
        std::string label;
        for (const char* a : c.args) label += std::string(a) + " ";
        std::string error;
        std::optional<Options> got = parse(c.args, error);
        // Stops the test on a refused row, because the lines below dereference got.
        ASSERT_TRUE(got) << label << error;
        EXPECT_EQ(got->cr_feeds_line, c.cr_feeds_line) << label;
        EXPECT_EQ(got->enter, c.enter) << label;
        EXPECT_EQ(got->echo, c.echo) << label;
        EXPECT_EQ(got->log_style.stamps, c.stamps) << label;
        EXPECT_EQ(got->log_style.sent, c.sent) << label;
    }
    struct Mistake {
        std::vector<const char*> args;
        const char* says;
    };
    // The rows with a bad value for a log option also name a log file, so that the missing file
    // cannot be the reason given. The last two rows leave it out to get exactly that reason.
    // Values are matched by case: CR is refused where cr is taken.
    const Mistake mistakes[] = {
        {{"--newline"}, "option --newline needs a value"},
        {{"--newline", "lfcr"}, "--newline 'lfcr': cr, lf or crlf"},
        {{"--enter=CR"}, "--enter 'CR': cr, lf or crlf"},
        {{"--echo=on"}, "option --echo takes no value"},
        {{"--log-sent=yes", "-l", "s.log"}, "option --log-sent takes no value"},
        {{"--log-timestamps=ms", "-l", "s.log"}, "--log-timestamps 'ms': absolute or delta"},
        {{"--log-timestamps"}, "--log-timestamps needs --log FILE"},
        {{"--log-sent"}, "--log-sent needs --log FILE"},
    };
    for (const Mistake& m : mistakes) {
        std::string error;
        EXPECT_FALSE(parse(m.args, error)) << m.says;
        // As in the earlier mistake table, the text need only occur somewhere in the reason, and
        // the full reason is printed if it does not.
        EXPECT_NE(error.find(m.says), std::string::npos) << error;
    }
}

}  // namespace
