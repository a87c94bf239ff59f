// A real program on the far end of the line: it runs with its standard input and output
// on a new pseudo-terminal, and the machine's COM2 is wired to the master side, so that
// the design's code talks to it through the emulated UART on the real clock.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/pty_line.h"
#include "main/program_machine.h"
#include "pc/machine.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stopping_host_clock.h"

namespace testing_support {

class PtyPeer {
public:
    // Starts argv (searched on PATH) in dir; its standard error goes to dir/peer.log.
    PtyPeer(const std::vector<std::string>& argv, const std::string& dir);
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    int master_fd() const { return master_; }  // handed to an FdLine, which owns it
    // Waits up to timeout_ms for the program to end; returns its exit status, or -1.
    int wait_exit(int timeout_ms);
    void kill();

private:
    int master_ = -1;
    pid_t pid_ = -1;
};

// The real-clock counterpart of MachineTest: COM2 is wired to a PtyPeer started by the
// test, and files live in a scratch directory.
class PeerTest : public ::testing::Test {
protected:
    PeerTest();
    ~PeerTest() override;

    // Starts the peer in the scratch directory (or in cwd) and wires COM2 to it.
    PtyPeer& start_peer(const std::vector<std::string>& argv, const std::string& cwd = "");
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string read_file(const std::string& full_path) const;
    void write_file(const std::string& full_path, const std::string& bytes) const;
    // COM2 open at 115200 8N1 with the program's flow control: CTS and RTS, and XON/XOFF when
    // xon_xoff (a protocol that escapes them goes without).
    void open_port(bool xon_xoff);
    // Runs transfer with the clock stopping it after limit_s seconds, which fails the test;
    // its result, or -1 when it did not end.
    int16_t within(int limit_s, const std::function<int16_t()>& transfer);

    ScratchDir scratch{"peer"};
    const std::string dir = scratch.path();
    StoppingHostClock clock;
    platform::ProgramMachine program_machine{clock, platform::HOST_SCHEDULE};
    platform::Machine& machine = program_machine.machine();
    platform::Dos& dos = program_machine.dos();
    std::unique_ptr<PtyPeer> peer;
    std::unique_ptr<platform::FdLine> line;
};

// True when a program is on PATH. Real-peer tests fail (never skip) in CI when it is not.
bool on_path(const std::string& program);

// Equal files, or where they part: never the bytes themselves, which can be megabytes.
inline ::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                         << " were expected, first difference at " << at;
}

}  // namespace testing_support
