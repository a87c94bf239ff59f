// The file name prompt: a line editor with Backspace, "~" and Tab completion.
#include "app/name_prompt.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/commands.h"
#include "pc/pc.h"

namespace {

constexpr int BACKSPACE = 8, TAB = 9, ENTER = 13, DEL = 127;
// A listing holds at most this many names; with more, nothing is completed, since what they
// all begin with is unknown.
constexpr int MATCHES_MAX = 64;

std::array<dir_entry, MATCHES_MAX> matches;

// The line being edited.
const char* line_prompt;
char* line_text;
size_t line_size, line_length;

int is_separator(char c) { return c == '/' || c == '\\'; }

// A key the console would act on rather than show; the line never holds one.
int is_control(unsigned char c) { return c < 32 || c == DEL; }

// A name with a byte no key types is never offered: the line holds only what could have
// been typed, so neither its echo nor the transfer's showing of it acts on the screen.
int typable(const char* name) {
    for (; *name; ++name)
        if (is_control(static_cast<unsigned char>(*name))) return 0;
    return 1;
}

void add(char c) {
    if (line_length + 1 >= line_size) return;
    line_text[line_length++] = c;
    line_text[line_length] = '\0';
    term.printf("%c", c);
}

// The console's backspace stops at the left edge: a character on the row above, where the
// line wrapped, is reached by moving there.
void take_back() {
    if (line_length == 0) return;
    line_text[--line_length] = '\0';
    int x = con_where_x(), y = con_where_y();
    if (x > 1)
        con_goto(x - 1, y);
    else if (y > 1)
        con_goto(con_window_info().right, y - 1);
    else
        return;  // scrolled away above the screen
    con_clear_eol();
}

// Where the last part of the name begins: after its last separator, or after a drive.
size_t last_part() {
    size_t at = line_length;
    while (at > 0 && !is_separator(line_text[at - 1])) --at;
    if (at == 0 && line_length >= 2 && std::isalpha(static_cast<unsigned char>(line_text[0])) && line_text[1] == ':')
        at = 2;
    return at;
}

// The typable matches of the last part, which begins at part, in its directory, first in
// matches; the count of all the directory has, or 0.
int find_matches(size_t part, size_t& usable) {
    usable = 0;
    std::array<char, NAME_SIZE> dir;
    std::snprintf(dir.data(), dir.size(), "%.*s", static_cast<int>(part), line_text);
    std::array<char, EXPANDED_SIZE> path;
    name_expand(dir.data(), path);
    int count = dir_list(path.data(), line_text + part, matches.data(), MATCHES_MAX);
    size_t kept = static_cast<size_t>(std::clamp(count, 0, MATCHES_MAX));
    for (size_t i = 0; i < kept; ++i)
        if (typable(matches[i].name)) matches[usable++] = matches[i];
    return std::max(count, 0);
}

void list_matches(int count, size_t usable) {
    term.printf("\n");
    for (size_t i = 0; i < usable; ++i) term.printf("%s%s\n", matches[i].name, matches[i].directory ? "/" : "");
    if (count > MATCHES_MAX) term.printf("and %d more\n", count - MATCHES_MAX);
    // Apart: the terminal formats at most 1023 characters at a time, which a line alone fits.
    term.printf("%s", line_prompt);
    term.printf("%s", line_text);
}

// One Tab: completes the last part, or lists what it could be after a Tab that added nothing.
void complete(int again) {
    size_t part = last_part();
    size_t typed = line_length - part;
    size_t usable = 0;
    int count = find_matches(part, usable);
    if (usable == 0) return;
    size_t before = line_length;
    if (count <= MATCHES_MAX) {
        const char* first = matches[0].name;
        size_t common = std::strlen(first);
        for (size_t i = 1; i < usable; ++i)
            common = static_cast<size_t>(std::mismatch(first, first + common, matches[i].name).first - first);
        for (size_t i = typed; i < common; ++i) add(first[i]);
        if (usable == 1 && matches[0].directory) add('/');
    }
    if (line_length == before && again && (usable > 1 || count > MATCHES_MAX)) list_matches(count, usable);
}

}  // namespace

void name_prompt(const char* prompt, char* name, size_t size) {
    if (!prompt || !name || size == 0) return;
    line_prompt = prompt;
    line_text = name;
    line_size = std::min(size, NAME_SIZE);  // the room find_matches gives a directory
    line_length = 0;
    name[0] = '\0';
    term.printf("%s", prompt);
    int after_tab = 0;
    for (;;) {
        int key = kbd_get();
        if (key == 0) {
            kbd_get();  // an extended key's scan code; such keys edit nothing here
        } else if (key == ENTER) {
            return;
        } else if (key == BACKSPACE) {
            take_back();
        } else if (key == TAB) {
            complete(after_tab);
        } else if (!is_control(static_cast<unsigned char>(key))) {
            add(static_cast<char>(key));
        }
        after_tab = key == TAB;
    }
}

void name_expand(const char* name, std::array<char, EXPANDED_SIZE>& path) {
    std::array<char, NAME_SIZE> home;
    if (name[0] == '~' && (name[1] == '\0' || is_separator(name[1])) && env_get("HOME", home.data(), home.size()))
        std::snprintf(path.data(), path.size(), "%s%s", home.data(), name + 1);
    else
        std::snprintf(path.data(), path.size(), "%s", name);
}

dos_file* ask_file_to_read(std::array<char, NAME_SIZE>& name, std::array<char, EXPANDED_SIZE>& path) {
    name_prompt("Please enter the filename: ", name.data(), name.size());
    term.printf("\n");
    if (name[0] == '\0') return nullptr;
    name_expand(name.data(), path);
    dos_file* file = file_open(path.data(), "rb");
    if (!file) term.printf("Cannot open %s: %s\n", name.data(), file_error());
    return file;
}
