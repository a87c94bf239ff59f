#include "host/file_head.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::string read_file_head(const std::string& path, size_t max) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text(max, '\0');
    size_t got = 0;
    while (got < max) {
        ssize_t n = ::read(fd, text.data() + got, max - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end, or an error: what was read stands
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace platform
