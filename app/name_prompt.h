// The upload menu's file name prompt: a line editor with Backspace, "~" for the home
// directory and Tab completion from the directory the typed name points into.
#pragma once

#include <array>
#include <cstddef>

#include "pc/pc.h"

constexpr size_t NAME_SIZE = 1024;                // a typed name: 1023 characters and the NUL
constexpr size_t EXPANDED_SIZE = 2 * NAME_SIZE;  // a name with a home directory as long in front

// Prints prompt and reads a name into name, at most size - 1 characters (and never more than
// NAME_SIZE - 1) and a NUL, with echo and Backspace as kbd_gets has them. Tab completes the
// last part of the name: all of a single match (a directory with its "/"), else what every
// match begins with; a Tab that can add nothing, straight after another Tab, lists the
// matches and shows the prompt and the name again. An empty line gives an empty name.
void name_prompt(const char* prompt, char* name, size_t size);

// name with a leading "~", alone or before "/" or "\", as the home directory (HOME); as typed
// when it has none or HOME is unset.
void name_expand(const char* name, std::array<char, EXPANDED_SIZE>& path);

// The upload's question, "Please enter the filename: ", and the typed name (into name)
// expanded (into path); false for an empty name, which says nothing.
bool ask_file_name(std::array<char, NAME_SIZE>& name, std::array<char, EXPANDED_SIZE>& path);
// path opened for reading; null for one that cannot be opened, said on the terminal as "Cannot
// open NAME: reason" with name as typed.
dos_file* open_to_read(const char* name, const char* path);
// ask_file_name, then open_to_read.
dos_file* ask_file_to_read(std::array<char, NAME_SIZE>& name, std::array<char, EXPANDED_SIZE>& path);

// Whether the last part of a name holds a wildcard: "*" (any run of characters) or "?" (any
// one character).
bool name_is_pattern(const char* name);
// The files that pattern (expanded, a wildcard in its last part) names, in name order, as the
// null-ended list xfer_send takes; it lasts until the next call. Directories, names no key can
// type and names beginning with "." (unless the pattern does) are left out. Null when none
// is left, or the directory cannot be read or holds too many names, said on the terminal
// with typed, the pattern as the user wrote it.
const char* const* pattern_files(const char* typed, const char* pattern);
