// The host's own word to the user, beside the program's screen: a device that went away and
// came back, a connection the far end closed, the keys for help and exit at the start. Lines
// and the keys post to it; the screen shows the last notice, once there is a screen. An empty
// notice takes the last one away.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace platform {

class NoticeBoard {
public:
    using Show = std::function<void(const std::string&)>;

    void show_on(Show show) {
        show_ = std::move(show);
        if (show_ && !text_.empty()) show_(text_);
    }
    void post(const std::string& text) {
        text_ = text;
        if (show_) show_(text_);
    }
    // Takes text away if it is still the one shown: a later notice stays.
    void withdraw(const std::string& text) {
        if (!text.empty() && text_ == text) post("");
    }
    const std::string& text() const { return text_; }

private:
    Show show_;
    std::string text_;
};

}  // namespace platform
