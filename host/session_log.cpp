/*
 * Hands the line's traffic to the inner line and copies the bytes that crossed it into pending_,
 * raw or as text. write_out empties that buffer into the file once it reaches BATCH, on flush and
 * at finish. fd_ is the switch: at -1, after finish or a failed write, log returns at once while
 * the line itself carries on.
 */
#include "host/session_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace platform {

int SessionLog::open_file(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) error = "log " + path + ": " + std::strerror(errno);
    return fd;
}

namespace {

int64_t wall_clock_us() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

SessionLog::SessionLog(std::unique_ptr<SerialLine> inner, int fd, std::string path, LogStyle style,
                       std::function<int64_t()> wall_us)
    : inner_(std::move(inner)), fd_(fd), path_(std::move(path)), log_sent_(style.sent) {
    if (style.text()) text_.emplace(style, wall_us ? std::move(wall_us) : wall_clock_us);
    pending_.reserve(BATCH);
}

SessionLog::~SessionLog() { finish(); }

void SessionLog::finish() {
    // end adds to pending_, so it has to come before write_out. A second call, such as the
    // destructor's after an explicit finish, finds fd_ at -1 and does nothing.
    if (text_ && fd_ >= 0) text_->end(pending_);
    write_out();
    if (fd_ >= 0 && ::close(fd_) != 0 && failure_.empty())
        failure_ = "log " + path_ + ": " + std::strerror(errno);
    fd_ = -1;
}

int SessionLog::receive(uint64_t now_us) {
    int byte = inner_->receive(now_us);
    if (byte >= 0) {
        auto b = static_cast<uint8_t>(byte);
        log(LogDirection::RECEIVED, &b, 1, now_us);
    }
    return byte;
}

size_t SessionLog::receive_some(uint8_t* out, size_t room, uint64_t now_us) {
    size_t n = inner_->receive_some(out, room, now_us);
    log(LogDirection::RECEIVED, out, n, now_us);
    return n;
}

void SessionLog::send(uint8_t byte, uint64_t now_us) {
    if (log_sent_) log(LogDirection::SENT, &byte, 1, now_us);
    inner_->send(byte, now_us);
}

size_t SessionLog::send_some(const uint8_t* data, size_t count, uint64_t now_us) {
    // The inner line may take fewer than count. The n it took are logged, so a rest that is
    // offered again is not logged twice.
    size_t n = inner_->send_some(data, count, now_us);
    if (log_sent_) log(LogDirection::SENT, data, n, now_us);
    return n;
}

void SessionLog::log(LogDirection direction, const uint8_t* bytes, size_t n, uint64_t now_us) {
    if (fd_ < 0 || n == 0) return;
    if (text_)
        text_->add(direction, bytes, n, now_us, pending_);
    else
        pending_.append(reinterpret_cast<const char*>(bytes), n);
    if (pending_.size() >= BATCH) write_out();
}

void SessionLog::flush() {
    write_out();
    inner_->flush();
}

void SessionLog::write_out() {
    size_t done = 0;
    while (fd_ >= 0 && done < pending_.size()) {
        ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The reason is built before close, which may change errno.
            failure_ = "log " + path_ + ": " + (n < 0 ? std::strerror(errno) : "nothing written") + "; logging stopped";
            ::close(fd_);
            fd_ = -1;
            break;
        }
        // After a short write the loop goes on with the rest: of 4096 bytes with 1000 written, the
        // next round starts at 1000 and asks for 3096.
        done += static_cast<size_t>(n);
    }
    pending_.clear();
}

}  // namespace platform
