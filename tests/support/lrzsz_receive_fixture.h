// The receiver against an lrzsz sender on a pty, on the real clock: the files the sender
// offers from its outbox, the reception into the inbox (the DOS root), and what arrived.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "serial/com.h"
#include "tests/support/pty_peer.h"
#include "tests/support/test_data.h"

namespace testing_support {

class LrzszReceiveFixture : public PeerTest {
protected:
    LrzszReceiveFixture() {
        outbox = path("out");
        inbox = path("in");
        std::filesystem::create_directory(outbox);
        std::filesystem::create_directory(inbox);
        dos.set_files_root(inbox);
    }

    // A file for the peer to send, with its own contents and the given time.
    std::string offer(const std::string& name, size_t size, int64_t stamp) {
        std::string data = pattern(size, static_cast<unsigned>(size + name.size()));
        write_file(outbox + "/" + name, data);
        utimbuf times{static_cast<time_t>(stamp), static_cast<time_t>(stamp)};
        ::utime((outbox + "/" + name).c_str(), &times);
        return data;
    }

    // Runs receive against argv, started in the outbox, for at most limit_s seconds; the
    // port stays open for the caller to look at and close.
    int16_t receive_from(const std::vector<std::string>& argv, int limit_s, const std::function<int16_t()>& receive) {
        start_peer(argv, outbox);
        // Flow control as the program sets it: RTS holds a streaming sender off while the
        // ring is nearly full.
        open_port(true);
        int16_t result = within(limit_s, receive);
        int32_t start = elapsed_clock();
        exit_status = -1;
        while ((exit_status = peer->wait_exit(0)) < 0 && elapsed_clock() - start < 5 * 18) {
        }
        EXPECT_EQ(com_rx_dropped(), 0u);
        return result;
    }

    std::string received(const std::string& name) const { return read_file(inbox + "/" + name); }
    int64_t mtime(const std::string& name) const {
        struct stat st {};
        return ::stat((inbox + "/" + name).c_str(), &st) == 0 ? st.st_mtime : -1;
    }

    std::string outbox, inbox;
    int exit_status = -1;  // the peer's, after the last receive
};

}  // namespace testing_support
