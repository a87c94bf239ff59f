// ZMODEM auto-start: the watch over the line's runs as a table, each case fed whole, byte by
// byte and split at every boundary; then the program's main loop meeting a far end's sz or rz.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config.h"
#include "app/zmodem_start.h"
#include "tests/support/program_fixture.h"

using namespace testing_support;

namespace {

const std::string ZRQINIT_HEX = "**\x18" "B00000000000000\r\x8a\x11";
const std::string ZRINIT_HEX = "**\x18" "B0100000023be50\r\x8a\x11";

struct WatchCase {
    const char* what;
    std::string received;
    std::string shown;  // before the start, or all of it
    int16_t start;
};

// Feeds parts in turn, as runs; what is shown (held bytes given up at the end) and what started.
zstart_seen feed(const std::vector<std::string>& parts, std::string& shown) {
    zstart_seen seen{0, ZSTART_NONE};
    std::vector<uint8_t> out(4096);
    for (const std::string& part : parts) {
        seen = zstart_scan(reinterpret_cast<const uint8_t*>(part.data()), part.size(), out.data());
        shown.append(out.begin(), out.begin() + static_cast<long>(seen.shown));
        if (seen.start != ZSTART_NONE) return seen;
    }
    shown.append(out.begin(), out.begin() + static_cast<long>(zstart_release(out.data())));
    return seen;
}

TEST(ZmodemStartWatch, StartsToldApartFromText) {
    const WatchCase cases[] = {
        {"plain text", "login: ", "login: ", ZSTART_NONE},
        {"sz starting", "rz\r" + ZRQINIT_HEX, "rz\r", ZSTART_DOWNLOAD},
        {"rz starting", "rz waiting to receive." + ZRINIT_HEX, "rz waiting to receive.", ZSTART_UPLOAD},
        {"a star before the start", "***\x18" "B00", "*", ZSTART_DOWNLOAD},
        {"bold marks", "** bold ** and **", "** bold ** and **", ZSTART_NONE},
        {"a binary header is no start", "**\x18" "C0100", "**\x18" "C0100", ZSTART_NONE},
        {"ZSINIT is no start", "**\x18" "B02", "**\x18" "B02", ZSTART_NONE},
        {"one star", "*\x18" "B00", "*\x18" "B00", ZSTART_NONE},
        {"a start cut short", "**\x18" "B0", "**\x18" "B0", ZSTART_NONE},
        {"stars", std::string(300, '*'), std::string(300, '*'), ZSTART_NONE},
    };
    for (const WatchCase& c : cases) {
        std::vector<std::vector<std::string>> feeds = {{c.received}};
        std::vector<std::string> bytes;
        for (char ch : c.received) bytes.emplace_back(1, ch);
        feeds.push_back(bytes);
        for (size_t at = 1; at < c.received.size(); ++at) feeds.push_back({c.received.substr(0, at), c.received.substr(at)});
        for (const std::vector<std::string>& parts : feeds) {
            SCOPED_TRACE(std::string(c.what) + " in " + std::to_string(parts.size()) + " parts, the first of " +
                         std::to_string(parts[0].size()));
            std::string shown;
            EXPECT_EQ(feed(parts, shown).start, c.start);
            EXPECT_EQ(shown, c.shown);
        }
    }
}

// With a new settings file and the carrier up the main loop starts here.
constexpr uint64_t T = 2750 * MS;

class ZmodemStartTest : public ProgramTest {
protected:
    ZmodemStartTest() { line.modem.dcd = true; }
    bool sent_has(const std::string& text) const { return line.sent_text().find(text) != std::string::npos; }
};

// sz on the far side: the download starts at once, as the menu's Z would, and nothing of the
// start is shown; the receiver's ZRINIT answers it.
TEST_F(ZmodemStartTest, ASendersStartBeginsTheDownload) {
    line.deliver("$ sz file\r\n" "rz\r" + ZRQINIT_HEX, T + SEC);
    run_program();
    std::string screen = screen_text();
    EXPECT_NE(screen.find("$ sz file\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Zmodem download"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("B00"), std::string::npos) << screen;
    EXPECT_TRUE(sent_has("**\x18" "B01")) << "the receiver's ZRINIT";
}

// rz on the far side: the upload's name prompt opens with ZMODEM chosen.
TEST_F(ZmodemStartTest, AReceiversStartOpensTheUploadPrompt) {
    line.deliver("rz waiting to receive." + ZRINIT_HEX, T + SEC);
    run_program();
    std::string screen = screen_text();
    EXPECT_NE(screen.find("rz waiting to receive.\nZmodem upload\n\nPlease enter the filename:"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("B01"), std::string::npos) << screen;
}

// Text that only begins like a start is shown as it came, a trailing "**" too, whatever the
// runs; with --no-zmodem-autostart a start is text like any other.
TEST_F(ZmodemStartTest, TextAndTheOptionShowEverything) {
    line.deliver("Rate it **", T + SEC);
    line.deliver(" or ***\x18" "B0", T + 2 * SEC);
    run_program();
    EXPECT_NE(screen_text().find("Rate it ** or ***"), std::string::npos) << screen_text();
    EXPECT_FALSE(sent_has("**\x18"));
}

TEST_F(ZmodemStartTest, TheOptionTurnsItOff) {
    host_options.no_zmodem_autostart = 1;
    line.deliver("rz\r" + ZRQINIT_HEX, T + SEC);
    run_program();
    EXPECT_NE(screen_text().find("B00000000000000"), std::string::npos) << screen_text();
    EXPECT_FALSE(sent_has("**\x18"));
}

}  // namespace
