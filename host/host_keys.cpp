/*
 * Filters typed codes against the host's table of keys, and builds the entry that switches the
 * emulation.
 */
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
        bool extended = codes[i] == 0 && i + 1 < codes.size();
        uint8_t code = codes[i], scan = extended ? codes[i + 1] : 0;
        const HostKey* host = nullptr;
        bool taken = false;
        // The loop goes on after a scan code matches, so a later entry's take_all can still claim
        // the key, and then the matched action does not run.
        for (const HostKey& key : keys) {
            if (key.take_all && key.take_all(code, scan)) taken = true;
            if (taken) break;
            if (extended && key.scan == scan) host = &key;
        }
        if (extended) ++i;
        if (taken) continue;
        if (host) {
            host->action();
            continue;
        }
        // kept never passes the read position, so the codes are packed in place; i already stands
        // on the scan code here.
        if (extended) codes[kept++] = 0;
        codes[kept++] = codes[i];
    }
    codes.resize(kept);
}

HostKey emulation_switch(XtermEmulation& xterm, std::function<void(const std::string&)> say,
                         std::function<void()> switched) {
    // The action holds xterm by reference, so xterm must outlive the returned key.
    return {scan::ALT_LETTER['M' - 'A'], [&xterm, say = std::move(say), switched = std::move(switched)] {
                xterm.set_on(!xterm.on());
                say(xterm.on() ? XTERM_ON : XTERM_OFF);
                if (switched) switched();
            }};
}

}  // namespace platform
