// The host's serial lines: the wiring variables, a serial device through termios (on a
// pty pair, which shows speed and format though it has no modem lines), a pty's link, and
// raw TCP.
#include <asm/termbits.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "pc/clock.h"
#include "host/notice_board.h"
#include "host/pty_line.h"
#include "host/tcp_line.h"
#include "host/tty_line.h"
#include "host/tty_termios.h"
#include "main/wiring.h"
#include "pc/machine.h"
#include "tests/support/scratch_dir.h"

using platform::LineParams;
using platform::ModemStatus;
using platform::Parity;
using platform::WiringSpec;

namespace {

using Kind = WiringSpec::Kind;

TEST(HostWiring, ParsesEachKindAndRefusesTheRest) {
    struct Case {
        const char* value;
        std::optional<WiringSpec> plan;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", WiringSpec{Kind::DEVICE, "/dev/ttyUSB0", "", ""}},
        {"pty:/tmp/com2", WiringSpec{Kind::PTY, "/tmp/com2", "", ""}},
        {"tcp:bbs.example.org:23", WiringSpec{Kind::TCP, "", "bbs.example.org", "23"}},
        {"tcp:127.0.0.1:65535", WiringSpec{Kind::TCP, "", "127.0.0.1", "65535"}},
        {"tcp:[::1]:2323", WiringSpec{Kind::TCP, "", "::1", "2323"}},
        {"pty:", std::nullopt},
        {"tcp:host", std::nullopt},
        {"tcp::23", std::nullopt},
        {"tcp:host:0", std::nullopt},
        {"tcp:host:65536", std::nullopt},
        {"tcp:host:23x", std::nullopt},
        {"tcp:host:", std::nullopt},
        {"modem", WiringSpec{Kind::MODEM, "", "", ""}},
        {"none", WiringSpec{Kind::NONE, "", "", ""}},
        {"modem2", std::nullopt},
        {"ttyUSB0", std::nullopt},
        {"serial:/dev/ttyS0", std::nullopt},
        {"direct:/dev/ttyUSB0", WiringSpec{Kind::DEVICE, "/dev/ttyUSB0", "", "", true}},
        {"direct:pty:/tmp/com2", WiringSpec{Kind::PTY, "/tmp/com2", "", "", true}},
        {"direct:tcp:board:2000", WiringSpec{Kind::TCP, "", "board", "2000", true}},
        {"direct:modem", std::nullopt},
        {"direct:none", std::nullopt},
        {"direct:direct:/dev/ttyS0", std::nullopt},
        {"direct:", std::nullopt},
        {"direct:tcp:host", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(platform::parse_wiring(c.value, error), c.plan) << c.value;
        EXPECT_EQ(error.empty(), c.plan.has_value()) << c.value << ": " << error;
    }
}

// A pty pair standing in for a serial device: the line opens the slave by its path, the
// test holds the master, whose termios requests answer for the slave.
class TtyOnPty : public ::testing::Test {
protected:
    TtyOnPty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::abort();
        slave_path = ::ptsname(master);
        std::string error;
        line = platform::TtyLine::open(slave_path, error);
        if (!line) ADD_FAILURE() << error;
    }
    ~TtyOnPty() override {
        line.reset();
        ::close(master);
    }
    termios2 settings() const {
        termios2 t{};
        EXPECT_EQ(::ioctl(master, TCGETS2, &t), 0);
        return t;
    }
    // Bytes the line hands over within a second, as the UART would take them.
    std::string receive(size_t count) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            now += 2000;  // past the line's retry interval for a dry descriptor
            int byte = line->receive(now);
            if (byte >= 0)
                got.push_back(static_cast<char>(byte));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return got;
    }
    std::string read_master(size_t count) const {
        std::string got;
        char buffer[256];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 10) == 1) {
                ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0) got.append(buffer, static_cast<size_t>(n));
            }
        }
        return got;
    }

    int master = -1;
    std::string slave_path;
    std::unique_ptr<platform::TtyLine> line;
    uint64_t now = 0;
};

TEST_F(TtyOnPty, OpensRawWithoutTheKernelsFlowControl) {
    termios2 t = settings();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | INPCK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
}

// Each format and speed the UART can be given, as the device's control flags.
TEST(HostTty, TheUartsFormatAndSpeedAsControlFlags) {
    struct Case {
        LineParams params;
        unsigned format, speed;
    };
    const Case cases[] = {
        {{2400, 8, Parity::NONE, 1}, CS8, B2400},
        {{9600, 7, Parity::EVEN, 1}, CS7 | PARENB, B9600},
        {{115200, 8, Parity::ODD, 2}, CS8 | PARENB | PARODD | CSTOPB, B115200},
        {{300, 5, Parity::MARK, 1}, CS5 | PARENB | PARODD | CMSPAR, B300},
        {{1200, 6, Parity::SPACE, 2}, CS6 | PARENB | CMSPAR | CSTOPB, B1200},
        {{50, 8, Parity::NONE, 1}, CS8, B50},
        {{4000000, 8, Parity::NONE, 1}, CS8, B4000000},
        // Divisors 8 and 4: rates a modem speaks that the classic table lacks.
        {{14400, 8, Parity::NONE, 1}, CS8, BOTHER},
        {{28800, 8, Parity::NONE, 1}, CS8, BOTHER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::tty_format_flags(c.params), c.format) << c.params.speed;
        EXPECT_EQ(platform::tty_speed_code(c.params.speed), c.speed) << c.params.speed;
    }
}

// A device that runs near the rate asked took it; one far from it refused it.
TEST(HostTty, ARateIsTakenWithinTwoPerCent) {
    struct Case {
        int32_t asked, got;
        bool taken;
    };
    const Case cases[] = {
        {921600, 921600, true},  {921600, 923077, true},  {3000000, 2941176, true}, {3000000, 2939999, false},
        {3000000, 115200, false}, {115200, 117504, true}, {115200, 117505, false},  {50, 51, true},
        {4000000, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::tty_speed_taken(c.asked, c.got), c.taken) << c.asked << " " << c.got;
}

// A pty shows the speed and the stop bits and parity sense it is given; it keeps its
// word size at 8 and parity off whatever it is told.
TEST_F(TtyOnPty, TheUartsSpeedAndFormatReachTheDevice) {
    struct Case {
        LineParams params;
        tcflag_t shown;  // PARODD, CMSPAR and CSTOPB
        tcflag_t speed;  // the CBAUD field
    };
    const Case cases[] = {
        {{2400, 8, Parity::NONE, 1}, 0, B2400},
        {{115200, 8, Parity::ODD, 2}, PARODD | CSTOPB, B115200},
        {{300, 7, Parity::MARK, 1}, PARODD | CMSPAR, B300},
        {{14400, 8, Parity::NONE, 2}, CSTOPB, BOTHER},
        {{28800, 8, Parity::NONE, 1}, 0, BOTHER},
        {{921600, 8, Parity::NONE, 1}, 0, B921600},
        {{3000000, 8, Parity::NONE, 1}, 0, B3000000},
        {{250000, 8, Parity::NONE, 1}, 0, BOTHER},
        {{1000003, 8, Parity::NONE, 1}, 0, BOTHER},
    };
    for (const Case& c : cases) {
        line->set_params(c.params, 0);
        EXPECT_EQ(line->refusal(), "") << c.params.speed;
        termios2 t = settings();
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR | CSTOPB), c.shown) << c.params.speed;
        EXPECT_EQ(t.c_cflag & CBAUD, c.speed) << c.params.speed;
        EXPECT_EQ(t.c_ospeed, static_cast<speed_t>(c.params.speed));
        EXPECT_EQ(t.c_ispeed, static_cast<speed_t>(c.params.speed));
    }
}

// An unset divisor latch reads as speed 0; passing it on as B0 would hang up the device.
TEST_F(TtyOnPty, SpeedZeroKeepsTheSpeed) {
    line->set_params({9600, 8, Parity::NONE, 1}, 0);
    line->set_params({0, 8, Parity::NONE, 2}, 0);
    termios2 t = settings();
    EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));
}

TEST_F(TtyOnPty, BytesPassUntouchedBothWays) {
    const std::string bytes("\r\n\x11\x13\x03\x7f\x00\xff", 8);
    for (char c : bytes) line->send(static_cast<uint8_t>(c), 0);
    line->flush();
    EXPECT_EQ(read_master(bytes.size()), bytes);
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(receive(bytes.size()), bytes);
}

// The driver throttles the far end by RTS: while it is low the line hands nothing over.
TEST_F(TtyOnPty, RtsLowHoldsTheFarEndsBytes) {
    line->set_control(true, false, 0);
    ASSERT_EQ(::write(master, "abc", 3), 3);
    EXPECT_EQ(receive(1), "");
    line->set_control(true, true, 0);
    EXPECT_EQ(receive(3), "abc");
}

// Linux takes a break on either side of a pty and carries nothing across: no NUL with
// PARMRK on the slave's side, no status in the master's packet mode. So the line says it
// carries none, and the key can say so.
TEST_F(TtyOnPty, APtyCarriesNoBreak) {
    termios2 t = settings();
    t.c_iflag = (t.c_iflag | PARMRK | INPCK) & ~(IGNBRK | BRKINT);
    ASSERT_EQ(::ioctl(master, TCSETS2, &t), 0);
    ASSERT_EQ(::ioctl(master, TIOCSBRK), 0);
    ASSERT_EQ(::ioctl(master, TIOCCBRK), 0);
    EXPECT_EQ(receive(1), "") << "the slave's side saw the master's break";
    int on = 1;
    ASSERT_EQ(::ioctl(master, TIOCPKT, &on), 0);
    ASSERT_EQ(::ioctl(line->fd(), TIOCSBRK), 0);
    ASSERT_EQ(::ioctl(line->fd(), TIOCCBRK), 0);
    EXPECT_EQ(read_master(1), "") << "the master saw the slave's break";
    EXPECT_FALSE(line->set_break(true, 0));
    EXPECT_FALSE(line->set_break(false, 0));
}

// A pty has no modem lines: the line then behaves as a three-wire cable whose far end is
// always ready, so the driver's CTS handshake does not stop every byte.
TEST_F(TtyOnPty, WithoutModemLinesTheFarEndIsAlwaysReady) {
    line->set_control(true, true, 0);
    EXPECT_EQ(line->status(0), (ModemStatus{true, true, false, true}));
    line->set_control(false, false, 0);
    EXPECT_EQ(line->status(platform::HOST_SCHEDULE.device_status_us), (ModemStatus{true, true, false, true}));
}

TEST(HostTty, AMissingOrNonSerialDeviceIsRefusedWithTheReason) {
    std::string error;
    EXPECT_EQ(platform::TtyLine::open("/nonexistent/ttyUSB9", error), nullptr);
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_EQ(platform::TtyLine::open("/dev/null", error), nullptr);
    EXPECT_EQ(error, "not a serial device");
}

// A listening socket on the loopback and the line connected to it.
class TcpPair : public ::testing::Test {
protected:
    TcpPair() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port = std::to_string(ntohs(address.sin_port));
    }
    ~TcpPair() override {
        line.reset();
        if (peer >= 0) ::close(peer);
        ::close(listener);
    }
    void connect() {
        std::string error;
        line = platform::TcpLine::open("127.0.0.1", port, error);
        ASSERT_NE(line, nullptr) << error;
        line->announce_to(board, "COM2");
        peer = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
    }
    // What the peer reads within a second: the bytes, or "EOF" once the line closed.
    std::string peer_reads() const {
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1) return "";
        char buffer[64];
        ssize_t n = ::read(peer, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "EOF";
    }
    int receive_one() {
        for (int i = 0; i < 1000; ++i) {
            now += 2000;
            int byte = line->receive(now);
            if (byte >= 0 || !line->status(now).dcd) return byte;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }

    int listener = -1, peer = -1;
    std::string port;
    platform::NoticeBoard board;
    std::unique_ptr<platform::TcpLine> line;
    uint64_t now = 0;
};

TEST_F(TcpPair, CarriesBytesWithCarrierOn) {
    connect();
    EXPECT_EQ(line->status(0), (ModemStatus{true, true, false, true}));
    line->send('h', 0);
    line->send('i', 0);
    line->flush();
    EXPECT_EQ(peer_reads(), "hi");
    ASSERT_EQ(::write(peer, "x", 1), 1);
    EXPECT_EQ(receive_one(), 'x');
}

TEST_F(TcpPair, DroppingDtrHangsUp) {
    connect();
    line->set_control(true, true, 0);
    line->send('!', 0);
    line->set_control(false, true, 0);
    EXPECT_EQ(peer_reads(), "!");  // typed before the hang-up, still delivered
    EXPECT_EQ(peer_reads(), "EOF");
    EXPECT_FALSE(line->status(0).dcd);
    short events = 0;
    EXPECT_EQ(line->wait_fd(events), -1);  // nothing more to wait for on it
    line->set_control(true, true, 0);
    EXPECT_FALSE(line->status(0).dcd);  // a hang-up is for good
    EXPECT_EQ(board.text(), "") << "the user's own hang-up is no news";
}

// A raw byte stream has no break: nothing goes to the far end for one.
TEST_F(TcpPair, CarriesNoBreak) {
    connect();
    EXPECT_FALSE(line->set_break(true, 0));
    EXPECT_FALSE(line->set_break(false, 0));
    line->flush();
    EXPECT_EQ(peer_reads(), "");
}

// What the line had read before a hang-up is not handed to the UART after it, a byte or a
// FIFO's worth at a time.
TEST_F(TcpPair, NothingIsReceivedAfterAHangUp) {
    connect();
    line->set_control(true, true, 0);
    ASSERT_EQ(::write(peer, "abc", 3), 3);
    EXPECT_EQ(receive_one(), 'a');
    line->set_control(false, true, now);
    uint8_t rest[16];
    EXPECT_EQ(line->receive_some(rest, sizeof rest, now), 0u);
    EXPECT_EQ(line->receive(now), -1);
}

// The far end's close is a lost carrier for the program, and the line says what happened,
// once.
TEST_F(TcpPair, TheFarEndClosingDropsTheCarrierAndSaysSo) {
    connect();
    EXPECT_EQ(board.text(), "");
    ::close(peer);
    peer = -1;
    EXPECT_EQ(receive_one(), -1);
    EXPECT_FALSE(line->status(now).dcd);
    EXPECT_EQ(board.text(), "COM2: tcp:127.0.0.1:" + port + " closed by the far end");
    board.post("");
    line->send('x', now);
    line->set_control(false, true, now);
    EXPECT_EQ(board.text(), "") << "said once";
}

TEST_F(TcpPair, ARefusedConnectionIsReportedWithTheReason) {
    ::close(listener);
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    std::string error;
    EXPECT_EQ(platform::TcpLine::open("127.0.0.1", port, error), nullptr);
    EXPECT_EQ(error, "Connection refused");
}

// What is at the path on the way in and what is left on the way out: "" for nothing, else its
// kind and contents or target.
std::string found_at(const std::string& path) {
    namespace fs = std::filesystem;
    fs::file_status status = fs::symlink_status(path);
    if (fs::is_symlink(status)) return "link " + fs::read_symlink(path).string();
    if (fs::is_directory(status)) return "directory";
    if (fs::is_regular_file(status)) {
        std::ifstream in(path);
        std::ostringstream contents;
        contents << in.rdbuf();
        return "file " + contents.str();
    }
    return "";
}

// Makes what found_at would say is there.
void put_at(const std::string& path, const std::string& what) {
    if (what.starts_with("link ")) {
        ASSERT_EQ(::symlink(what.substr(5).c_str(), path.c_str()), 0);
    } else if (what == "directory") {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    } else if (what.starts_with("file ")) {
        std::ofstream(path) << what.substr(5);
    }
    ASSERT_EQ(found_at(path), what);
}

// A pty whose slave stays open for as long as the object, as another program's would.
struct HeldPty {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    std::string slave = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : "";
    ~HeldPty() {
        if (master >= 0) ::close(master);
    }
};

// The path of a pty's link takes the place of an earlier run's link to a pty's slave that is
// gone; anything else there, a link to a pty in use among it, is refused and left as it was.
TEST(HostPty, TheLinkReplacesOnlyAnEarlierRunsLink) {
    testing_support::ScratchDir scratch("pty");
    const std::string path = scratch.path() + "/com2";
    HeldPty other;
    ASSERT_FALSE(other.slave.empty());
    struct Case {
        std::string there;  // as found_at says it
        bool replaced;
    };
    const Case cases[] = {
        {"", true},
        {"link /dev/pts/987654", true},
        {"link " + other.slave, false},
        {"file notes", false},
        {"directory", false},
        {"link /etc/passwd", false},
        {"link /dev/pts/ptmx", false},
        {"link /dev/pts/", false},
        {"link pts/3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.there);
        ASSERT_NO_FATAL_FAILURE(put_at(path, c.there));
        std::string error;
        std::unique_ptr<platform::PtyLine> line = platform::PtyLine::open(path, error);
        if (!c.replaced) {
            EXPECT_EQ(line, nullptr);
            bool in_use = c.there == "link " + other.slave;
            EXPECT_EQ(error, in_use ? path + " leads to " + other.slave + ", a pty in use"
                                    : path + " exists and is not a pty link");
            EXPECT_EQ(found_at(path), c.there);
            std::filesystem::remove(path);
            continue;
        }
        ASSERT_NE(line, nullptr) << error;
        std::string made = found_at(path);
        EXPECT_TRUE(made.starts_with("link /dev/pts/") && made != c.there) << made;
        int far = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(far, 0) << "the link leads to the new pty's slave";
        if (far >= 0) ::close(far);
        line.reset();
        EXPECT_EQ(found_at(path), "") << "removed at the end";
    }
}

// At the end the link goes only while it still leads to the line's slave: whatever has been put
// in its place since is someone else's.
TEST(HostPty, TheEndRemovesOnlyTheLinkItMade) {
    testing_support::ScratchDir scratch("pty");
    const std::string path = scratch.path() + "/com2";
    // What took the link's place, as found_at says it.
    for (const std::string since : {"", "file notes", "link /dev/pts/987654", "directory"}) {
        SCOPED_TRACE(since);
        std::string error;
        std::unique_ptr<platform::PtyLine> line = platform::PtyLine::open(path, error);
        ASSERT_NE(line, nullptr) << error;
        if (!since.empty()) {
            ASSERT_EQ(::unlink(path.c_str()), 0);
            ASSERT_NO_FATAL_FAILURE(put_at(path, since));
        }
        line.reset();
        EXPECT_EQ(found_at(path), since);
        std::filesystem::remove(path);
    }
}

// A shell's window: a child leading a new session whose controlling terminal is a pty's
// slave, for as long as the object.
struct SessionOnPty {
    HeldPty pty;
    pid_t child = -1;
    int hold = -1;  // the child waits for its end to close

    SessionOnPty() {
        int ready[2], wait[2];
        if (pty.slave.empty() || ::pipe(ready) != 0 || ::pipe(wait) != 0) std::abort();
        const char* slave = pty.slave.c_str();
        child = ::fork();
        if (child < 0) std::abort();
        if (child == 0) {
            ::close(ready[0]);
            ::close(wait[1]);
            char c = 0;
            // Opened without O_NOCTTY by a session leader, the slave becomes its terminal.
            if (::setsid() < 0 || ::open(slave, O_RDWR) < 0 || ::write(ready[1], &c, 1) != 1) ::_exit(1);
            while (::read(wait[0], &c, 1) < 0 && errno == EINTR) {}
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(wait[0]);
        hold = wait[1];
        char c;
        if (::read(ready[0], &c, 1) != 1) std::abort();
        ::close(ready[0]);
    }
    ~SessionOnPty() {
        ::close(hold);
        ::waitpid(child, nullptr, 0);
    }
};

// A shell's terminal is refused by its own name and through a link, before anything is done to it.
TEST(HostTty, ASessionsTerminalIsNeverOpened) {
    SessionOnPty shell;
    testing_support::ScratchDir scratch("tty");
    const std::string link = scratch.path() + "/com2";
    ASSERT_EQ(::symlink(shell.pty.slave.c_str(), link.c_str()), 0);
    for (const std::string& path : {shell.pty.slave, link}) {
        std::string error;
        EXPECT_EQ(platform::TtyLine::open(path, error), nullptr) << path;
        EXPECT_EQ(error, "the controlling terminal of another session") << path;
    }
    int fd = ::open(shell.pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "left unlocked";
    ::close(fd);
}

// A line whose device went away (its pty's far end closed) takes back only the same device:
// through a link made anew, as socat's restart or udev's makes it, of the same kind and no
// shell's terminal; never by a pty's own number, nor through an old link that leads
// somewhere again.
TEST(HostTty, AGoneDeviceComesBackOnlyAsItself) {
    SessionOnPty shell;
    const uint64_t look_us = platform::HOST_SCHEDULE.gone_device_look_us;
    struct Case {
        const char* what;
        bool by_link;  // the line opens com2, a link to the pty by way of the link pts; else the pty's own name
        // What is put at the path while it is gone, given the scratch directory and the next pty.
        std::function<void(const std::string& dir, const std::string& next)> then;
        bool back;
    };
    auto link_anew = [](const std::string& dir, const std::string& to) {
        ASSERT_EQ(::symlink(to.c_str(), (dir + "/new").c_str()), 0);
        ASSERT_EQ(::rename((dir + "/new").c_str(), (dir + "/com2").c_str()), 0);
    };
    const Case cases[] = {
        {"the next pty, maybe with its number", false, [](const std::string&, const std::string&) {}, false},
        {"the old link leading to the next pty", true,
         [](const std::string& dir, const std::string& next) {
             ASSERT_EQ(::symlink(next.c_str(), (dir + "/new").c_str()), 0);
             ASSERT_EQ(::rename((dir + "/new").c_str(), (dir + "/pts").c_str()), 0);
         },
         false},
        {"a link made anew to the next pty", true, [&](const std::string& dir, const std::string& next) { link_anew(dir, next); },
         true},
        // As socat restarted makes it, first the old link gone; moved aside rather than removed, so
        // that the file system cannot hand its inode to the new one.
        {"the link gone, then made anew", true,
         [](const std::string& dir, const std::string& next) {
             ASSERT_EQ(::rename((dir + "/com2").c_str(), (dir + "/old").c_str()), 0);
             ASSERT_EQ(::symlink(next.c_str(), (dir + "/com2").c_str()), 0);
         },
         true},
        {"a link made anew to another kind of device", true,
         [&](const std::string& dir, const std::string&) { link_anew(dir, "/dev/ptmx"); }, false},
        {"a link made anew to a shell's terminal", true,
         [&](const std::string& dir, const std::string&) { link_anew(dir, shell.pty.slave); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScratchDir scratch("tty");
        const std::string& dir = scratch.path();
        auto first = std::make_unique<HeldPty>();
        ASSERT_FALSE(first->slave.empty());
        std::string path = first->slave;
        if (c.by_link) {
            path = dir + "/com2";
            ASSERT_EQ(::symlink(first->slave.c_str(), (dir + "/pts").c_str()), 0);
            ASSERT_EQ(::symlink((dir + "/pts").c_str(), path.c_str()), 0);
        }
        std::string error;
        std::unique_ptr<platform::TtyLine> line = platform::TtyLine::open(path, error);
        ASSERT_NE(line, nullptr) << error;
        platform::NoticeBoard board;
        line->announce_to(board, "COM2");
        uint64_t now = 0;

        first.reset();
        EXPECT_EQ(line->receive(now), -1);
        ASSERT_TRUE(line->gone());
        EXPECT_EQ(board.text(), "COM2: " + path + (c.by_link ? " is gone; waiting for it to come back"
                                                             : " is gone for good: its number will be another pty's"));
        HeldPty next;
        ASSERT_FALSE(next.slave.empty());
        ASSERT_NO_FATAL_FAILURE(c.then(dir, next.slave));
        // Looked for once the schedule's time has passed since it went, and once more.
        for (int look = 0; look < 3; ++look) line->receive(now += look_us);
        EXPECT_EQ(line->gone(), !c.back);
        if (!c.back) {
            EXPECT_EQ(line->next_event_us(now), c.by_link ? now + look_us : platform::NEVER_US);
            continue;
        }
        EXPECT_EQ(board.text(), "COM2: " + path + " is back");
        ASSERT_EQ(::write(next.master, "x", 1), 1);
        short events = 0;
        pollfd p{line->wait_fd(events), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 1000), 1);
        EXPECT_EQ(line->receive(now += look_us), 'x') << "the new pty's bytes reach the line";
    }
}

// The variables wire what opens, name what does not on standard error, and leave it absent.
TEST(HostWiring, WiresFromTheEnvironment) {
    testing_support::ScratchDir dir("wiring");
    std::string link = dir.path() + "/com3";
    ::setenv("MORVEX_COM1", "/nonexistent/ttyS0", 1);
    ::setenv("MORVEX_COM2", "none", 1);
    ::setenv("MORVEX_COM3", ("pty:" + link).c_str(), 1);
    ::setenv("MORVEX_COM4", "bogus", 1);
    platform::VirtualClock clock;
    platform::Machine machine(clock, platform::VIRTUAL_SCHEDULE);
    {
        testing::internal::CaptureStderr();
        platform::Wiring wiring = platform::wire_from_environment(machine);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "morvex: COM1 (MORVEX_COM1=/nonexistent/ttyS0): No such file or directory\n"
                  "morvex: COM4 (MORVEX_COM4=bogus): unknown wiring (a device path, pty:PATH, tcp:HOST:PORT, modem or none)\n");
        EXPECT_EQ(machine.uart(1), nullptr);
        EXPECT_EQ(machine.uart(2), nullptr);
        EXPECT_NE(machine.uart(3), nullptr);
        EXPECT_EQ(machine.uart(4), nullptr);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        // Until someone opens the far end the line is down; the slave starts raw.
        EXPECT_FALSE(machine.uart(3)->line().status(0).dcd);
        int far = ::open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(far, 0);
        termios2 t{};
        ASSERT_EQ(::ioctl(far, TCGETS2, &t), 0);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        ::close(far);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// The command line's LINE takes its port's place; the other variables keep theirs, and the
// host prepares each line before it is wired.
TEST(HostWiring, TheCommandLinesLineWinsOverItsVariable) {
    testing_support::ScratchDir scratch("wiring");
    const std::string& dir = scratch.path();
    ::unsetenv("MORVEX_COM1");
    ::setenv("MORVEX_COM2", "/nonexistent/ttyS1", 1);
    ::setenv("MORVEX_COM3", ("direct:pty:" + dir + "/com3").c_str(), 1);
    ::setenv("MORVEX_COM4", "none", 1);
    platform::VirtualClock clock;
    platform::Machine machine(clock, platform::VIRTUAL_SCHEDULE);
    std::vector<int> prepared;
    platform::LineOverride override;
    override.port = 2;
    override.line = WiringSpec{Kind::PTY, dir + "/com2", "", "", true};
    override.text = "direct:pty:" + dir + "/com2";
    override.prepare = [&](int port, std::unique_ptr<platform::SerialLine> line) {
        prepared.push_back(port);
        return line;
    };
    {
        platform::Wiring wiring;
        std::string error;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(platform::wire_ports(machine, override, wiring, error)) << error;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "COM2's variable is not looked at";
        EXPECT_NE(machine.uart(2), nullptr);
        EXPECT_NE(machine.uart(3), nullptr);
        EXPECT_TRUE(std::filesystem::is_symlink(dir + "/com2"));
        EXPECT_EQ(wiring.direct_ports, (1 << 1) | (1 << 2));
        EXPECT_EQ(wiring.modem_ports, 0);
        EXPECT_EQ(prepared, (std::vector<int>{2, 3}));
    }
    // A LINE that cannot be opened is an error, not an absent port.
    platform::Machine other(clock, platform::VIRTUAL_SCHEDULE);
    platform::Wiring wiring;
    std::string error;
    override.line = WiringSpec{Kind::DEVICE, "/nonexistent/ttyUSB9", "", ""};
    override.text = "/nonexistent/ttyUSB9";
    EXPECT_FALSE(platform::wire_ports(other, override, wiring, error));
    EXPECT_EQ(error, "/nonexistent/ttyUSB9: No such file or directory");
}

// With nothing set, COM2, the port of a new settings file, is the virtual modem.
TEST(HostWiring, UnsetComTwoIsTheModem) {
    for (const char* name : {"MORVEX_COM1", "MORVEX_COM2", "MORVEX_COM3", "MORVEX_COM4"}) ::unsetenv(name);
    platform::VirtualClock clock;
    platform::Machine machine(clock, platform::VIRTUAL_SCHEDULE);
    platform::Wiring wiring = platform::wire_from_environment(machine);
    ASSERT_NE(machine.uart(2), nullptr);
    EXPECT_EQ(machine.uart(1), nullptr);
    platform::Line& modem = machine.uart(2)->line();
    modem.set_control(true, true, 0);
    for (char c : std::string("AT\r")) modem.send(static_cast<uint8_t>(c), 0);
    std::string answer;
    for (int b; (b = modem.receive(1'000'000)) >= 0;) answer.push_back(static_cast<char>(b));
    EXPECT_EQ(answer, "AT\r\r\nOK\r\n");
}

}  // namespace
