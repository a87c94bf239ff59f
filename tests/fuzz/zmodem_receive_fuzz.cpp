// The bytes of the line into the ZMODEM receiver: headers of each kind, file information,
// subpackets broken, cut, repeated or out of place, cancels. The first byte chooses whether
// the receiver asks for every control byte escaped (bit 0), whether the carrier drops once
// the input is spent (bit 2), and after which callback the user presses Esc (bits 4-7, 0 for
// never). The rest is what the sender says, in pieces (tests/fuzz/receive_harness.h): one
// goes out after each header the receiver sends.
//
// Besides the checks of every reception: names are plain and inside the directory, counts
// never go back, and a complete batch leaves no partial file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/fuzz/receive_harness.h"
#include "xfer/xfer.h"
#include "xfer/zmodem.h"

namespace {

constexpr uint8_t HEX_HEADER_END = 0x8A;  // the LF, with its high bit, that ends a hex header

struct Watch {
    std::string dir;
    int abort_at = 0;  // the callback that answers 0, counted from 1
    int calls = 0;
    int64_t count = 0;
};
Watch watch;

int16_t status(int16_t event, int64_t value, const char* text) {
    if (event == XS_WAITING) return ++watch.calls == watch.abort_at ? 0 : 1;
    if (!text || (event != XS_NOTE && (event < XS_SENDING || event > XS_MESSAGE))) std::abort();
    if (event == XS_RECEIVING) {
        fuzz_support::check_batch_name(watch.dir, text);
        if (value < 0) std::abort();
        watch.count = 0;
    }
    if (event == XS_RECEIVED) {
        if (value < watch.count) std::abort();
        watch.count = value;
    }
    return ++watch.calls == watch.abort_at ? 0 : 1;
}

bool is_partial(const std::string& name) {
    return name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz_support::Scratch scratch;
    if (size == 0) return 0;
    fuzz_support::ReceiveRun run;
    run.pieces = fuzz_support::pieces_of(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    run.drop_at_end = data[0] & 4;
    run.input_size = size;
    run.answers = [](uint8_t byte) { return byte == HEX_HEADER_END; };
    run.receive = [&](const char* dir) {
        watch = Watch{dir, data[0] >> 4};
        zm_receive_escape_all = data[0] & 1;
        return xfer_receive(ZMODEM, status, dir);
    };
    int16_t result = fuzz_support::run_reception(scratch, run);
    if (result == 1)
        for (const auto& entry : std::filesystem::directory_iterator(scratch.downloads))
            if (is_partial(entry.path().filename().string())) std::abort();
    fuzz_support::empty_dir(scratch.downloads, fuzz_support::Scratch::planted);
    return 0;
}
