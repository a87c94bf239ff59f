/*
 * Turns rows of screen cells into the bytes of a text, ANSI or HTML file, and writes such bytes to
 * a newly made file. The form comes from the file name's extension, and capture hands the rows to
 * the writer for that form. The writers share the cutting of trailing blanks but differ in what
 * counts as blank: plain text drops them all, the other two keep those that show something.
 * Building the string and writing it are separate steps, so a caller can learn that a file exists
 * and call again to replace it.
 */
#include "host/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "host/cp437.h"

namespace platform {

namespace {

// Only the name's letters are lowered, so suffix must be given in lower case: ".ans" matches
// "SHOT.ANS", but ".ANS" would match nothing.
bool ends_with(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; });
}

// A blank that shows nothing but the background the file starts on.
bool bare_blank(const HistoryCell& cell) {
    bool plain_bg = cell.bg.kind() == Colour::Kind::DEFAULT ||
                    (cell.bg.kind() == Colour::Kind::INDEXED && cell.bg.index() == 0);
    // Reverse paints a blank in the foreground colour and underline draws a line through it, so
    // either one keeps the blank in the row.
    return cell.ch == U' ' && plain_bg && !(cell.flags & (cell_flag::REVERSE | cell_flag::UNDERLINE));
}

// The cells a row shows: those before its trailing blanks.
size_t shown_cells(const CellRow& row, bool (*blank)(const HistoryCell&)) {
    size_t n = row.size();
    while (n > 0 && blank(row[n - 1])) --n;
    return n;
}

bool any_blank(const HistoryCell& cell) { return cell.ch == U' '; }

// Appends parameters that start with a semicolon, to follow the 0 that sgr has written. base is 30
// for the foreground and 40 for the background; a default colour adds nothing, as the 0 has
// already set it.
void sgr_colour(Colour colour, int base, std::string& out) {
    char text[24] = "";
    switch (colour.kind()) {
    case Colour::Kind::DEFAULT: return;
    // Colour 12 becomes ";1;34" as a foreground (30 + 12 - 8) and ";104" as a background (100 + 12
    // - 8); colour 200 as a foreground becomes ";38;5;200".
    case Colour::Kind::INDEXED:
        if (colour.index() < 8)
            std::snprintf(text, sizeof text, ";%d", base + colour.index());
        else if (colour.index() < 16)
            // The PC's bright colours: intensity for the foreground, the aixterm codes behind.
            std::snprintf(text, sizeof text, base == 30 ? ";1;%d" : ";%d", (base == 30 ? 30 : 100) + colour.index() - 8);
        else
            std::snprintf(text, sizeof text, ";%d;5;%d", base + 8, colour.index());
        break;
    case Colour::Kind::RGB: {
        uint32_t v = colour.rgb_value();
        std::snprintf(text, sizeof text, ";%d;2;%u;%u;%u", base + 8, v >> 16, v >> 8 & 0xFF, v & 0xFF);
        break;
    }
    }
    out += text;
}

void sgr(const HistoryCell& style, std::string& out) {
    // The leading 0 clears the style before, so the sequence states the whole style and nothing
    // has to be switched off by name.
    out += "\x1b[0";
    if (style.flags & cell_flag::BOLD) out += ";1";
    if (style.flags & cell_flag::UNDERLINE) out += ";4";
    if (style.flags & cell_flag::BLINK) out += ";5";
    if (style.flags & cell_flag::REVERSE) out += ";7";
    sgr_colour(style.fg, 30, out);
    sgr_colour(style.bg, 40, out);
    out += 'm';
}

// The PC's byte for a character; the codes the screen would act on (a line end, Esc, the
// end of file's Ctrl-Z) as their ASCII stand-ins, so that the file draws what was shown.
char cp437_byte(char32_t ch) {
    std::optional<uint8_t> code = cp437_code(ch);
    if (!code) return '?';
    switch (*code) {
    case 0: case 7: case 8: case 9: case 10: case 12: case 13: case 26: case 27: return cp437_ascii(*code);
    default: return static_cast<char>(*code);
    }
}

void html_colour(const char* property, uint32_t rgb, std::string& out) {
    char text[40];
    std::snprintf(text, sizeof text, "%s:#%06x;", property, rgb);
    out += text;
}

void html_text(char32_t ch, std::string& out) {
    switch (ch) {
    case U'&': out += "&amp;"; break;
    case U'<': out += "&lt;"; break;
    case U'>': out += "&gt;"; break;
    // Control characters become '?'. Quotes need no escape, since this text stands between tags
    // and not inside an attribute.
    default: append_utf8(ch < 32 || ch == 127 ? U'?' : ch, out);
    }
}

}  // namespace

CaptureForm capture_form(std::string_view name) {
    if (ends_with(name, ".ans")) return CaptureForm::ANSI;
    if (ends_with(name, ".html") || ends_with(name, ".htm")) return CaptureForm::HTML;
    return CaptureForm::TEXT;
}

std::string capture_text(std::span<const CellRow> rows) {
    std::string out;
    for (const CellRow& row : rows) {
        // Plain text cannot carry a background, so coloured trailing blanks are cut too.
        size_t n = shown_cells(row, any_blank);
        for (size_t i = 0; i < n; ++i) append_utf8(row[i].ch < 32 || row[i].ch == 127 ? U'?' : row[i].ch, out);
        out += '\n';
    }
    return out;
}

std::string capture_ansi(std::span<const CellRow> rows) {
    std::string out;
    // This has to agree with the reset written next: a first cell of the same style gets no
    // sequence of its own.
    HistoryCell style;  // the terminal's state as the file leaves it
    out += "\x1b[0m";
    for (const CellRow& row : rows) {
        size_t n = shown_cells(row, bare_blank);
        for (size_t i = 0; i < n; ++i) {
            // A sequence goes out only where the style changes, and the style carries over line
            // ends: rows of one style throughout cost a single sequence.
            if (!row[i].same_style(style)) {
                style = row[i];
                sgr(style, out);
            }
            out += cp437_byte(row[i].ch);
        }
        out += "\r\n";
    }
    out += "\x1b[0m";
    return out;
}

std::string capture_html(std::span<const CellRow> rows) {
    std::string out =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Morvex capture</title></head>\n"
        "<body style=\"background:#000000\"><pre style=\"color:#aaaaaa;background:#000000\">";
    for (const CellRow& row : rows) {
        size_t n = shown_cells(row, bare_blank);
        // The loop has no step of its own: the inner loop moves i past a run of cells of one
        // style, at least one cell, and each run becomes one span.
        for (size_t i = 0; i < n;) {
            const HistoryCell& style = row[i];
            uint32_t fg = colour_rgb(style.fg, true), bg = colour_rgb(style.bg, false);
            // The swap comes after the colours are resolved, so that a reversed cell in default
            // colours also turns round.
            if (style.flags & cell_flag::REVERSE) std::swap(fg, bg);
            out += "<span style=\"";
            html_colour("color", fg, out);
            html_colour("background", bg, out);
            if (style.flags & cell_flag::BOLD) out += "font-weight:bold;";
            // Underline and blink share one text-decoration, because a second declaration of the
            // property would override the first.
            if (style.flags & (cell_flag::UNDERLINE | cell_flag::BLINK)) {
                out += "text-decoration:";
                if (style.flags & cell_flag::UNDERLINE) out += " underline";
                if (style.flags & cell_flag::BLINK) out += " blink";
                out += ';';
            }
            out += "\">";
            for (; i < n && row[i].same_style(style); ++i) html_text(row[i].ch, out);
            out += "</span>";
        }
        out += '\n';
    }
    out += "</pre></body></html>\n";
    return out;
}

std::string capture(CaptureForm form, std::span<const CellRow> rows) {
    switch (form) {
    case CaptureForm::ANSI: return capture_ansi(rows);
    case CaptureForm::HTML: return capture_html(rows);
    case CaptureForm::TEXT: break;
    }
    return capture_text(rows);
}

std::string capture_name_problem(std::string_view name) {
    if (name.empty()) return "no file name";
    for (char c : name)
        if (static_cast<unsigned char>(c) < 32 || c == 127) return "a control character in the name";
    // With no '/' rfind gives npos, and npos + 1 wraps to 0, so the whole name is the base.
    std::string_view base = name.substr(name.rfind('/') + 1);
    if (base.empty()) return "a directory, not a file";
    // This refuses "." and ".." as well. Only the last part is looked at: ".cache/a.txt" passes.
    if (base[0] == '.') return "a hidden file's name";
    return {};
}

WriteResult write_new_file(const std::string& path, std::string_view data, bool replace, std::string& why) {
    if (std::string problem = capture_name_problem(path); !problem.empty()) {
        why = problem;
        return WriteResult::FAILED;
    }
    // O_EXCL makes the open fail with EEXIST when anything stands at path, even a link that leads
    // nowhere.
    constexpr int FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), FLAGS, 0644);
    if (fd < 0 && errno == EEXIST) {
        // why is left as it was here: this is an answer for the caller to act on, not a failure.
        if (!replace) return WriteResult::EXISTS;
        // Whatever is there goes (a link itself, never what it leads to) and a new file is
        // made in its place, exclusively still: nothing else is written through.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            why = "a directory";
            return WriteResult::FAILED;
        }
        // ENOENT means the old file went away by itself in the meantime, which serves as well.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            why = std::strerror(errno);
            return WriteResult::FAILED;
        }
        // If something new takes the name between the unlink and this open, the open fails and the
        // error is reported below.
        fd = ::open(path.c_str(), FLAGS, 0644);
    }
    if (fd < 0) {
        why = std::strerror(errno);
        return WriteResult::FAILED;
    }
    size_t done = 0;
    // write may take only part of the data, so done counts what has gone and the next call goes on
    // from there.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The reason is taken before close, which may change errno. A write of 0 bytes counts
            // as a failure, or the loop might never end.
            why = n < 0 ? std::strerror(errno) : "nothing written";
            ::close(fd);
            return WriteResult::FAILED;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so WRITTEN waits for its result.
    if (::close(fd) != 0) {
        why = std::strerror(errno);
        return WriteResult::FAILED;
    }
    return WriteResult::WRITTEN;
}

}  // namespace platform
