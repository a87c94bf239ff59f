/*
 * Turns the argument words into an Options, or gives up at the first mistake with one line of
 * reason. parse_options hands the words one by one to a Parser, which sorts them into options and
 * LINE. An option that needs a value may take the following word itself by advancing next, the
 * same index the loop in parse_options reads. Rules that involve two options wait for settle_line
 * after the last word, so the order of the words does not matter to them. A value option given
 * twice keeps its later value, while a second LINE is refused.
 */
#include "main/options.h"

#include <string_view>

#include "app/line_text.h"
#include "host/capture.h"
#include "main/decimal.h"

namespace platform {

namespace {

// A decimal speed within what -b takes; none for anything else.
std::optional<int32_t> parse_speed(std::string_view text) { return parse_decimal(text, MIN_SPEED, MAX_SPEED); }

// The state of one parse. args and error belong to the caller and must outlive the parser; options
// fills up word by word, and parse_options returns it only when the whole command line has passed.
struct Parser {
    std::span<const char* const> args;
    size_t next = 0;
    Options options;
    std::string& error;

    // Returns false so that a bool method can set the reason and stop in one statement, return
    // fail(...). It is the one place that writes error, so a successful parse leaves the caller's
    // string as it was.
    bool fail(const std::string& why) {
        error = why + " (morvex --help lists the options)";
        return false;
    }

    // The value of an option: after "=" in the same word, else the next word.
    std::optional<std::string_view> value_of(std::string_view name, std::optional<std::string_view> attached) {
        // An attached value counts even when it is empty: --log= yields an empty text and does not
        // reach for the next word. Whether empty is acceptable is left to the option's own check.
        if (attached) return attached;
        // next already points past the option's own word. The word is taken whatever it looks
        // like, so in "-b -V" the text -V becomes the speed and is refused there, and a -- taken
        // here does not end the options.
        if (next < args.size()) return std::string_view(args[next++]);
        fail("option " + std::string(name) + " needs a value");
        return std::nullopt;
    }

    // Handles one option, its dashes included in name. True means it was accepted and stored;
    // false means fail has set the reason and parsing must stop.
    bool option(std::string_view name, std::optional<std::string_view> attached) {
        auto flag = [&](bool& field) {
            // The test is for presence, not content, so --echo= is refused just like --echo=1.
            if (attached) return fail("option " + std::string(name) + " takes no value");
            field = true;
            return true;
        };
        // Help and version are only recorded here. Parsing goes on, so a mistake in a later word
        // still makes the whole command line fail.
        if (name == "-h" || name == "--help") return flag(options.help);
        if (name == "-V" || name == "--version") return flag(options.version);
        if (name == "--direct") return flag(options.direct);
        if (name == "--modem") return flag(options.modem);
        if (name == "--backspace-del") return flag(options.backspace_del);
        if (name == "--vt100-keys") return flag(options.vt100_keys);
        if (name == "--echo") return flag(options.echo);
        if (name == "--log-sent") return flag(options.log_style.sent);
        if (name == "--hex") return flag(options.hex);
        if (name == "--history-above") return flag(options.history_above);
        if (name == "--history") {
            std::optional<std::string_view> text = value_of(name, attached);
            if (!text) return false;
            std::optional<int32_t> lines = parse_decimal(*text, 0, MAX_HISTORY_LINES);
            // This tests for a missing number, not for zero: --history 0 is valid and keeps no
            // lines.
            if (!lines)
                return fail("--history '" + std::string(*text) + "': lines, 0 to " + std::to_string(MAX_HISTORY_LINES));
            options.history_lines = *lines;
            return true;
        }
        if (name == "--capture") {
            std::optional<std::string_view> text = value_of(name, attached);
            if (!text) return false;
            // An empty string from capture_name_problem means the name is accepted, and only then
            // is the path stored.
            if (std::string why = capture_name_problem(*text); !why.empty())
                return fail("--capture: " + why);  // the name itself may not be fit to show
            options.capture_path = std::string(*text);
            return true;
        }
        if (name == "--no-zmodem-autostart") return flag(options.no_zmodem_autostart);
        if (name == "--zmodem-escape-all") return flag(options.zmodem_escape_all);
        if (name == "-b" || name == "--baud") {
            std::optional<std::string_view> text = value_of(name, attached);
            if (!text) return false;
            std::optional<int32_t> speed = parse_speed(*text);
            if (!speed)
                return fail("speed '" + std::string(*text) + "': a number from " + std::to_string(MIN_SPEED) +
                            " to " + std::to_string(MAX_SPEED));
            // MIN_SPEED is above 0, so a stored speed is never 0 and 0 stays free to mean that -b
            // was not given. set_up_run relies on that.
            options.speed = *speed;
            return true;
        }
        if (name == "-l" || name == "--log") {
            std::optional<std::string_view> text = value_of(name, attached);
            if (!text) return false;
            // An empty path has to be refused here because settle_line and set_up_run both read an
            // empty log_path as no log wanted.
            if (text->empty()) return fail("option " + std::string(name) + " needs a file name");
            options.log_path = std::string(*text);
            return true;
        }
        // Two answers in one: no value means the name is not a text option and the chain goes on,
        // while a contained false means it was one and failed, with the reason already set.
        if (std::optional<bool> done = text_option(name, attached)) return *done;
        if (name == "--pulse") {
            std::optional<std::string_view> text = value_of(name, attached);
            if (!text) return false;
            std::string why;
            std::optional<std::vector<LinePulse>> pulses = parse_pulses(*text, why);
            if (!pulses) return fail("--pulse '" + std::string(*text) + "': " + why);
            // The list is replaced, not extended: "--pulse dtr:100 --pulse rts:50" plays only the
            // RTS step. Several steps belong in one value, separated by commas.
            options.pulses = std::move(*pulses);
            return true;
        }
        if (name == "--emulation") {
            std::optional<std::string_view> text = value_of(name, attached);
            if (!text) return false;
            if (*text != "ansi" && *text != "xterm")
                return fail("--emulation '" + std::string(*text) + "': ansi or xterm");
            // Only the two accepted words get this far, so one comparison decides. A later ansi
            // also undoes an earlier xterm.
            options.xterm = *text == "xterm";
            return true;
        }
        // pace_option tells --pace and --pace-timeout apart and treats what remains as
        // --pace-wait, so a name added to this test needs its own branch there.
        if (name == "--pace" || name == "--pace-wait" || name == "--pace-timeout") return pace_option(name, attached);
        // Unknown short letters end here too: in -hZ the h is accepted first, then the message
        // names -Z.
        return fail("unknown option " + std::string(name));
    }

    // The line's text conventions and the log's text style; none when name is not one of them.
    std::optional<bool> text_option(std::string_view name, std::optional<std::string_view> attached) {
        // Looks the value up in a table of words and stores the number beside it; the match is
        // exact, and field is left alone on failure. The message below lists cr, lf and crlf in
        // fixed text, so a table with other words would need another message.
        auto choose = [&](std::initializer_list<std::pair<std::string_view, uint8_t>> choices, uint8_t& field) {
            std::optional<std::string_view> text = value_of(name, attached);
            if (!text) return false;
            for (const auto& [word, value] : choices)
                if (*text == word) {
                    field = value;
                    return true;
                }
            return fail(std::string(name) + " '" + std::string(*text) + "': cr, lf or crlf");
        };
        // The screen's LF returns the carriage already: only CR alone needs a mapping.
        if (name == "--newline") return choose({{"crlf", 0}, {"lf", 0}, {"cr", 1}}, options.cr_feeds_line);
        if (name == "--enter") return choose({{"cr", ENTER_CR}, {"lf", ENTER_LF}, {"crlf", ENTER_CRLF}}, options.enter);
        if (name == "--log-timestamps") {
            // The value only after "=": a word after the option is LINE.
            if (!attached || *attached == "absolute")
                options.log_style.stamps = LogStamps::ABSOLUTE;
            else if (*attached == "delta")
                options.log_style.stamps = LogStamps::DELTA;
            else
                return fail("--log-timestamps '" + std::string(*attached) + "': absolute or delta");
            return true;
        }
        return std::nullopt;
    }

    // The value is fetched before the name is looked at, so the three pace options share the same
    // handling of a missing one.
    bool pace_option(std::string_view name, std::optional<std::string_view> attached) {
        std::optional<std::string_view> text = value_of(name, attached);
        if (!text) return false;
        std::string bound = std::to_string(MAX_PACE_MS);
        if (name == "--pace") {
            // Without a comma, substr(0, npos) is the whole text and its number serves for both
            // delays: "20" gives 20 and 20, while "20,500" gives 20 between characters and 500
            // after a line.
            size_t comma = text->find(',');
            std::optional<int32_t> char_ms = parse_decimal(text->substr(0, comma), 0, MAX_PACE_MS);
            std::optional<int32_t> line_ms =
                comma == std::string_view::npos ? char_ms : parse_decimal(text->substr(comma + 1), 0, MAX_PACE_MS);
            if (!char_ms || !line_ms)
                return fail("--pace '" + std::string(*text) + "': CHAR_MS or CHAR_MS,LINE_MS, each 0 to " + bound);
            // A separate flag is needed because 0 is a legal delay: --pace 0 must differ from no
            // --pace at all.
            options.pace = true;
            options.pace_char_ms = *char_ms;
            options.pace_line_ms = *line_ms;
            return true;
        }
        if (name == "--pace-timeout") {
            // The lower bound is 1 because a stored 0 means that Alt-S keeps its own timeout.
            std::optional<int32_t> ms = parse_decimal(*text, 1, MAX_PACE_TIMEOUT_MS);
            if (!ms)
                return fail("--pace-timeout '" + std::string(*text) + "': milliseconds, 1 to " +
                            std::to_string(MAX_PACE_TIMEOUT_MS));
            options.pace_timeout_ms = *ms;
            return true;
        }
        // The word echo selects the mode before a prompt is considered, so a prompt of exactly
        // that word cannot be asked for. Both outcomes reset the other's field, so with a repeated
        // --pace-wait nothing of the earlier one remains.
        if (*text == "echo") {
            options.pace_wait_echo = true;
            options.pace_wait_text.clear();
            return true;
        }
        bool printable = !text->empty() && text->size() <= MAX_PACE_TEXT;
        // Space to tilde pass. Bytes from 128 up fail whether char is signed or not: as negative
        // numbers they miss the lower bound, as positive ones the upper.
        for (char c : *text) printable = printable && c >= 32 && c < 127;
        if (!printable)
            return fail("--pace-wait '" + std::string(*text) + "': echo, or a prompt of 1 to " +
                        std::to_string(MAX_PACE_TEXT) + " printable characters");
        options.pace_wait_echo = false;
        options.pace_wait_text = std::string(*text);
        return true;
    }

    bool line(std::string_view text) {
        // options.line doubles as the mark that LINE was seen, so a second one is refused even
        // when it repeats the first.
        if (options.line) return fail("one LINE only: '" + options.line_text + "' and '" + std::string(text) + "'");
        std::string why;
        std::optional<WiringSpec> plan = parse_wiring(text, why);
        if (!plan) return fail("LINE '" + std::string(text) + "': " + why);
        options.line = plan;
        options.line_text = std::string(text);
        return true;
    }

    // A line typed on the command line is, far more often than not, a board's console or a
    // device of the desk: a modem on it is the exception, said with --modem. Settings files
    // and the variables keep their own wiring.
    bool settle_line() {
        if (options.modem && options.direct) return fail("--modem and --direct: one or the other");
        // The text style only shapes a log, so it is refused without a file to write. When both
        // style options were given, the message names --log-sent.
        if (options.log_style.text() && options.log_path.empty())
            return fail(std::string(options.log_style.sent ? "--log-sent" : "--log-timestamps") + " needs --log FILE");
        // Without LINE the parse succeeds unless --modem was given. --direct alone is fine, since
        // set_up_run applies it to the settings file's port.
        if (!options.line) return !options.modem || fail("--modem says what is on LINE, and no LINE is given");
        WiringSpec& line = *options.line;
        bool connectable = line.kind == WiringSpec::Kind::DEVICE || line.kind == WiringSpec::Kind::PTY ||
                           line.kind == WiringSpec::Kind::TCP;
        if (!connectable) return true;
        // At this point line.direct can only have come from parse_wiring, that is from LINE
        // itself. The check must stay ahead of the assignment below, which overwrites it.
        if (options.modem && line.direct) return fail("--modem and LINE '" + options.line_text + "': one or the other");
        line.direct = !options.modem;
        return true;
    }

    // An empty word and a single - are too short to be options and count as LINE, as does
    // everything after --, so "-- -x" makes -x the LINE.
    bool word(std::string_view arg, bool options_ended) {
        if (options_ended || arg.size() < 2 || arg[0] != '-') return line(arg);
        if (arg.starts_with("--")) {
            // Only the first = splits the word: --log=a=b logs to a=b. Without one the value is
            // absent rather than empty, which lets value_of take the next word.
            size_t eq = arg.find('=');
            if (eq == std::string_view::npos) return option(arg, std::nullopt);
            return option(arg.substr(0, eq), arg.substr(eq + 1));
        }
        // Short options: "-b115200" carries its value, "-hV" stands for "-h -V".
        for (size_t i = 1; i < arg.size(); ++i) {
            std::string name = {'-', arg[i]};
            // This list must match the short options for which option calls value_of. A letter
            // missing here would have its attached text read as more flags.
            bool takes_value = arg[i] == 'b' || arg[i] == 'l';
            // The rest of the word is the value: -hb9600 sets help, then the speed 9600. An = is
            // not special here, so -l=x logs to a file named =x. When the letter comes last, as in
            // "-hb 9600", the call below lets value_of take the next word.
            if (takes_value && i + 1 < arg.size()) return option(name, arg.substr(i + 1));
            if (!option(name, std::nullopt)) return false;
        }
        return true;
    }
};

}  // namespace

std::optional<Options> parse_options(std::span<const char* const> args, std::string& error) {
    Parser parser{args, 0, {}, error};
    bool options_ended = false;
    while (parser.next < args.size()) {
        // next moves on before the word is handled, so that value_of finds the word after the
        // option and the loop later skips whatever it took.
        std::string_view arg = args[parser.next++];
        // Only the first -- is dropped; a second one is handed on as LINE.
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        if (!parser.word(arg, options_ended)) return std::nullopt;
    }
    if (!parser.settle_line()) return std::nullopt;
    return parser.options;
}

std::string version_text() { return "Morvex v1.0\n"; }

// The limits and defaults in this text are typed out, not built from the constants. A change to
// MAX_SPEED, MAX_PACE_MS, MAX_PULSE_MS or the default of history_lines has to be repeated here.
std::string usage_text() {
    return "Usage: morvex [OPTIONS] [LINE]\n"
           "A full-screen serial terminal with XMODEM, YMODEM and ZMODEM file transfers.\n"
           "\n"
           "LINE is what the port of the settings file (COM2 for a new one) is wired to:\n"
           "  /dev/ttyUSB0     a serial device (any absolute path)\n"
           "  pty:PATH         a new pseudo-terminal, its slave linked at PATH\n"
           "  tcp:HOST:PORT    a raw TCP connection\n"
           "  modem            the built-in virtual modem (the default for COM2)\n"
           "  direct:LINE      LINE is a direct connection, as with --direct\n"
           "A device, pty: or tcp: LINE is a direct connection (a console, no modem) unless\n"
           "--modem is given. Without LINE the ports are wired by MORVEX_COM1 to MORVEX_COM4\n"
           "(see morvex(1)).\n"
           "\n"
           "Options:\n"
           "  -b, --baud SPEED   the line's speed for this run (50 to 4000000, any rate the\n"
           "                     device takes: 921600, 1500000, 3000000, 250000, ...); the\n"
           "                     settings file keeps its own unless saved from the menu\n"
           "      --modem        a modem is on LINE: start-up resets and initialises it,\n"
           "                     Alt-X offers to hang up while it has a carrier\n"
           "      --direct       the line is a console, not a modem: start-up sends nothing\n"
           "                     and sets the speed and format, Alt-X leaves at once (for a\n"
           "                     LINE the default; without one, the settings file's port)\n"
           "      --backspace-del  Backspace sends DEL (127) instead of BS (8)\n"
           "      --vt100-keys   arrows, Home, End, Insert, Delete and F2-F10 send their\n"
           "                     VT100/ANSI sequences\n"
           "  -l, --log FILE     append every byte received from the line to FILE\n"
           "      --log-timestamps[=delta]  the log as text, each line starting with its\n"
           "                     time (wall clock with ms; delta: seconds since the last)\n"
           "      --log-sent     the log as text with what is sent too, lines marked RX, TX\n"
           "      --newline lf|cr|crlf  how the far end ends its lines; cr: each CR received\n"
           "                     also feeds a line (lf and crlf, the default, show as is)\n"
           "      --enter cr|lf|crlf  what Enter sends (default cr)\n"
           "      --echo         show the keys sent to the line (Alt-E turns it on and off)\n"
           "      --pulse STEPS  once the port is set, pulse DTR or RTS low in order, each\n"
           "                     step dtr:MS or rts:MS (1 to 10000), e.g. dtr:100,rts:50\n"
           "      --hex          start in the hex view of the line (Alt-V switches)\n"
           "      --history LINES  keep LINES lines that scroll off the screen\n"
           "                     (default 10000, 0 none); Alt-K shows them\n"
           "      --history-above  a window taller than 25 rows shows the newest history\n"
           "                     lines above the screen\n"
           "      --capture FILE  at exit, save the history and the last screen to FILE\n"
           "                     (new): .ans ANSI with CP437, .html HTML, else UTF-8 text\n"
           "      --no-zmodem-autostart  show a far end's ZMODEM start as text: no transfer\n"
           "                     starts by itself (sz or rz started on the far side)\n"
           "      --zmodem-escape-all  ZMODEM escapes every control byte, both ways\n"
           "      --emulation ansi|xterm  the screen: ansi (the default) is the PC's 80x25\n"
           "                     with its CP437 glyphs, for BBSes and their ANSI art; xterm\n"
           "                     is the window's size with UTF-8 and 256 colours, for Linux\n"
           "                     hosts (a board's shell, vi, top). Alt-M switches to xterm,\n"
           "                     Ctrl-A m back; in xterm the commands are Ctrl-A and a key\n"
           "      --pace CHAR_MS[,LINE_MS]  typed and pasted keys, and Alt-S, go to the line\n"
           "                     CHAR_MS apart, LINE_MS after Enter (0 to 10000)\n"
           "      --pace-wait echo|TEXT  Alt-S waits after each line for its echo or TEXT\n"
           "      --pace-timeout MS  the longest such wait; Alt-S stops (default 5000)\n"
           "  -h, --help         this text\n"
           "  -V, --version      the version\n"
           "\n"
           "Keys: F1 help, Alt-C configure, Alt-D dial, Alt-H hang up, PgUp upload,\n"
           "PgDn download, Alt-X exit, Esc aborts a dial or a transfer; every other key goes\n"
           "to the line. Added keys, each said on the bottom row: Alt-B BREAK (250 ms),\n"
           "Alt-T / Alt-R DTR / RTS low or high, Alt-P / Alt-O pulse DTR / RTS (100 ms),\n"
           "Alt-E local echo, Alt-V hex view, Alt-K history (in it: arrows, PgUp/PgDn,\n"
           "Home/End; / and ? search, n/N again; s saves the screen or the whole history;\n"
           "Esc back), Alt-S send a text file at a pace, Alt-M the xterm emulation. In\n"
           "it the keys go to the host as an xterm sends them, and the commands are Ctrl-A\n"
           "then: ? help, u upload, g download, w type the window's stty line, m back to\n"
           "ANSI, Ctrl-A itself, or the letter of an Alt key above.\n"
           "\n"
           "Settings: MORVEX.CFG in the current directory, created at the first start and\n"
           "written when you save from the Alt-C menu.\n"
           "The window must be at least 80x24.\n";
}

}  // namespace platform
