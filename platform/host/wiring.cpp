/*
 * Turns the COM port environment variables into lines attached to a machine. For each pty value,
 * open_pty makes the pseudo-terminal and its link, and the returned Wiring then owns both the line
 * and the link's path. A port that fails is reported and skipped, so the others are still wired.
 */
#include "platform/host/wiring.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/fd_line.h"

namespace platform {

Wiring::~Wiring() {
    // Moving a Wiring out leaves this list empty, so only the final owner unlinks.
    for (const std::string& link : links) ::unlink(link.c_str());
}

int open_pty(const std::string& link_path) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    const char* slave = nullptr;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || !(slave = ::ptsname(master))) {
        // close() may overwrite errno, which the caller prints.
        int saved = errno;
        ::close(master);
        errno = saved;
        return -1;
    }
    ::unlink(link_path.c_str());  // a stale link from an earlier run
    if (::symlink(slave, link_path.c_str()) != 0) {
        int saved = errno;
        ::close(master);
        errno = saved;
        return -1;
    }
    return master;
}

Wiring wire_from_environment(Machine& machine) {
    Wiring wiring;
    for (int port = 1; port <= 4; ++port) {
        std::string name = "MORVEX_COM" + std::to_string(port);
        const char* value = std::getenv(name.c_str());
        if (!value || !*value) continue;
        std::string spec(value);
        // Matches only at the start: "pty:/tmp/a" gives the link "/tmp/a".
        if (spec.rfind("pty:", 0) == 0) {
            std::string link = spec.substr(4);
            int master = open_pty(link);
            if (master < 0) {
                std::fprintf(stderr, "morvex: COM%d (%s=%s): %s\n", port, name.c_str(), value, std::strerror(errno));
                continue;
            }
            wiring.links.push_back(link);
            wiring.lines.push_back(std::make_unique<FdLine>(master));
            // The reference survives growth of the vector and the return, since only the
            // unique_ptr moves.
            machine.wire_com(port, *wiring.lines.back());
        } else {
            std::fprintf(stderr, "morvex: COM%d (%s=%s): unknown wiring\n", port, name.c_str(), value);
        }
    }
    return wiring;
}

}  // namespace platform
