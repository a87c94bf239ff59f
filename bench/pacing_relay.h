// A serial line at a real speed between two programs: two ptys whose masters the relay holds,
// copying each way no faster than the line carries characters (8N1: ten bits a byte). A
// program on one slave sees a line that takes its bytes at that rate and no faster.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "bench/rig.h"

namespace bench {

class PacingRelay {
public:
    explicit PacingRelay(int bits_per_second);
    ~PacingRelay();
    PacingRelay(const PacingRelay&) = delete;
    PacingRelay& operator=(const PacingRelay&) = delete;
    const std::string& a() const { return a_.slave(); }
    const std::string& b() const { return b_.slave(); }
    double bytes_per_second() const { return bytes_per_second_; }

private:
    void run();

    Pty a_, b_;
    double bytes_per_second_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace bench
