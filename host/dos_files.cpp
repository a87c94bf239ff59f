// DOS file operations over the host's files. Names are DOS's: "\" separates directories
// like "/". Drive C: is the files root (the directory Morvex started in), the way an
// emulator mounts a folder as a drive: "C:\X", "C:X" and a relative "X" are files_root/X, and
// the current directory is C:'s root, however long the host's path to it.
#include "host/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "pc/dos_time.h"

struct dos_file {
    explicit dos_file(int descriptor) : fd(descriptor) {}
    int fd;
    bool failed = false;  // a write that did not go through whole
    // A file opened only to be read is read ahead, a buffer at a time (a sender asks for a
    // block at a time, and where it is after each): what is read, and where the descriptor
    // stands, are known without asking the host.
    std::unique_ptr<uint8_t[]> ahead;
    size_t ahead_pos = 0, ahead_len = 0;
    off_t fd_pos = 0;
};

namespace {

// A name without a drive that starts with "\" or "/" is the host's own path, as the user
// types it at a prompt; everything else is on drive C:, the files root.
std::string host_path(const char* name) {
    std::string path(name);
    for (char& c : path)
        if (c == '\\') c = '/';
    bool on_drive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    if (on_drive) path.erase(0, 2);
    if (on_drive || path.empty() || path[0] != '/') path = platform::Dos::current().files_root() + "/" + path;
    return path;
}

constexpr size_t READ_AHEAD = 65536;

// As much of count as the descriptor gives, until its end or an error.
size_t read_fd(int fd, void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

int open_flags(const char* mode) {
    std::string m(mode);
    if (m == "rb") return O_RDONLY;
    if (m == "wb") return O_WRONLY | O_CREAT | O_TRUNC;
    if (m == "w+b") return O_RDWR | O_CREAT | O_TRUNC;
    if (m == "wxb") return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    return -1;
}

}  // namespace

namespace platform {

dos_file* HostFiles::open(const char* name, const char* mode) {
    int flags = open_flags(mode);
    open_errno_ = flags < 0 ? EINVAL : !name || !*name ? ENOENT : 0;
    if (open_errno_) return nullptr;
    int fd = ::open(host_path(name).c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        open_errno_ = errno;
        return nullptr;
    }
    struct stat st;
    open_errno_ = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (open_errno_) {
        ::close(fd);
        return nullptr;
    }
    // A file made new is held locked while it is open, so that another program can tell it
    // from one a killed program left (in_use). Where the file system has no locks it is not.
    if ((flags & O_EXCL) && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
        open_errno_ = errno;
        ::close(fd);
        return nullptr;
    }
    auto* file = new dos_file(fd);
    if (flags == O_RDONLY) file->ahead = std::make_unique<uint8_t[]>(READ_AHEAD);
    return file;
}

const char* HostFiles::open_error() { return std::strerror(open_errno_); }

size_t HostFiles::read(dos_file* file, void* buffer, size_t count) {
    if (!file->ahead) return read_fd(file->fd, buffer, count);
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        if (file->ahead_pos == file->ahead_len) {
            file->ahead_pos = 0;
            file->ahead_len = read_fd(file->fd, file->ahead.get(), READ_AHEAD);
            file->fd_pos += static_cast<off_t>(file->ahead_len);
            if (file->ahead_len == 0) break;
        }
        size_t take = std::min(count - done, file->ahead_len - file->ahead_pos);
        std::memcpy(out + done, file->ahead.get() + file->ahead_pos, take);
        file->ahead_pos += take;
        done += take;
    }
    return done;
}

size_t HostFiles::write(dos_file* file, const void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(file->fd, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            file->failed = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

int HostFiles::seek(dos_file* file, int64_t offset, int whence) {
    off_t pos = ::lseek(file->fd, static_cast<off_t>(offset), whence == SEEK_END ? SEEK_END : SEEK_SET);
    if (pos < 0) return -1;
    file->ahead_pos = file->ahead_len = 0;
    file->fd_pos = pos;
    return 0;
}

int64_t HostFiles::tell(dos_file* file) {
    off_t pos = file->ahead ? file->fd_pos - static_cast<off_t>(file->ahead_len - file->ahead_pos)
                            : ::lseek(file->fd, 0, SEEK_CUR);
    return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

int HostFiles::close(dos_file* file) {
    bool failed = file->failed;
    if (::close(file->fd) != 0) failed = true;
    delete file;
    return failed ? -1 : 0;
}

dos_stamp HostFiles::get_stamp(dos_file* file) {
    struct stat st;
    if (::fstat(file->fd, &st) != 0) return platform::stamp_from_unix(0);
    return platform::stamp_from_unix(st.st_mtime);
}

void HostFiles::set_stamp(dos_file* file, uint16_t time, uint16_t date) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(platform::unix_from_stamp(dos_stamp{time, date}));
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::futimens(file->fd, times);  // a file whose time cannot be set keeps the one it has
}

// DOS's current directory as DOS shows it: the root of drive C:, the files root.
int HostFiles::current_dir(char* buffer, size_t size) {
    constexpr char ROOT[] = "C:\\";
    if (size < sizeof ROOT) return 0;
    std::memcpy(buffer, ROOT, sizeof ROOT);
    return 1;
}

// The matches are kept in a set no larger than max as the directory is read, so a directory
// of any size costs max names; each kept one is looked at through links once, at the end.
int HostFiles::list(const char* dir, const char* prefix, dir_entry* entries, int max) {
    if (!dir || !prefix || max < 0 || (max > 0 && !entries)) return -1;
    DIR* d = ::opendir(host_path(dir).c_str());
    if (!d) return -1;
    std::string_view wanted(prefix);
    bool hidden = wanted.starts_with('.');
    std::set<std::string> first;
    int count = 0;
    while (const dirent* entry = ::readdir(d)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == ".." || (name.starts_with('.') && !hidden)) continue;
        if (!name.starts_with(wanted) || name.size() >= DIR_NAME_SIZE) continue;
        ++count;
        first.emplace(name);
        if (first.size() > static_cast<size_t>(max)) first.erase(std::prev(first.end()));
    }
    int i = 0;
    for (const std::string& name : first) {
        std::memcpy(entries[i].name, name.c_str(), name.size() + 1);
        struct stat st;
        entries[i].directory = ::fstatat(::dirfd(d), name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
        ++i;
    }
    ::closedir(d);
    return count;
}

// Removing, renaming and looking at names. None of them services the machine, so a
// clean-up on the program's way out may call them.

int HostFiles::kind(const char* name) {
    struct stat st;
    if (::lstat(host_path(name).c_str(), &st) != 0) return errno == ENOENT ? FILE_NONE : FILE_OTHER;
    if (S_ISLNK(st.st_mode)) return FILE_LINK;
    return S_ISREG(st.st_mode) ? FILE_PLAIN : FILE_OTHER;
}

int HostFiles::in_use(const char* name) {
    int fd = ::open(host_path(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // and the shared lock with it
    return held ? 1 : 0;
}

int HostFiles::remove(const char* name) { return ::unlink(host_path(name).c_str()) == 0 ? 0 : -1; }

// DOS's rename never replaces: an atomic rename that refuses a taken name; where the file
// system cannot do that, a second link and the first one removed; where it has no links
// either (FAT), a look at the new name just before a plain rename.
int HostFiles::rename(const char* from, const char* to) {
    std::string old_path = host_path(from), new_path = host_path(to);
    if (::renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::link(old_path.c_str(), new_path.c_str()) == 0) {
        ::unlink(old_path.c_str());  // the file is under its new name either way
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return -1;
    struct stat st;
    if (::lstat(new_path.c_str(), &st) == 0 || errno != ENOENT) return -1;
    return ::rename(old_path.c_str(), new_path.c_str()) == 0 ? 0 : -1;
}

}  // namespace platform
