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

// A pattern's files: the directory's names it is matched against, and the paths of the ones
// that match with the list that points at them.
constexpr int LISTING_MAX = 1024;
constexpr size_t PATTERN_PATHS_SIZE = 256 * 1024;
std::array<dir_entry, LISTING_MAX> listing;
std::array<char, PATTERN_PATHS_SIZE> pattern_paths;
std::array<const char*, LISTING_MAX + 1> pattern_list;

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

// Where the last part of a name begins: after its last separator, or after a drive.
size_t part_start(const char* text, size_t length) {
    size_t at = length;
    while (at > 0 && !is_separator(text[at - 1])) --at;
    if (at == 0 && length >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') at = 2;
    return at;
}

size_t last_part() { return part_start(line_text, line_length); }

// Whether name matches pattern whole: "*" any run of characters, "?" any one.
bool wildcard_match(const char* pattern, const char* name) {
    // The last "*" and where in name it is tried to end: a later failure moves that end on.
    const char* star = nullptr;
    const char* star_name = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            star_name = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++star_name;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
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

bool ask_file_name(std::array<char, NAME_SIZE>& name, std::array<char, EXPANDED_SIZE>& path) {
    name_prompt("Please enter the filename: ", name.data(), name.size());
    term.printf("\n");
    if (name[0] == '\0') return false;
    name_expand(name.data(), path);
    return true;
}

dos_file* open_to_read(const char* name, const char* path) {
    dos_file* file = file_open(path, "rb");
    if (!file) term.printf("Cannot open %s: %s\n", name, file_error());
    return file;
}

dos_file* ask_file_to_read(std::array<char, NAME_SIZE>& name, std::array<char, EXPANDED_SIZE>& path) {
    return ask_file_name(name, path) ? open_to_read(name.data(), path.data()) : nullptr;
}

bool name_is_pattern(const char* name) {
    return std::strpbrk(name + part_start(name, std::strlen(name)), "*?") != nullptr;
}

const char* const* pattern_files(const char* typed, const char* pattern) {
    size_t part = part_start(pattern, std::strlen(pattern));
    const char* last = pattern + part;
    std::array<char, EXPANDED_SIZE> dir;
    std::snprintf(dir.data(), dir.size(), "%.*s", static_cast<int>(part), pattern);
    std::array<char, DIR_NAME_SIZE> prefix;
    std::snprintf(prefix.data(), prefix.size(), "%.*s", static_cast<int>(std::strcspn(last, "*?")), last);
    int count = dir_list(dir.data(), prefix.data(), listing.data(), LISTING_MAX);
    if (count < 0) {
        term.printf("Cannot read the directory of %s\n", typed);
        return nullptr;
    }
    if (count > LISTING_MAX) {
        term.printf("Too many names to match %s: more than %d\n", typed, LISTING_MAX);
        return nullptr;
    }
    size_t files = 0, used = 0;
    for (int i = 0; i < count; ++i) {
        const dir_entry& entry = listing[static_cast<size_t>(i)];
        if (entry.directory || !typable(entry.name) || !wildcard_match(last, entry.name)) continue;
        char* at = pattern_paths.data() + used;
        int length = std::snprintf(at, pattern_paths.size() - used, "%s%s", dir.data(), entry.name);
        if (length < 0 || static_cast<size_t>(length) >= pattern_paths.size() - used) {
            term.printf("Too many files match %s\n", typed);
            return nullptr;
        }
        used += static_cast<size_t>(length) + 1;
        pattern_list[files++] = at;
    }
    if (files == 0) {
        term.printf("No file matches %s\n", typed);
        return nullptr;
    }
    pattern_list[files] = nullptr;
    return pattern_list.data();
}
