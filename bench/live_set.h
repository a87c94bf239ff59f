// The names of what an interrupted benchmark must still clean up (tmux servers, scratch
// directories): kept while the things live, and all ended at once on an interrupt, after
// which nothing new is made.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace bench {

class LiveSet {
public:
    // Runs make under the lock, so that an ending waits for it, and keeps the name it gives
    // (none when empty); false without running it once the set is being ended.
    bool add(const std::function<std::string()>& make) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (ending_) return false;
        std::string name = make();
        if (!name.empty()) names_.insert(name);
        return true;
    }
    void remove(const std::string& name) {
        std::lock_guard<std::mutex> hold(mutex_);
        names_.erase(name);
    }
    void end_all(const std::function<void(const std::string&)>& end) {
        std::lock_guard<std::mutex> hold(mutex_);
        ending_ = true;
        for (const std::string& name : names_) end(name);
    }

private:
    std::mutex mutex_;
    bool ending_ = false;
    std::set<std::string> names_;
};

}  // namespace bench
