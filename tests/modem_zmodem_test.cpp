// ZMODEM through the virtual modem's call, both ways, to lrzsz on a BBS of the test's own: a
// raw TCP port, and a telnet server that opens with its offers of an 8-bit line, doubles every
// 0xFF it sends and takes the caller's commands and doubled 0xFF out of what it passes on. The
// files are made of 0xFF runs and every byte value, so that a missed doubling or undoubling
// either way shows as a wrong file or a failed transfer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "serial/com.h"
#include "tests/support/modem_fixture.h"
#include "tests/support/pty_peer.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_data.h"
#include "xfer/xfer.h"

using namespace testing_support;

namespace {

// Sends the same three files over four calls, raw and telnet in each direction, and checks that
// they arrive unchanged. The real sz or rz runs on a pty, a Bbs thread carries bytes between that
// pty and the socket the modem dials, and the test's own thread runs our side of the transfer.
// Success needs every part to agree: the result, the completion reports, the program's exit
// status, the hang-up, the contents and the list of names.
constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DONT = 254, DO = 253;
constexpr uint8_t BINARY = 0, SGA = 3;

// What a telnet server makes of its caller's bytes: commands and subnegotiations taken out,
// IAC IAC one 0xFF.
class TelnetIn {
public:
    // The state lasts between calls, so a command split over two reads is still taken out whole.
    void take(uint8_t b, std::string& data) {
        switch (state_) {
        case State::DATA:
            if (b == IAC) state_ = State::COMMAND;
            else data.push_back(static_cast<char>(b));
            break;
        case State::COMMAND:
            if (b == IAC) data.push_back(static_cast<char>(b));
            // SB opens a subnegotiation and WILL to DONT are followed by one option byte; any
            // other command ends here. A doubled IAC ends here too, after the line above has kept
            // one 0xFF.
            state_ = b == SB ? State::SUB : b >= WILL && b <= DONT ? State::OPTION : State::DATA;
            break;
        case State::OPTION: state_ = State::DATA; break;
        case State::SUB: state_ = b == IAC ? State::SUB_IAC : State::SUB; break;
        // Only IAC SE closes a subnegotiation; a doubled IAC inside it goes back to skipping.
        case State::SUB_IAC: state_ = b == SE ? State::DATA : State::SUB; break;
        }
    }

private:
    enum class State { DATA, COMMAND, OPTION, SUB, SUB_IAC };
    State state_ = State::DATA;
};

// The BBS: it takes one call on server and passes bytes between it and program's pty until
// either side ends. Both descriptors are non-blocking and what one side cannot take yet
// waits, so a program that streams without reading never holds up the other way.
class Bbs {
public:
    // accept() runs on the thread, so the constructor returns before the modem has dialled. The
    // server and the program are held by reference and have to outlive this object.
    Bbs(const TcpServer& server, PtyPeer& program, bool telnet)
        : thread_([this, &server, &program, telnet] { serve(server.accept(), program.master_fd(), telnet); }) {}
    // The loop looks at stop_ at least every 20 ms, the limit of its poll, so the join is short
    // once a call is running.
    ~Bbs() {
        stop_ = true;
        thread_.join();
    }
    Bbs(const Bbs&) = delete;
    Bbs& operator=(const Bbs&) = delete;

private:
    void serve(int call, int program, bool telnet) {
        if (call < 0) return;
        std::string to_call, to_program;
        // The same four requests the modem makes, so both ends open at once and each takes the
        // other's as agreement.
        if (telnet)
            for (uint8_t option : {BINARY, SGA})
                to_call += {char(IAC), char(WILL), char(option), char(IAC), char(DO), char(option)};
        TelnetIn in;
        ::fcntl(call, F_SETFL, ::fcntl(call, F_GETFL) | O_NONBLOCK);
        ::fcntl(program, F_SETFL, ::fcntl(program, F_GETFL) | O_NONBLOCK);
        while (!stop_) {
            // Writability is asked for only while something waits; a socket with room is writable
            // nearly all the time, and poll would return at once and spin.
            pollfd fds[2] = {{call, static_cast<short>(POLLIN | (to_call.empty() ? 0 : POLLOUT)), 0},
                             {program, static_cast<short>(POLLIN | (to_program.empty() ? 0 : POLLOUT)), 0}};
            if (::poll(fds, 2, 20) < 0 && errno != EINTR) break;
            char buf[4096];
            if (fds[0].revents & POLLIN) {
                ssize_t n = ::read(call, buf, sizeof buf);
                // Zero means the caller hung up. EAGAIN only means nothing is there yet, and the
                // loop below then runs no times.
                if (n <= 0 && !(n < 0 && errno == EAGAIN)) break;
                for (ssize_t i = 0; i < n; ++i) {
                    if (telnet) in.take(static_cast<uint8_t>(buf[i]), to_program);
                    else to_program.push_back(buf[i]);
                }
            }
            // A hang-up on the pty may come without POLLIN, and only the read shows whether output
            // is still left or the program is gone.
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::read(program, buf, sizeof buf);
                if (n <= 0 && !(n < 0 && errno == EAGAIN)) break;  // EIO: the program has ended
                for (ssize_t i = 0; i < n; ++i) {
                    to_call.push_back(buf[i]);
                    if (telnet && static_cast<uint8_t>(buf[i]) == IAC) to_call.push_back(buf[i]);
                }
            }
            if (!flush(call, to_call) || !flush(program, to_program)) break;
        }
        // The loop can end on the program's side with bytes for the caller still waiting, so they
        // get one more try before the close.
        flush(call, to_call);
        ::close(call);
    }

    // Sends what fits and keeps the rest. A full buffer is no failure and returns true; false
    // means that this side is finished.
    static bool flush(int fd, std::string& pending) {
        if (pending.empty()) return true;
        ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        // send() works only on sockets and is there for MSG_NOSIGNAL, so that a closed call gives
        // an error and not a signal. The pty answers ENOTSOCK and gets a plain write.
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, pending.data(), pending.size());
        if (n < 0) return errno == EAGAIN;
        pending.erase(0, static_cast<size_t>(n));
        return true;
    }

    // Declared before thread_, so it is set before the thread starts to read it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Globals, because the transfer takes note() as a plain function with no place for an object.
std::string g_reports;
size_t g_completed = 0;
int16_t note(int16_t event, int64_t value, const char* text) {
    if (event != XS_ERROR && event != XS_MESSAGE && event != XS_NOTE) return 1;
    g_reports += std::string(text) + " " + std::to_string(value) + "\n";
    // Counted on the exact text, and compared with the number of files after each transfer.
    if (std::string(text) == "Transfer Successfully Completed") ++g_completed;
    return 1;
}

// A file that cannot be opened reads as empty, which fails the compare because none of the files
// sent is empty.
std::string read_whole(const std::string& path) {
    std::string s;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[65536];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    if (fd >= 0) ::close(fd);
    return s;
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

class ModemZmodemTest : public ModemNetTest {};

TEST_F(ModemZmodemTest, FilesCrossARawAndATelnetCallBothWays) {
    ASSERT_TRUE(on_path("sz") && on_path("rz")) << "lrzsz is missing";
    std::string every_byte, ff_runs;
    // The cast wraps at 256, so this is all byte values in order, 64 times: 16384 bytes.
    for (int i = 0; i < 256 * 64; ++i) every_byte.push_back(static_cast<char>(i));
    // An x at every seventh place leaves runs of six 0xFF between them.
    for (int i = 0; i < 4096; ++i) ff_runs.push_back(static_cast<char>(i % 7 == 0 ? 'x' : IAC));
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Every-Byte.bin", every_byte}, {"ff.runs", ff_runs}, {"Random.DAT", pattern(200'000, 3)}};
    struct Case {
        const char* what;
        bool telnet;
        bool morvex_sends;
    };
    const Case cases[] = {
        {"raw, from sz", false, false},
        {"raw, to rz", false, true},
        {"telnet, from sz", true, false},
        {"telnet, to rz", true, true},
    };
    command("ATE0", "OK");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDir ours("modem-zmodem"), theirs("modem-zmodem");
        const std::string& from = c.morvex_sends ? ours.path() : theirs.path();
        const std::string& to = c.morvex_sends ? theirs.path() : ours.path();
        // sz needs the file names as arguments, while rz gets them from the sender through the
        // protocol.
        std::vector<std::string> argv = {c.morvex_sends ? "rz" : "sz", "-b"};
        std::vector<const char*> list;
        for (const auto& [name, bytes] : files) {
            std::FILE* f = std::fopen((from + "/" + name).c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            std::fclose(f);
            if (!c.morvex_sends) argv.push_back(name);
            list.push_back(name.c_str());
        }
        // The null pointer ends the list for xfer_send.
        list.push_back(nullptr);
        program_machine.dos().set_files_root(ours.path());

        TcpServer server;
        PtyPeer program(argv, theirs.path());
        int exit_status = -1;
        {
            Bbs bbs(server, program, c.telnet);
            // Set before the dial, so that the CONNECT line reports 115200.
            com_set_baud(115200);
            command("ATDT127.0.0.1:" + std::to_string(server.port()), "CONNECT 115200\r\n");
            g_reports.clear();
            g_completed = 0;
            int16_t result = c.morvex_sends ? xfer_send(ZMODEM, note, list.data()) : xfer_receive(ZMODEM, note, ".");
            EXPECT_EQ(result, 1) << g_reports;
            EXPECT_EQ(g_completed, files.size()) << g_reports;
            // Waits while the Bbs still runs, because the program's last bytes need it to reach
            // the other end.
            exit_status = program.wait_exit(10'000);
            received.clear();
            EXPECT_TRUE(modem_wait_for(received, "NO CARRIER", 5 * SEC)) << "the BBS hangs up after the program";
        }
        EXPECT_EQ(exit_status, 0) << read_whole(theirs.path() + "/peer.log");
        std::set<std::string> want;
        for (const auto& [name, bytes] : files) {
            want.insert(name);
            // Compares inside EXPECT_TRUE, so a failure does not print up to 200,000 bytes of
            // binary data.
            EXPECT_TRUE(read_whole(to + "/" + name) == bytes) << name << " is not what was sent";
        }
        // The program's log lies in its own directory, which is the receiving one only when we
        // send.
        if (c.morvex_sends) want.insert("peer.log");
        // The whole listing has to match, so a renamed, doubled or stray file fails as well as a
        // lost one.
        EXPECT_EQ(names_in(to), want);
    }
}

}  // namespace
