/*
 * Holds timed keys in pending_ until the clock reaches them, then move_due appends them to ready_,
 * from which get and take remove them.
 */
#include "pc/keyboard.h"

#include <algorithm>

#include "pc/clock.h"

namespace platform {

void Keyboard::press(uint8_t code, uint64_t at_us) {
    // upper_bound lands after keys with an equal time, so typed text keeps its order and an
    // extended key's 0 stays before its scan code.
    auto later = std::upper_bound(pending_.begin(), pending_.end(), at_us,
                                  [](uint64_t t, const Timed& k) { return t < k.at_us; });
    pending_.insert(later, Timed{at_us, code});
}

void Keyboard::press_extended(uint8_t scan, uint64_t at_us) {
    press(0, at_us);
    press(scan, at_us);
}

void Keyboard::type(std::string_view text, uint64_t at_us) {
    for (char c : text) press(static_cast<uint8_t>(c), at_us);
}

void Keyboard::move_due(uint64_t now_us) {
    while (!pending_.empty() && pending_.front().at_us <= now_us) {
        ready_.push_back(pending_.front().code);
        pending_.pop_front();
    }
}

int Keyboard::get() {
    if (ready_.empty()) return -1;
    int code = ready_.front();
    ready_.pop_front();
    return code;
}

bool Keyboard::take(uint8_t code) {
    for (auto key = ready_.begin(); key != ready_.end(); ++key) {
        if (*key == 0) {
            // With 0, 0x3B, 0x3B waiting, take(0x3B) steps over the first pair and removes the
            // third byte.
            if (++key == ready_.end()) break;  // the scan code is still to come
            continue;
        }
        if (*key == code) {
            ready_.erase(key);
            return true;
        }
    }
    return false;
}

uint64_t Keyboard::next_event_us() const {
    return pending_.empty() ? NEVER_US : pending_.front().at_us;
}

}  // namespace platform
