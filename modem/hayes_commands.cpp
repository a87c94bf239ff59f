#include "modem/hayes_commands.h"

#include <cstdio>

namespace platform::hayes {

namespace {

constexpr int OUT_OF_RANGE = 1000;  // numbers saturate here, beyond every register and switch

// A command line read one command at a time; blanks between commands mean nothing.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool at_end() {
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
        return pos_ >= text_.size();
    }
    char next() { return ascii_upper(text_[pos_++]); }
    std::string_view rest() {
        std::string_view r = text_.substr(pos_);
        pos_ = text_.size();
        return r;
    }
    // A command's decimal parameter; none reads as 0, as on a Hayes modem.
    int number() {
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
        int value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            value = value * 10 + (text_[pos_++] - '0');
            if (value > OUT_OF_RANGE) value = OUT_OF_RANGE;
        }
        return value;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// Information text: framed like a result in verbose form, ended by CR LF in numeric form.
void add_info(Outcome& out, const Settings& st, const std::string& text) {
    std::string end{static_cast<char>(st.s[S_CR]), static_cast<char>(st.s[S_LF])};
    out.info += (st.verbose ? end : std::string()) + text + end;
}

std::string three_digits(int value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", value);
    return buf;
}

std::string profile_text(const Settings& st) {
    std::string end{static_cast<char>(st.s[S_CR]), static_cast<char>(st.s[S_LF])};
    char head[64];
    std::snprintf(head, sizeof head, "E%d Q%d V%d X%d &C%d &D%d", st.echo, st.quiet, st.verbose, st.level,
                  st.dcd_mode, st.dtr_mode);
    std::string text = head;
    for (size_t i = 0; i < REGISTER_COUNT; ++i) {
        char reg[16];
        std::snprintf(reg, sizeof reg, "S%02zu:%03d", i, st.s[i]);
        text += (i % 10 == 0 ? end : std::string(" ")) + reg;
    }
    return text;
}

// The highest parameter a one-letter command takes, or -1 when there is no such command.
// L, M, B, N, P, T, W and Y concern a telephone line and are taken without effect.
int letter_max(char c) {
    switch (c) {
    case 'E': case 'V': case 'Q': case 'H': case 'B': case 'N': case 'Y': return 1;
    case 'X': return 4;
    case 'L': case 'M': return 3;
    case 'W': return 2;
    case 'I': return 9;
    case 'P': case 'T': return 0;
    default: return -1;
    }
}

int ampersand_max(char c) {
    switch (c) {
    case 'C': case 'S': case 'W': case 'Y': return 1;
    case 'D': return 3;
    case 'F': case 'V': return 0;
    case 'G': return 2;
    case 'K': return 6;
    default: return -1;
    }
}

Outcome error(Outcome out) {
    out.then = Outcome::Then::RESULT;
    out.result = Result::ERROR;
    return out;
}

}  // namespace

Outcome execute(std::string_view line, Settings& st) {
    Outcome out;
    Reader r(line);
    while (!r.at_end()) {
        char c = r.next();
        switch (c) {
        case 'A':
            out.then = Outcome::Then::ANSWER;
            return out;
        case 'D':
            out.then = Outcome::Then::DIAL;
            out.dial = std::string(r.rest());
            return out;
        case 'O':
            if (r.number() > 1) return error(std::move(out));
            out.then = Outcome::Then::ONLINE;
            return out;
        case 'Z':
            // Without stored profiles a reset is the factory profile; the rest of the line is lost.
            if (r.number() > 1) return error(std::move(out));
            st = Settings{};
            out.hang_up = true;
            return out;
        case 'S': {
            int n = r.number();
            if (n >= static_cast<int>(REGISTER_COUNT)) return error(std::move(out));
            st.selected = static_cast<uint8_t>(n);
            break;
        }
        case '=': {
            int v = r.number();
            if (v > 255) return error(std::move(out));
            st.s[st.selected] = static_cast<uint8_t>(v);
            break;
        }
        case '?':
            add_info(out, st, three_digits(st.s[st.selected]));
            break;
        case '&': {
            if (r.at_end()) return error(std::move(out));
            char a = r.next();
            int max = ampersand_max(a);
            int v = r.number();
            if (max < 0 || v > max) return error(std::move(out));
            if (a == 'C') st.dcd_mode = static_cast<uint8_t>(v);
            if (a == 'D') st.dtr_mode = static_cast<uint8_t>(v);
            if (a == 'F') st = Settings{};
            if (a == 'V') add_info(out, st, profile_text(st));
            break;
        }
        default: {
            int max = letter_max(c);
            int v = r.number();
            if (max < 0 || v > max) return error(std::move(out));
            if (c == 'E') st.echo = v;
            if (c == 'V') st.verbose = v;
            if (c == 'Q') st.quiet = v;
            if (c == 'X') st.level = static_cast<uint8_t>(v);
            if (c == 'H' && v == 0) out.hang_up = true;
            if (c == 'I' && v == 0) add_info(out, st, "Morvex virtual modem");
            break;
        }
        }
    }
    return out;
}

namespace {

struct Word {
    const char* text;
    int code;
};

Word word(Result r) {
    switch (r) {
    case Result::OK: return {"OK", 0};
    case Result::CONNECT: return {"CONNECT", 1};
    case Result::RING: return {"RING", 2};
    case Result::NO_CARRIER: return {"NO CARRIER", 3};
    case Result::ERROR: return {"ERROR", 4};
    case Result::BUSY: return {"BUSY", 7};
    case Result::NO_ANSWER: return {"NO ANSWER", 8};
    }
    return {"ERROR", 4};
}

// The numeric CONNECT codes of the common extended set; other speeds read as plain 1.
int connect_code(int32_t speed) {
    struct Code {
        int32_t speed;
        int code;
    };
    static constexpr Code CODES[] = {{1200, 5},   {2400, 10},  {4800, 11},  {9600, 12},  {7200, 13},
                                     {12000, 14}, {14400, 15}, {19200, 16}, {38400, 17}, {57600, 18},
                                     {115200, 19}};
    for (const Code& c : CODES)
        if (c.speed == speed) return c.code;
    return 1;
}

}  // namespace

std::string format_result(const Settings& st, Result result, int32_t connect_speed) {
    if (st.quiet) return "";
    // X0 knows only the first five results; BUSY is told apart from X3 on. (X2 adds
    // NO DIALTONE, which a network line never has.)
    if ((result == Result::BUSY && st.level < 3) || (result == Result::NO_ANSWER && st.level < 1))
        result = Result::NO_CARRIER;
    bool with_speed = result == Result::CONNECT && st.level >= 1 && connect_speed > 0;
    Word w = word(result);
    char cr = static_cast<char>(st.s[S_CR]), lf = static_cast<char>(st.s[S_LF]);
    if (!st.verbose) {
        int code = with_speed ? connect_code(connect_speed) : w.code;
        return std::to_string(code) + cr;
    }
    std::string text = w.text;
    if (with_speed) text += " " + std::to_string(connect_speed);
    return std::string{cr, lf} + text + cr + lf;
}

}  // namespace platform::hayes
