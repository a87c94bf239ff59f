// The first bytes of a small file (a /proc entry, the phone book), read with the system's own
// calls: the program has no other use for the C++ streams, whose locale machinery would be most
// of its code and memory.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Up to max bytes from the start of the file at path; empty when it cannot be read.
std::string read_file_head(const std::string& path, size_t max);

// The text up to the first newline (all of it when there is none).
std::string first_line(const std::string& text);

}  // namespace platform
