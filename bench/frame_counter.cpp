// Counts the frames a program draws with ncurses: loaded with LD_PRELOAD, it stands in front
// of refresh(), adding one to a counter in the file that MORVEX_FRAME_COUNTER names (shared
// with the benchmark, which reads it) before it calls the real refresh().
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<uint64_t>* counter() {
    static std::atomic<uint64_t>* shared = []() -> std::atomic<uint64_t>* {
        const char* path = std::getenv("MORVEX_FRAME_COUNTER");
        if (!path) return nullptr;
        int fd = ::open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) return nullptr;
        void* at = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        return at == MAP_FAILED ? nullptr : static_cast<std::atomic<uint64_t>*>(at);
    }();
    return shared;
}

using Refresh = int (*)();

Refresh real_refresh() {
    static Refresh real = [] {
        void* found = ::dlsym(RTLD_NEXT, "refresh");
        Refresh function = nullptr;
        std::memcpy(&function, &found, sizeof function);
        return function;
    }();
    return real;
}

}  // namespace

extern "C" int refresh() {
    if (std::atomic<uint64_t>* c = counter()) c->fetch_add(1, std::memory_order_relaxed);
    Refresh real = real_refresh();
    return real ? real() : -1;
}
