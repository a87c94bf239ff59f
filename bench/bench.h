// A small benchmark registry: each bench file registers named measurements, and
// `morvex_bench [NAME...]` runs them (all by default), printing one line of figures each.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Entry {
    std::string name;
    std::function<void()> run;
};

std::vector<Entry>& registry();

struct Register {
    Register(std::string name, std::function<void()> run) { registry().push_back({std::move(name), std::move(run)}); }
};

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
