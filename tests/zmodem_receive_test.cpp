// The ZMODEM receiver against a scripted sender on the virtual clock: a transcript of the
// headers it answers with, the events it reports, the files it leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/zmodem_frames.h"
#include "xfer/xfer.h"

using namespace testing_support;

namespace {

// Events in order, joined by "|", each as name, value and text, such as "RECEIVING 5 " and the
// path. The tests compare the whole string, so an extra event fails them as a missing one does.
std::string g_events;
// The user's Esc is played by answering 0 at the g_abort_countdown-th event of this code. Both are
// zeroed by fresh_line, so a test sets them after it.
int16_t g_abort_event = 0;
int g_abort_countdown = 0;
std::function<void(int16_t event)> g_during;  // runs at each event, after it is recorded

// The abort is worked out before the early return, so that a wait can be aborted too. XS_WAITING
// is left out of the record, and g_during does not run for it. XS_RECEIVED is recorded without its
// text.
int16_t record(int16_t event, int64_t value, const char* text) {
    static const char* const NAMES[] = {"?", "SENDING", "RECEIVING", "SENT", "RECEIVED", "ERROR", "MESSAGE"};
    bool abort = event == g_abort_event && --g_abort_countdown == 0;
    if (event == XS_WAITING) return abort ? 0 : 1;
    if (!g_events.empty()) g_events += "|";
    g_events += event == XS_NOTE ? std::string("NOTE") : NAMES[event >= 1 && event <= 6 ? event : 0];
    g_events += " " + std::to_string(value);
    if (event != XS_RECEIVED) g_events += std::string(" ") + text;
    if (g_during) g_during(event);
    return abort ? 0 : 1;
}

// The table is indexed by header type and ends at ZFERR; a type past it, such as ZCRC or ZCAN,
// gives "?".
const char* type_name(int type) {
    static const char* const NAMES[] = {"ZRQINIT", "ZRINIT", "ZSINIT", "ZACK", "ZFILE", "ZSKIP", "ZNAK",
                                        "ZABORT",  "ZFIN",   "ZRPOS",  "ZDATA", "ZEOF", "ZFERR"};
    return type >= 0 && type <= ZFERR ? NAMES[type] : "?";
}

// The receiver's bytes as a transcript: each hex header by name (with its position where it
// carries one), a run of CANs as CAN*n, anything else as "?".
struct Heard {
    int type;
    uint32_t position;
};
// A header counts once all 18 characters are there: the four of the prefix and 14 hex digits for
// type, four data bytes and CRC. The CRC is not checked. Since a partial header yields nothing,
// script() can call this on a growing string and see each header appear once it is whole. The
// transcript may be null.
std::vector<Heard> hex_headers(const std::string& sent, std::string* transcript) {
    std::vector<Heard> heard;
    for (size_t i = 0; i < sent.size();) {
        if (sent.compare(i, 4, "**\x18" "B") == 0 && i + 18 <= sent.size()) {
            // Byte 0 is the type, 1 to 4 the data, 5 and 6 the CRC; each is two digits behind the
            // prefix.
            auto byte = [&](size_t at) { return static_cast<uint8_t>(std::stoi(sent.substr(i + 4 + 2 * at, 2), nullptr, 16)); };
            uint32_t position = 0;
            // Low byte first: the digits 00040000 are 0x400, position 1024.
            for (size_t k = 0; k < 4; ++k) position |= static_cast<uint32_t>(byte(1 + k)) << (8 * k);
            heard.push_back({byte(0), position});
            if (transcript) {
                if (!transcript->empty()) *transcript += " ";
                *transcript += type_name(byte(0));
                if (byte(0) == ZRPOS || byte(0) == ZACK) *transcript += "(" + std::to_string(position) + ")";
            }
            // The line end and XON that follow belong to the header and must not show up as "?".
            i += 18;
            while (i < sent.size() && (sent[i] == '\r' || sent[i] == '\x8a' || sent[i] == '\x11')) ++i;
            continue;
        }
        // A run of CANs is taken whole, so a cancel reads as one CAN*13; other stray bytes are
        // stepped over one at a time, each with its own "?".
        size_t run = 1;
        while (i + run < sent.size() && sent[i + run] == sent[i]) ++run;
        if (transcript) {
            if (!transcript->empty()) *transcript += " ";
            *transcript += sent[i] == '\x18' ? "CAN*" + std::to_string(run) : std::string("?");
        }
        i += sent[i] == '\x18' ? run : 1;
    }
    return heard;
}

// One answer of the scripted sender: once the receiver sends a hex header of type `on` (at
// position `at`, unless any), the reply goes out, or the carrier drops.
constexpr int64_t ANY = -1;
struct Step {
    int on;
    std::string reply;
    int64_t at = ANY;
    // Takes the place of the reply, which is then not sent.
    bool drop_carrier = false;
};

struct File {
    std::string name, bytes;
};

// A test builds the sender's frames, hands them to script(), calls receive(), and then compares
// transcript(), g_events and files(). The transcript covers what was sent since the line was last
// cleared, so a test with several cases must call reset() or fresh_line() between them.
class ZmodemReceiveTest : public ZmodemMachineTest {
protected:
    // The default kind goes with the default of data(): a ZBIN32 header announces CRC-32 for the
    // subpackets behind it, so one must not be changed without the other.
    std::string header(const zm_header& h, uint8_t kind = ZBIN32) { return header_frame(h, kind); }
    std::string data(const std::string& bytes, uint8_t end, bool crc32 = true) { return data_frame(bytes, end, crc32); }
    // ZFILE with its information subpacket: the name, a NUL, the fields.
    std::string zfile(const std::string& name, const std::string& fields, uint8_t conversion = 0) {
        // The NULs are added as one-character strings, because a NUL inside a plain literal would
        // end it there.
        std::string info = name + std::string(1, '\0') + fields + std::string(1, '\0');
        return header(zm_flags_header(ZFILE, conversion)) + data(info, ZCRCW);
    }
    // A whole file's data from position at: ZDATA, the bytes in subpackets of up to 1 KiB, ZEOF.
    std::string stream(const std::string& bytes, uint32_t at = 0) {
        std::string frames = header(zm_position_header(ZDATA, at));
        // The test for i == 0 gives an empty file one pass, so its ZDATA is still followed by an
        // empty ZCRCE subpacket.
        for (size_t i = 0; i < bytes.size() || i == 0; i += 1024) {
            // 3005 bytes go as 1024, 1024 and 957, the last with ZCRCE. Exactly 1024 bytes are one
            // subpacket, with no empty one after it.
            bool last = i + 1024 >= bytes.size();
            frames += data(bytes.substr(i, 1024), last ? ZCRCE : ZCRCG);
            if (last) break;
        }
        // The ZEOF position is the length of the whole file, so a stream that starts at 1024 must
        // add that to the bytes it carries.
        return frames + header(zm_position_header(ZEOF, at + static_cast<uint32_t>(bytes.size())));
    }
    std::string zfin() { return header(zm_position_header(ZFIN, 0), ZHEX); }

    void script(std::vector<Step> steps) {
        // The state lives in the lambda, so each call to script() starts a new one. Every byte
        // sent is added to seen and the whole is parsed again; done counts the headers already
        // dealt with, so none is answered twice. The answer goes out as the last CRC digit
        // arrives, before the header's line end.
        line.on_send = [this, steps = std::move(steps), next = size_t{0}, seen = std::string(),
                        done = size_t{0}](uint8_t byte, uint64_t at) mutable {
            seen.push_back(static_cast<char>(byte));
            std::vector<Heard> heard = hex_headers(seen, nullptr);
            for (; done < heard.size(); ++done) {
                // With the steps used up the sender falls silent, which is how the time-outs are
                // brought about.
                if (next >= steps.size()) return;
                const Step& s = steps[next];
                // A header that does not fit the awaited step is passed over for good: while ZACK
                // at 5 is awaited, ZACK(3) gets no answer.
                if (heard[done].type != s.on || (s.at != ANY && heard[done].position != s.at)) continue;
                ++next;
                if (s.drop_carrier) line.modem.dcd = false;
                else line.deliver(s.reply, at);
            }
        };
    }

    int16_t receive() {
        int16_t result = -1;
        EXPECT_EQ(run([&] { result = xfer_receive(ZMODEM, record, dir.c_str()); }).kind, Outcome::RETURNED);
        return result;
    }

    std::string transcript() const {
        std::string text;
        hex_headers(line.sent_text(), &text);
        return text;
    }

    std::vector<File> files() const {
        std::vector<File> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            found.push_back({entry.path().filename().string(), read_file(entry.path().filename().string())});
        // A directory is listed in no set order, so the names are sorted; expected lists must be
        // in name order too.
        std::sort(found.begin(), found.end(), [](const File& a, const File& b) { return a.name < b.name; });
        return found;
    }

    // The files go as well, so a case that needs what an earlier transfer left must call
    // fresh_line instead. Neither clears g_during: the test that sets it does.
    void reset() {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(entry.path());
        fresh_line();
    }

    // The line and the record as new, the files left as they are.
    void fresh_line() {
        // The script goes first, so that nothing sent while the line settles draws an answer from
        // the old case.
        line.on_send = nullptr;
        line.clear_sent();
        // A case that lost the carrier leaves it down, and the next transfer would fail at once.
        line.modem.dcd = true;
        settle();
        com_flush();
        g_events.clear();
        g_abort_event = 0;
        g_abort_countdown = 0;
    }

    void expect_files(const std::vector<File>& expected) {
        std::vector<File> found = files();
        // The sizes must agree before the loop, which indexes both lists by the same i.
        ASSERT_EQ(found.size(), expected.size()) << (found.empty() ? "" : found[0].name);
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].name, expected[i].name);
            EXPECT_EQ(found[i].bytes, expected[i].bytes) << found[i].name;
        }
    }

    int64_t mtime_seconds(const std::string& name) const {
        struct stat st {};
        EXPECT_EQ(::stat(path(name).c_str(), &st), 0) << name;
        return st.st_mtime;
    }
};

const std::string DONE = "MESSAGE 0 Transfer Successfully Completed";
constexpr int64_t T = 1700000000;  // the offered time, octal 14524770400

std::string bytes_of(size_t n, char c) { return std::string(n, c); }
// The default falls in the CRC-32 of a plain data frame. For a header and subpacket joined
// together the damage is counted from the end, so the header stays good and the subpacket is
// refused.
std::string damaged(std::string frame, size_t from_end = 3) {
    frame[frame.size() - from_end] ^= 0x01;
    return frame;
}

TEST_F(ZmodemReceiveTest, ABatchWithNamesSizesAndTimes) {
    // 3005 bytes: the five at the end are three that the sender must escape and both forms of DEL,
    // which go bare here.
    const std::string big = bytes_of(3000, 'b') + "\x18\x11\x13\x7f\xff";
    script({
        {ZRINIT, zfile("A.TXT", "5 14524770400 100644 0 2 3005")},
        {ZRPOS, stream("hello"), 0},
        {ZRINIT, zfile("dir/B.BIN", "3005 14524770400")},
        {ZRPOS, stream(big), 0},
        {ZRINIT, zfile("EMPTY", "0")},
        {ZRPOS, stream(""), 0},
        {ZRINIT, zfin()},
        {ZFIN, "OOrest of the line"},
    });
    EXPECT_EQ(receive(), 1);
    EXPECT_EQ(transcript(), "ZRINIT ZRPOS(0) ZRINIT ZRPOS(0) ZRINIT ZRPOS(0) ZRINIT ZFIN");
    // The value of RECEIVED is the length so far, not the size of the subpacket: 1024, 2048, 3005.
    // The sender's "dir/" is gone from the second name.
    EXPECT_EQ(g_events, "RECEIVING 5 " + dir + "\\A.TXT|RECEIVED 5|" + DONE + "|RECEIVING 3005 " + dir +
                            "\\B.BIN|RECEIVED 1024|RECEIVED 2048|RECEIVED 3005|" + DONE + "|RECEIVING 0 " + dir +
                            "\\EMPTY|RECEIVED 0|" + DONE);
    expect_files({{"A.TXT", "hello"}, {"B.BIN", big}, {"EMPTY", ""}});
    EXPECT_EQ(mtime_seconds("A.TXT"), T);
    EXPECT_EQ(mtime_seconds("B.BIN"), T);
    settle();
    // "rest of the line" is 16 characters.
    EXPECT_EQ(com_rx_count(), 16u) << "only the OO is taken: the text behind it stays for the screen";
}

TEST_F(ZmodemReceiveTest, DamageIsAnsweredWithZrposAtTheGoodLength) {
    const std::string a = bytes_of(1024, 'a'), b = bytes_of(1024, 'b');
    // Ends with ZCRCG, so the frame is still open and whatever a case appends is read as its next
    // subpacket.
    const std::string good = header(zm_position_header(ZDATA, 0)) + data(a, ZCRCG);
    const std::string resent = header(zm_position_header(ZDATA, 1024)) + data(b, ZCRCE) +
                               header(zm_position_header(ZEOF, 2048));
    struct Case {
        const char* what;
        std::string after_good;  // what follows the good subpacket of the first stream
        std::string errors;
        std::string asks = "ZRPOS(1024)";
    };
    std::string asked_again;
    // The 15 stale ZEOFs go in pairs: one is passed over, the next draws a new ask. That makes 7
    // further asks, and the fifteenth is passed over before the new stream is reached.
    for (int i = 0; i < 7; ++i) asked_again += " ZRPOS(1024)";  // the first after each ask passed over
    const std::vector<Case> cases = {
        {"a damaged subpacket, then the rest of the old stream", damaged(data(b, ZCRCG)) + data(b, ZCRCG),
         "ERROR 1024 CRC Error"},
        {"a cut subpacket: the line falls silent", data(b, ZCRCG).substr(0, 500), "ERROR 1024 Time-out"},
        {"a stale ZEOF before the new stream is passed over", damaged(data(b, ZCRCE)) + header(zm_position_header(ZEOF, 2048)),
         "ERROR 1024 CRC Error"},
        {"a subpacket longer than any", std::string(ZM_DATA_MAX + 10, 'x'), "ERROR 1024 Subpacket Too Long"},
        {"more stale ZEOFs than errors allowed: none is the line's error, the second after each ask asks again",
         damaged(data(b, ZCRCE)) + [this] {
             std::string ends;
             for (int i = 0; i < 15; ++i) ends += header(zm_position_header(ZEOF, 2048));
             return ends;
         }(),
         "ERROR 1024 CRC Error", "ZRPOS(1024)" + asked_again},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        script({{ZRINIT, zfile("R.BIN", "2048")},
                {ZRPOS, good + c.after_good, 0},
                {ZRPOS, "garbage" + resent, 1024},
                {ZRINIT, zfin()}});
        EXPECT_EQ(receive(), 1);
        EXPECT_EQ(transcript(), "ZRINIT ZRPOS(0) " + c.asks + " ZRINIT ZFIN");
        // One error is reported in every case, however often the position is asked for, and the
        // length goes on from 1024.
        EXPECT_EQ(g_events, "RECEIVING 2048 " + dir + "\\R.BIN|RECEIVED 1024|" + c.errors + "|RECEIVED 2048|" + DONE);
        expect_files({{"R.BIN", a + b}});
    }
}

TEST_F(ZmodemReceiveTest, ZcrcqAndZcrcwAreAcked) {
    // ZCRCQ asks for a ZACK while the frame goes on, ZCRCW ends the frame and waits. The ZACKs
    // carry the length so far, 3 and then 5, and the script resumes with a new ZDATA at the
    // second.
    script({{ZRINIT, zfile("Q.BIN", "6")},
            {ZRPOS, header(zm_position_header(ZDATA, 0)) + data("abc", ZCRCQ) + data("de", ZCRCW), 0},
            {ZACK, header(zm_position_header(ZDATA, 5)) + data("f", ZCRCE) + header(zm_position_header(ZEOF, 6)), 5},
            {ZRINIT, zfin()}});
    EXPECT_EQ(receive(), 1);
    EXPECT_EQ(transcript(), "ZRINIT ZRPOS(0) ZACK(3) ZACK(5) ZRINIT ZFIN");
    expect_files({{"Q.BIN", "abcdef"}});
}

// Asked for by the user, ZRINIT asks the sender to escape every control byte: a bare one
// that reaches us then is the line's noise, and goes.
TEST_F(ZmodemReceiveTest, EscapeAllAsked) {
    zm_set_escape_all(true);  // the scripted sender escapes as asked
    const std::string file = zfile("E.BIN", "4");
    const std::string frames = header(zm_position_header(ZDATA, 0)) + data("a\x01\x7f\xff", ZCRCE);
    const std::string end = header(zm_position_header(ZEOF, 4));
    // The setting is global, so it is put back before the transfer: the receiver must turn
    // escaping on from zm_receive_escape_all, not find it on already.
    zm_set_escape_all(false);
    std::string noisy = frames;
    // One control byte from each half of the range, put in unescaped behind the "a". Kept as data
    // they would spoil the CRC.
    noisy.insert(noisy.find('a') + 1, "\x02\x9b");
    script({{ZRINIT, file}, {ZRPOS, noisy + end, 0}, {ZRINIT, zfin()}});
    zm_receive_escape_all = true;
    EXPECT_EQ(receive(), 1);
    zm_receive_escape_all = false;
    // 0x63 is the usual 0x23 with ESCCTL, 0x40, added.
    EXPECT_EQ(line.sent_text().substr(0, 14), "**\x18" "B0100000063") << "CANFDX, CANOVIO, CANFC32 and ESCCTL";
    expect_files({{"E.BIN", "a\x01\x7f\xff"}});
}

// Every way a transfer fails: why, what was sent, and what is left on disk.
TEST_F(ZmodemReceiveTest, FailuresSayWhyAndLeaveNothing) {
    const std::string cans = "\x18\x18\x18\x18\x18\x18\x18\x18";
    const std::string first = header(zm_position_header(ZDATA, 0)) + data("abcd", ZCRCG);
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* failure;  // null: the last event says it
        std::string sent;     // the transcript's end
        int16_t abort_event = 0;
        int abort_nth = 0;
    };
    std::vector<Step> ten_bad = {{ZRINIT, zfile("E.BIN", "100")}, {ZRPOS, first + damaged(data("x", ZCRCG)), 0}};
    // One damaged subpacket in the first answer and nine here make ten. Each is asked for from 4,
    // because "abcd" is all that got in.
    for (int i = 0; i < 9; ++i) ten_bad.push_back({ZRPOS, damaged(header(zm_position_header(ZDATA, 4)) + data("y", ZCRCG)), 4});
    // Where the sender cancelled or the carrier is gone, no cancel is sent back and the transcript
    // ends with ZRINIT; the other failures end with our CAN*13. The size refused is 2^63, one more
    // than a signed 64-bit length can hold.
    const std::vector<Case> cases = {
        {"a silent sender", {}, "No Answer from Sender", "ZRINIT ZRINIT ZRINIT ZRINIT ZRINIT ZRINIT ZRINIT ZRINIT ZRINIT ZRINIT CAN*13"},
        {"ten damaged frames", ten_bad, "Too Many Errors", "ZRPOS(4) CAN*13"},
        {"five CANs before a file", {{ZRINIT, cans}}, "Cancelled by Sender", "ZRINIT"},
        {"a ZCAN", {{ZRINIT, header(zm_position_header(ZCAN, 0), ZHEX)}}, "Cancelled by Sender", "ZRINIT"},
        {"the carrier lost before a file", {{ZRINIT, "", ANY, true}}, "Loss of Carrier Detected!", "ZRINIT"},
        {"a size past any file", {{ZRINIT, zfile("B.DAT", "9223372036854775808")}}, "File Too Large", "ZRINIT CAN*13"},
        {"a dot name", {{ZRINIT, zfile("..", "4")}}, "Unable to Create File", "ZRINIT CAN*13"},
        {"an empty name", {{ZRINIT, zfile("", "4")}}, "Unable to Create File", "ZRINIT CAN*13"},
        {"fewer bytes than the size said", {{ZRINIT, zfile("S.BIN", "300")}, {ZRPOS, stream("abc"), 0}},
         "File Shorter than its Header Said", "ZRPOS(0) CAN*13"},
        {"ZFIN in the middle of a file", {{ZRINIT, zfile("S.BIN", "300")}, {ZRPOS, first + data("", ZCRCE) + zfin(), 0}},
         "File Shorter than its Header Said", "ZRPOS(0) CAN*13"},
        {"Esc at XS_RECEIVING", {{ZRINIT, zfile("U.BIN", "4")}}, "Transfer Aborted By User", "ZRINIT CAN*13",
         XS_RECEIVING, 1},
        {"Esc at XS_RECEIVED", {{ZRINIT, zfile("U.BIN", "100")}, {ZRPOS, first, 0}}, "Transfer Aborted By User",
         "ZRPOS(0) CAN*13", XS_RECEIVED, 1},
        {"Esc at XS_ERROR", {{ZRINIT, zfile("U.BIN", "100")}, {ZRPOS, first + damaged(data("x", ZCRCG)), 0}},
         "Transfer Aborted By User", "ZRPOS(0) CAN*13", XS_ERROR, 1},
        {"Esc while a silent sender is awaited", {}, "Transfer Aborted By User", "ZRINIT CAN*13", XS_WAITING, 1},
        {"Esc while the data is awaited", {{ZRINIT, zfile("U.BIN", "100")}}, "Transfer Aborted By User",
         "ZRPOS(0) CAN*13", XS_WAITING, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        // Set after reset(), which zeroes both.
        g_abort_event = c.abort_event;
        g_abort_countdown = c.abort_nth;
        script(c.steps);
        EXPECT_EQ(receive(), 0);
        EXPECT_STREQ(xfer_failure, c.failure) << g_events;
        std::string sent = transcript();
        // The transcript's tail is compared; the min keeps the start from going below zero when
        // the transcript is shorter than expected.
        EXPECT_EQ(sent.substr(sent.size() - std::min(sent.size(), c.sent.size())), c.sent) << sent;
        expect_files({});
    }
}

TEST_F(ZmodemReceiveTest, HostileFileInformation) {
    struct Case {
        const char* what;
        std::string name, fields;
        std::string file;
        int64_t reported_size;
    };
    // A replaced byte becomes "_": ESC, "[" and BEL turn "\x1b[2J\x07.txt" into "__2J_.txt". A
    // length that is not known is reported as 0 and not held against the three bytes that come.
    // The long name has no expected file name; its length is checked instead.
    const std::vector<Case> cases = {
        {"a path: only its last component", "../../etc/passwd", "3", "passwd", 3},
        {"a DOS path", "C:\\DOS\\X.COM", "3", "X.COM", 3},
        {"control bytes and a screen's escape", "\x1b[2J\x07.txt", "3", "__2J_.txt", 3},
        {"a hidden name", ".profile", "3", "_profile", 3},
        {"an option", "-rf", "3", "_rf", 3},
        {"a negative length: not known", "N.BIN", "-5 14524770400", "N.BIN", 0},
        {"no length at all", "M.BIN", "", "M.BIN", 0},
        {"a length of letters", "L.BIN", "abc", "L.BIN", 0},
        {"a long name, cut", std::string(200, 'n') + ".txt", "3", "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        script({{ZRINIT, zfile(c.name, c.fields)}, {ZRPOS, stream("xyz"), 0}, {ZRINIT, zfin()}});
        EXPECT_EQ(receive(), 1);
        std::vector<File> found = files();
        ASSERT_EQ(found.size(), 1u);
        if (!c.file.empty()) {
            EXPECT_EQ(found[0].name, c.file);
        }
        EXPECT_LT(found[0].name.size(), 80u);
        EXPECT_EQ(found[0].bytes, "xyz");
        // "RECEIVING " is ten characters, so the search from 10 finds the space behind the number.
        // Keeping that space in the comparison stops 3 from matching 30.
        EXPECT_EQ(g_events.substr(0, g_events.find(' ', 10) + 1), "RECEIVING " + std::to_string(c.reported_size) + " ");
    }
    // A taken name is never overwritten: the new file gets a number.
    reset();
    // Written after reset(), which empties the directory.
    write_file("T.TXT", "old");
    script({{ZRINIT, zfile("T.TXT", "3")}, {ZRPOS, stream("new"), 0}, {ZRINIT, zfin()}});
    EXPECT_EQ(receive(), 1);
    expect_files({{"T.TXT", "old"}, {"T1.TXT", "new"}});
}

// A file the line or its sender cut off keeps its partial file, marked with the offered
// time; offered again, the same file goes on from its length, and any other starts afresh.
TEST_F(ZmodemReceiveTest, ResumeAfterTheLineWasCut) {
    const std::string whole = bytes_of(2048, 'w') + bytes_of(952, 'v');
    const std::string fields = "3000 14524770400";
    // The subpacket ends with ZCRCG, so the transfer is cut with its frame open and 1024 good
    // bytes in.
    const std::string first_k = header(zm_position_header(ZDATA, 0)) + data(whole.substr(0, 1024), ZCRCG);
    const std::string name = dir + "\\C.BIN";
    enum class Cut { CARRIER, CANCEL };
    auto cut_after_first_k = [&](Cut how) {
        reset();
        script({{ZRINIT, zfile("C.BIN", fields)},
                {ZRPOS, how == Cut::CANCEL ? first_k + "\x18\x18\x18\x18\x18\x18\x18\x18" : first_k, 0}});
        // The carrier drops from within the event, when the 1024 bytes have been reported. A
        // step's drop_carrier would not do, as it sends no data.
        if (how == Cut::CARRIER) g_during = [this](int16_t event) {
            if (event == XS_RECEIVED) line.modem.dcd = false;
        };
        EXPECT_EQ(receive(), 0);
        // Left in place it would drop the carrier again at the first RECEIVED of the resumed
        // transfer.
        g_during = nullptr;
        std::string why = how == Cut::CARRIER ? "Loss of Carrier Detected!" : "Cancelled by Sender";
        EXPECT_EQ(g_events, "RECEIVING 3000 " + name + "|RECEIVED 1024|ERROR 1024 " + why);
        expect_files({{"C.BIN.part", whole.substr(0, 1024)}});
        EXPECT_EQ(mtime_seconds("C.BIN.part"), T);
    };
    struct Case {
        const char* what;
        Cut cut;
        std::string offer;
        uint32_t from;
        std::string events;
    };
    // The file is taken as the same when the time agrees and the size is not below the 1024 bytes
    // held. 14524770402 is two seconds later than T, 1000 is less than 1024, and without a time
    // there is nothing to compare, so those three start from 0.
    const std::vector<Case> cases = {
        {"the same file after a lost carrier", Cut::CARRIER, fields, 1024,
         "RECEIVING 3000 " + name + "|NOTE 1024 Resuming " + name + " at 1024|RECEIVED 2048|RECEIVED 3000|" + DONE},
        {"the same file after the sender's cancel", Cut::CANCEL, fields, 1024,
         "RECEIVING 3000 " + name + "|NOTE 1024 Resuming " + name + " at 1024|RECEIVED 2048|RECEIVED 3000|" + DONE},
        {"another time", Cut::CARRIER, "3000 14524770402", 0,
         "RECEIVING 3000 " + name + "|RECEIVED 1024|RECEIVED 2048|RECEIVED 3000|" + DONE},
        {"a size the partial file is past", Cut::CARRIER, "1000 14524770400", 0,
         "RECEIVING 1000 " + name + "|RECEIVED 1024|RECEIVED 2048|RECEIVED 3000|" + DONE},
        {"no time", Cut::CARRIER, "3000", 0,
         "RECEIVING 3000 " + name + "|RECEIVED 1024|RECEIVED 2048|RECEIVED 3000|" + DONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cut_after_first_k(c.cut);
        // Not reset(), which would remove the partial file this offer is to resume.
        fresh_line();
        // From 1024 the remaining 1976 bytes go as 1024 and 952, hence RECEIVED 2048 and 3000.
        script({{ZRINIT, zfile("C.BIN", c.offer)}, {ZRPOS, stream(whole.substr(c.from), c.from), c.from}, {ZRINIT, zfin()}});
        EXPECT_EQ(receive(), 1);
        EXPECT_EQ(transcript(), "ZRINIT ZRPOS(" + std::to_string(c.from) + ") ZRINIT ZFIN");
        EXPECT_EQ(g_events, c.events);
        // The finished file stands alone: the .part is gone, whether it was continued or begun
        // afresh.
        expect_files({{"C.BIN", whole}});
    }
    // What the user left goes, as every other failure's partial file does.
    reset();
    script({{ZRINIT, zfile("C.BIN", fields)}, {ZRPOS, first_k, 0}});
    g_abort_event = XS_WAITING;
    g_abort_countdown = 1;
    EXPECT_EQ(receive(), 0);
    expect_files({});
}

}  // namespace
