/*
 * Notes each drawn frame in a ring and works out when the next may come.
 */
#include "pc/pacer.h"

namespace platform {

void FrameWindow::drawn(uint64_t now_us) {
    auto window = static_cast<size_t>(std::clamp(schedule_.window_frames, 1, static_cast<int>(MAX_WINDOW_FRAMES)));
    last_frame_us_ = now_us;
    times_[slot_] = now_us;
    slot_ = (slot_ + 1) % window;
    if (drawn_ < window) ++drawn_;
    // Once the ring is full, slot_ has come round to the oldest frame.
    window_free_us_ = drawn_ == window ? times_[slot_] + schedule_.frame_window_us : 0;
    next_frame_us_ = std::max(now_us + schedule_.frame_us, window_free_us_);
}

}  // namespace platform
