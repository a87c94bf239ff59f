// A device that comes and goes, and a device that is someone else's, as a user meets them:
// build/morvex in tmux on one end of a socat pty pair, the test on the other. socat is
// killed (the device vanishes, as an adapter pulled out) and started again at the same
// path; a second Morvex and picocom ask for a device that is held.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/e2e_tmux.h"
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace e2e;

class DeviceEndToEnd : public ::testing::Test {
protected:
    ~DeviceEndToEnd() override {
        far.reset();
        stop_socat();
    }

    // A pty pair: the device at one end's link, the far end at the other's. A new pty starts
    // at 38400 bit/s.
    void start_socat() {
        std::filesystem::remove(device);
        std::filesystem::remove(far_path);
        std::string a = "pty,raw,echo=0,link=" + device, b = "pty,raw,echo=0,link=" + far_path;
        char* argv[] = {const_cast<char*>("socat"), a.data(), b.data(), nullptr};
        ASSERT_EQ(::posix_spawnp(&socat_, "socat", nullptr, nullptr, argv, environ), 0);
        ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(device); }, SOON));
        far = std::make_unique<FarEnd>(FarEnd::open_when_there(far_path, SOON));
        ASSERT_TRUE(far->ok());
    }
    void stop_socat() {
        if (socat_ <= 0) return;
        far.reset();
        ::kill(socat_, SIGKILL);
        ::waitpid(socat_, nullptr, 0);
        socat_ = -1;
    }
    bool start_morvex(Tmux& tmux, const std::string& home, const std::string& redirect = "") {
        std::filesystem::create_directories(dir + "/" + home);
        return tmux.start("cd '" + dir + "/" + home + "' && MORVEX_COM2='" + device + "' '" MORVEX_BINARY "' " +
                          redirect + "; echo $? > status");
    }
    void set_device_speed(speed_t speed) const {
        int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        ASSERT_TRUE(fd >= 0 && ::tcgetattr(fd, &t) == 0);
        ::cfsetspeed(&t, speed);
        EXPECT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
        ::close(fd);
    }
    // What a Morvex started in home says on standard error before it ends, wanting the device.
    std::string refusal(const std::string& home) {
        Tmux tmux;
        if (!start_morvex(tmux, home, "> out.txt 2> err.txt")) return "(no tmux)";
        if (!e2e::wait_until([&] { return !e2e::read_text(dir + "/" + home + "/status").empty(); }, START))
            return "(still running) " + tmux.screen();
        return e2e::read_text(dir + "/" + home + "/err.txt");
    }
    // Whether nobody holds the device's lock.
    bool device_free() const {
        int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) ::close(fd);
        return free;
    }
    // The device's speed as the kernel has it now.
    speed_t device_speed() const {
        int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        speed_t speed = fd >= 0 && ::tcgetattr(fd, &t) == 0 ? ::cfgetospeed(&t) : B0;
        if (fd >= 0) ::close(fd);
        return speed;
    }

    testing_support::ScratchDir scratch{"dev"};
    const std::string dir = scratch.path(), device = dir + "/ttyUSB0", far_path = dir + "/far";
    pid_t socat_ = -1;
    std::unique_ptr<FarEnd> far;
    Tmux morvex;
};

TEST_F(DeviceEndToEnd, AVanishedDeviceIsAnnouncedCostsNoWaitsAndComesBack) {
    start_socat();
    // A line already up keeps its speed: the UART starts with the device's, which a device
    // that comes back must get again.
    set_device_speed(B57600);
    ASSERT_TRUE(start_morvex(morvex, "a"));
    ASSERT_TRUE(morvex.screen_has("Already connected at 57600", START)) << morvex.screen();
    far->write_all("hello from the board");
    ASSERT_TRUE(morvex.screen_has("hello from the board", SOON)) << morvex.screen();

    stop_socat();
    ASSERT_TRUE(morvex.screen_has("COM2: " + device + " is gone", SOON)) << morvex.screen();
    // Eleven keys while it is gone, then help: without a wait per key it comes at once.
    auto typed = std::chrono::steady_clock::now();
    morvex.send_text("abcdefghijk");
    morvex.send_keys({"F1"});
    ASSERT_TRUE(morvex.screen_has("Press any key to continue.....", SOON)) << morvex.screen();
    EXPECT_LT(std::chrono::steady_clock::now() - typed, 3s) << "keys cost no wait";
    morvex.send_keys({"Space"});

    start_socat();
    ASSERT_TRUE(morvex.screen_has("COM2: " + device + " is back", SOON)) << morvex.screen();
    EXPECT_EQ(device_speed(), B57600) << "the UART's speed again, not a new pty's 38400";
    far->write_all("text flows again");
    EXPECT_TRUE(morvex.screen_has("text flows again", SOON)) << morvex.screen();
    morvex.send_text("typed");
    EXPECT_TRUE(far->receives("typed", SOON)) << far->received();
    EXPECT_EQ(far->received().find('a'), std::string::npos) << "nothing typed while gone arrives";
    // The notice leaves after a few seconds.
    EXPECT_TRUE(e2e::wait_until([&] { return morvex.screen().find("is back") == std::string::npos; }, 8s))
        << morvex.screen();
}

TEST_F(DeviceEndToEnd, AHeldDeviceIsRefusedBothWays) {
    start_socat();
    ASSERT_TRUE(start_morvex(morvex, "a"));
    ASSERT_TRUE(morvex.screen_has("Already connected", START)) << morvex.screen();

    std::string refused = refusal("b");
    EXPECT_NE(refused.find(device + "): locked by morvex (pid "), std::string::npos) << refused;

    Tmux picocom;
    ASSERT_TRUE(picocom.start("picocom -b 2400 '" + device + "'; sleep 30"));
    EXPECT_TRUE(picocom.screen_has("lock", SOON)) << picocom.screen();
    far->write_all("still ours");
    EXPECT_TRUE(morvex.screen_has("still ours", SOON)) << morvex.screen();

    // And the other way: a device picocom holds is not opened.
    morvex.stop();
    picocom.stop();
    // A program told to end can take a while to on a busy machine: its lock goes with it.
    ASSERT_TRUE(e2e::wait_until([&] { return device_free(); }, START));
    Tmux holder;
    ASSERT_TRUE(holder.start("picocom -b 2400 '" + device + "'"));
    ASSERT_TRUE(holder.screen_has("Terminal ready", SOON)) << holder.screen();
    refused = refusal("c");
    EXPECT_NE(refused.find(device + "): locked by picocom (pid "), std::string::npos) << refused;
}

}  // namespace
