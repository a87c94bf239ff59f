#include "host/device_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/file_head.h"

namespace platform {

namespace {

constexpr size_t MAX_LOCKS_BYTES = 256 * 1024;  // /proc/locks is read this far at the most
constexpr size_t NAME_MAX_BYTES = 64;        // a command name is 15 bytes at the most

// The program holding a flock on the device behind fd, from /proc/locks ("1: FLOCK
// ADVISORY WRITE 1234 00:05:678 0 EOF"), as "NAME (pid 1234)"; empty when not found.
std::string lock_holder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "";
    const std::string locks = read_file_head("/proc/locks", MAX_LOCKS_BYTES);
    for (size_t at = 0; at < locks.size();) {
        size_t end = std::min(locks.find('\n', at), locks.size());
        if (end == MAX_LOCKS_BYTES) break;  // a line the limit cut short
        const std::string line = locks.substr(at, end - at);
        at = end + 1;
        const char* rest = line.c_str();
        char kind[16];
        unsigned major_id = 0, minor_id = 0;
        unsigned long inode = 0;
        long pid = 0;
        int used = 0;
        if (std::sscanf(rest, "%*s %15s %n", kind, &used) != 1) continue;
        rest += used;
        // A waiter: the same layout after the arrow.
        if (std::strcmp(kind, "->") == 0 && std::sscanf(rest, "%15s %n", kind, &used) == 1) rest += used;
        if (std::strcmp(kind, "FLOCK") != 0 ||
            std::sscanf(rest, "%*s %*s %ld %x:%x:%lu", &pid, &major_id, &minor_id, &inode) != 4)
            continue;
        if (inode != st.st_ino || ::makedev(major_id, minor_id) != st.st_dev) continue;
        std::string name = first_line(read_file_head("/proc/" + std::to_string(pid) + "/comm", NAME_MAX_BYTES));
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
