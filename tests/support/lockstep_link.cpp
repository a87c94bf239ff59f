#include "tests/support/lockstep_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace testing_support {

namespace {

// What one side says at a barrier, before its bytes.
struct Message {
    uint64_t next_us;  // when it next has something to do
    uint32_t count;    // bytes that follow, each as Timed
    uint8_t idle;      // it holds no byte, sent or received, that is still on its way
    uint8_t leaving;
};

bool write_all(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool read_all(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

uint64_t quantum_after(uint64_t t_us) {
    return (t_us / LockstepLink::QUANTUM_US + 1) * LockstepLink::QUANTUM_US;
}

}  // namespace

LockstepLink::LockstepLink(int fd) : fd_(fd) {}

LockstepLink::~LockstepLink() {
    leave();
    ::close(fd_);
}

void LockstepLink::leave() {
    if (alone_) return;
    Message m{platform::NEVER_US, static_cast<uint32_t>(outbox_.size()), 1, 1};
    // The other side may be gone already: then there is nobody to tell.
    if (write_all(fd_, &m, sizeof m)) write_all(fd_, outbox_.data(), outbox_.size() * sizeof(Timed));
    outbox_.clear();
    alone_ = true;
}

bool LockstepLink::exchange(uint64_t next_us) {
    ++barriers_;
    bool idle = outbox_.empty() && inbox_.empty();
    Message mine{next_us, static_cast<uint32_t>(outbox_.size()), idle, 0};
    // The other side may have left and closed its end already: then the write fails, and
    // its last message, the one that says so, is still there to be read.
    if (write_all(fd_, &mine, sizeof mine)) write_all(fd_, outbox_.data(), outbox_.size() * sizeof(Timed));
    outbox_.clear();
    Message theirs{};
    if (!read_all(fd_, &theirs, sizeof theirs)) {
        alone_ = true;
        return false;
    }
    std::vector<Timed> bytes(theirs.count);
    if (!read_all(fd_, bytes.data(), bytes.size() * sizeof(Timed))) std::abort();  // a message cut short
    for (const Timed& t : bytes) inbox_.push_back(Timed{t.at_us + QUANTUM_US, t.byte});
    if (theirs.leaving) {
        alone_ = true;
        return !bytes.empty();
    }
    // Both sides see the same two messages, so both choose the same next barrier.
    if (idle && theirs.idle)
        barrier_us_ = std::max(barrier_us_ + QUANTUM_US, quantum_after(std::min(next_us, theirs.next_us) - 1));
    else
        barrier_us_ += QUANTUM_US;
    return !bytes.empty();
}

void LockstepLink::pass_until(uint64_t deadline_us, std::span<platform::WaitFd>) {
    while (!alone_ && deadline_us > barrier_us_) {
        now_us_ = barrier_us_;
        if (exchange(deadline_us)) return;  // the machine looks at what came, now
    }
    now_us_ = std::max(now_us_, deadline_us);
}

int LockstepLink::receive(uint64_t now_us) {
    if (inbox_.empty() || inbox_.front().at_us > now_us) return -1;
    uint8_t b = inbox_.front().byte;
    inbox_.pop_front();
    return b;
}

void LockstepLink::send(uint8_t byte, uint64_t now_us) {
    uint64_t at = std::max(now_us, next_send_us_);
    outbox_.push_back(Timed{at, byte});
    next_send_us_ = at + char_time_us_;
}

void LockstepLink::set_params(const platform::LineParams& params, uint64_t) {
    if (params.speed <= 0) return;
    int bits = 1 + params.data_bits + (params.parity == platform::Parity::NONE ? 0 : 1) + params.stop_bits;
    char_time_us_ = static_cast<uint64_t>(bits) * 1'000'000 / static_cast<uint64_t>(params.speed);
}

uint64_t LockstepLink::next_event_us(uint64_t now_us) {
    uint64_t next = platform::NEVER_US;
    if (!inbox_.empty() && inbox_.front().at_us > now_us) next = inbox_.front().at_us;
    if (!can_send(now_us)) next = std::min(next, next_send_us_ - BACKLOG_US + 1);
    return next;
}

}  // namespace testing_support
