#include <cstdio>
#include <cstring>

#include "bench/bench.h"

namespace bench {
std::vector<Entry>& registry() {
    static std::vector<Entry> entries;
    return entries;
}
}  // namespace bench

int main(int argc, char** argv) {
    int ran = 0;
    for (const bench::Entry& e : bench::registry()) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i) wanted |= e.name == argv[i];
        if (!wanted) continue;
        std::printf("== %s\n", e.name.c_str());
        std::fflush(stdout);
        e.run();
        ++ran;
    }
    if (ran == 0) {
        std::fprintf(stderr, "no such benchmark; these exist:\n");
        for (const bench::Entry& e : bench::registry()) std::fprintf(stderr, "  %s\n", e.name.c_str());
        return 2;
    }
    return 0;
}
