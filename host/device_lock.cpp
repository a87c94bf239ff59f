#include "host/device_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

constexpr int MAX_LOCK_LINES = 10'000;  // /proc/locks is read this far at the most

// The program holding a flock on the device behind fd, from /proc/locks ("1: FLOCK
// ADVISORY WRITE 1234 00:05:678 0 EOF"), as "NAME (pid 1234)"; empty when not found.
std::string lock_holder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "";
    std::ifstream locks("/proc/locks");
    std::string line;
    for (int n = 0; n < MAX_LOCK_LINES && std::getline(locks, line); ++n) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, device;
        long pid = 0;
        if (!(fields >> number >> kind)) continue;
        if (kind == "->") fields >> kind;  // a waiter: same layout after the arrow
        if (kind != "FLOCK" || !(fields >> mode >> access >> pid >> device)) continue;
        unsigned major_id = 0, minor_id = 0;
        unsigned long inode = 0;
        if (std::sscanf(device.c_str(), "%x:%x:%lu", &major_id, &minor_id, &inode) != 3) continue;
        if (inode != st.st_ino || ::makedev(major_id, minor_id) != st.st_dev) continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        return (name.empty() ? "pid " + std::to_string(pid) : name + " (pid " + std::to_string(pid) + ")");
    }
    return "";
}

}  // namespace

bool lock_device(int fd, std::string& error) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) {
        error = std::string("cannot lock it: ") + std::strerror(errno);
        return false;
    }
    std::string holder = lock_holder(fd);
    error = "locked by " + (holder.empty() ? std::string("another program") : holder);
    return false;
}

}  // namespace platform
