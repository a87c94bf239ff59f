#include "host/host_keys.h"

#include <cstddef>
#include <utility>

#include "host/xterm_emulation.h"
#include "pc/keyboard.h"

namespace platform {

void take_host_keys(std::span<const HostKey> keys, std::vector<uint8_t>& codes) {
    if (keys.empty()) return;
    size_t kept = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        // An extended key comes as 0 and its scan code, always together.
        if (codes[i] == 0 && i + 1 < codes.size()) {
            const HostKey* host = nullptr;
            for (const HostKey& key : keys)
                if (key.scan == codes[i + 1]) host = &key;
            if (host) {
                ++i;
                host->action();
                continue;
            }
            codes[kept++] = codes[i++];
        }
        codes[kept++] = codes[i];
    }
    codes.resize(kept);
}

HostKey emulation_switch(XtermEmulation& xterm, std::function<void(const std::string&)> say,
                         std::function<void()> switched) {
    return {scan::ALT_LETTER['M' - 'A'], [&xterm, say = std::move(say), switched = std::move(switched)] {
                xterm.set_on(!xterm.on());
                say(xterm.on() ? XTERM_ON : XTERM_OFF);
                if (switched) switched();
            }};
}

}  // namespace platform
