#include "host/file_head.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace platform {

std::string read_file_head(const std::string& path, size_t max) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    // A page at a time, so that a generous limit costs nothing for a short file.
    std::string text;
    std::array<char, 4096> chunk;
    while (text.size() < max) {
        ssize_t n = ::read(fd, chunk.data(), std::min(chunk.size(), max - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end, or an error: what was read stands
        text.append(chunk.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace platform
