// The bytes of the line into xfer_receive, for each protocol: headers, names, sizes, times
// and broken blocks. The first byte chooses the protocol (bits 0-1), whether the carrier
// drops once the input is spent (bit 2), and after which callback the user presses Esc
// (bits 4-7, 0 for never). The rest is what the sender says, cut into pieces at each
// "\n--\n": one piece goes out after each byte the receiver sends, so a piece that ends
// inside a block leaves the receiver to time out on it.
//
// Files go to a scratch directory that also holds a settings file, a link to a file
// outside it and a directory. After every run those are as they were, nothing exists
// outside, no descriptor is left open, no partial file is left, the port is handed back, and
// the receiver has given up within its time-outs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/fuzz/receive_harness.h"
#include "xfer/xfer.h"

namespace {

namespace fs = std::filesystem;

// What the callback checks on every call.
struct Watch {
    std::string dir;
    int16_t protocol = 0;
    int abort_at = 0;  // the callback that answers 0, counted from 1
    int calls = 0;
    int64_t size = 0;
    int64_t count = 0;
};
Watch watch;

// XMODEM's file is the one the caller names; a batch file's name is checked as every one is.
void check_name(const char* text) {
    if (watch.protocol > XMODEM_1K) return fuzz_support::check_batch_name(watch.dir, text);
    if (std::strcmp(text, "X.BIN") != 0) std::abort();
}

int16_t status(int16_t event, int64_t value, const char* text) {
    if (event == XS_WAITING) return ++watch.calls == watch.abort_at ? 0 : 1;  // the user may leave a wait too
    if (!text || event < XS_SENDING || event > XS_MESSAGE) std::abort();
    if (event == XS_RECEIVING) {
        check_name(text);
        if (value < 0) std::abort();
        watch.size = value;
        watch.count = 0;
    }
    if (event == XS_RECEIVED) {
        // Counts grow, and never past a size the header gave.
        if (value < watch.count || (watch.protocol >= YMODEM && watch.size > 0 && value > watch.size)) std::abort();
        watch.count = value;
    }
    return ++watch.calls == watch.abort_at ? 0 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz_support::Scratch scratch;
    if (size == 0) return 0;
    const int16_t protocol = static_cast<int16_t>(XMODEM + (data[0] & 3));
    fuzz_support::ReceiveRun run;
    run.pieces = fuzz_support::pieces_of(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    run.drop_at_end = data[0] & 4;
    run.input_size = size;
    run.answers = [](uint8_t) { return true; };
    run.receive = [&](const char* dir) {
        watch = Watch{dir, protocol, data[0] >> 4};
        return xfer_receive(protocol, status, protocol <= XMODEM_1K ? "X.BIN" : dir);
    };
    int16_t result = fuzz_support::run_reception(scratch, run);
    // A file that did not arrive leaves nothing, neither under its name nor as a partial file.
    if (protocol <= XMODEM_1K && result == 0 &&
        (fs::exists(scratch.downloads + "/X.BIN") || fs::exists(scratch.downloads + "/X.BIN.part")))
        std::abort();
    fuzz_support::empty_dir(scratch.downloads, fuzz_support::Scratch::planted);
    return 0;
}
