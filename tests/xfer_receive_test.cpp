// The receiver against a scripted sender on the virtual clock: what it answers, what it
// reports, what it writes, and that the port is handed back after every exit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "serial/com.h"
#include "tests/support/xmodem_peer.h"
#include "tests/support/machine_fixture.h"
#include "xfer/xfer.h"

using namespace testing_support;

namespace {

// What the callback saw, one line per event, and which call it answers with 0.
std::string g_events;
int16_t g_abort_event = 0;
// Goes down only when the event matches, so 1 means the first such event and 2 the second. Once it
// has passed zero, later events of that kind are answered with 1 again.
int g_abort_countdown = 0;
// Sticky: a single event that finds the port in another format turns it false, and it stays false
// until reset(), so receive() can check it once at the end.
bool g_port_forced = true;
std::function<void(int16_t event)> g_during;  // runs at each event, after it is recorded

// The callback handed to xfer_receive. It turns the events into one string, so that a case can
// compare the whole run at once, and it plays the user pressing Esc by answering 0 at the chosen
// event.
int16_t record(int16_t event, int64_t value, const char* text) {
    static const char* const NAMES[] = {"?", "SENDING", "RECEIVING", "SENT", "RECEIVED", "ERROR", "MESSAGE"};
    // Waiting events come about twice a second and would swamp the log, so they return here,
    // before the recording, the hook and the port check. They can still be the event that aborts.
    if (event == XS_WAITING) return event == g_abort_event && --g_abort_countdown == 0 ? 0 : 1;
    if (!g_events.empty()) g_events += "|";
    // An event outside 1 to 6 is logged as "?", so an unexpected one shows up as a mismatch
    // instead of reading past the table. A file of 300 bytes starts as "RECEIVING 300 .\Y.DAT".
    g_events += std::string(NAMES[event >= 1 && event <= 6 ? event : 0]) + " " + std::to_string(value);
    // RECEIVED is logged with its count alone, so "RECEIVED 128" is the whole entry.
    if (event != XS_RECEIVED) g_events += std::string(" ") + text;
    // The entry is complete by now, so a hook may append to it, as the directory listing of the
    // final-name test does.
    if (g_during) g_during(event);
    g_port_forced = g_port_forced && com_get_data_bits() == 8 && com_get_parity() == 0 &&
                    com_get_stop_bits() == 1 && com_get_xon_flow() == 0;
    // The && keeps the countdown from moving at other events. The abort comes after the recording,
    // so the event that was refused is still the last one in the log.
    if (event == g_abort_event && --g_abort_countdown == 0) return 0;
    return 1;
}

// A file as files() finds it and as a case expects it. A symbolic link has "->" in place of its
// contents.
struct File {
    std::string name, bytes;
};

// One row of a table for run_cases(). The rows are filled by position, so the members with
// defaults stand last and a plain case can stop after its files; a new member belongs at the end
// for the same reason.
struct ReceiveCase {
    const char* what;
    int16_t protocol;
    const char* path;
    // What the sender does: the receiver's byte to wait for, the bytes to send back, and
    // optionally true to drop the carrier. An empty reply uses up an answer without sending
    // anything.
    std::vector<Step> steps;
    int16_t result;
    // The receiver's answers as answer_tokens() spells them, with long runs counted: "C C C NAK*8"
    // is three times C, then eight times NAK.
    std::string sent;
    // Entries as record() writes them, joined by "|"; waiting events never appear here.
    std::string events;
    std::vector<File> files;  // every file in the directory afterwards
    int16_t abort_event = 0;  // the callback answers 0 to this event...
    int abort_nth = 0;        // ...the nth time
    // Prepares the directory. It runs after reset() has emptied it and before the sender is
    // scripted.
    std::function<void(const std::string& dir)> before = nullptr;
    std::function<void(int16_t event)> during = nullptr;
};

// The parentheses matter: with braces the string would be built from a list of two characters
// instead of n copies of c.
std::string bytes(size_t n, char c) { return std::string(n, c); }
std::string d128(uint8_t n, char c) { return data_block(n, bytes(128, c)); }
std::string d1k(uint8_t n, char c) { return data_block(n, bytes(1024, c)); }
// Spoils the last byte of a frame, which belongs to its check value. The XOR with a nonzero number
// is sure to change it, while length, block number and data stay right, so the check alone can
// refuse the frame.
std::string broken(std::string frame) {
    frame.back() = static_cast<char>(frame.back() ^ 0x55);
    return frame;
}
const std::string EOT_BYTE = "\x04";
// Two CAN bytes in a row, which the receiver takes as the sender giving up. It leaves without
// answering them.
const std::string CANCEL = "\x18\x18";
// Each of the ten bytes costs the receiver one failed try, so a single step is enough to use up
// its limit of ten.
const std::string NOISE10 = bytes(10, 'x');
constexpr char ACK_C = static_cast<char>(ACK);
constexpr char NAK_C = static_cast<char>(NAK);
const std::string DONE = "MESSAGE 0 Transfer Successfully Completed";

// Opens the port with the carrier up and runs receives against the simulated line. The callback's
// state is global and outlives a case, so reset() has to come before each receive.
class ReceiveTest : public MachineTest {
protected:
    ReceiveTest() {
        line.modem.dcd = true;
        com_open(2, 4096);
        com_set_port(115200, 8, 0, 1);
    }

    // Runs one receive with the port at 7E2 and XON on; afterwards it must be so again.
    int16_t receive(int16_t protocol, const char* path) {
        // Differs from the 8N1 of a transfer in data bits, parity and stop bits alike, and XON is
        // on as well, so a setting that is not forced or not handed back shows up whichever it is.
        com_set_format(7, 1, 2);
        com_set_xon_flow(1);
        // Neither 0 nor 1, so a receive that never returned cannot pass for a result.
        int16_t result = -1;
        EXPECT_EQ(run([&] { result = xfer_receive(protocol, record, path); }).kind, Outcome::RETURNED);
        // Checked after failures and successes alike, since the caller's terminal settings have to
        // survive any way out of a transfer.
        EXPECT_EQ(com_get_data_bits(), 7);
        EXPECT_EQ(com_get_parity(), 1);
        EXPECT_EQ(com_get_stop_bits(), 2);
        EXPECT_EQ(com_get_xon_flow(), 1);
        EXPECT_TRUE(g_port_forced) << "8N1 without XON while receiving";
        return result;
    }

    // Lists what is in the directory, subdirectories included, with names relative to it.
    // Directories themselves are left out, so an empty SUB does not count as a file.
    std::vector<File> files() const {
        std::vector<File> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            // is_directory() follows links, so without the second test a link to a directory would
            // be skipped here instead of being listed.
            if (entry.is_directory() && !entry.is_symlink()) continue;
            std::string name = entry.path().lexically_relative(dir).string();  // a link by its own name
            // A link is marked, not read: its target may not exist, and a case has to tell a link
            // that stayed from a file that replaced it.
            found.push_back({name, entry.is_symlink() ? "->" : read_file(name)});
        }
        // Directory iteration has no fixed order, and run_cases() compares by position, so a case
        // must list its files sorted by name.
        std::sort(found.begin(), found.end(), [](const File& a, const File& b) { return a.name < b.name; });
        return found;
    }

    // Brings line, directory and callback state back to the start, so that several receives can
    // share one test. The abort countdown is left alone: with no abort event chosen it has no
    // effect, and whoever chooses one sets both.
    void reset() {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(entry.path());
        line.clear_sent();
        // A case may have dropped the carrier, and the next one needs it up.
        line.modem.dcd = true;
        // Settling comes before the flush, so that bytes still on their way arrive and are thrown
        // away instead of turning up in the next case.
        settle();
        com_flush();
        g_events.clear();
        g_abort_event = 0;
        g_port_forced = true;
        // A hook may hold references to locals of the test that set it, so it must not stay
        // behind.
        g_during = nullptr;
    }

    // Runs the rows one after another. For each it compares the result, the answers on the line,
    // the events and the files left, so a row describes everything a transfer may be seen to do.
    void run_cases(const std::vector<ReceiveCase>& cases) {
        for (const ReceiveCase& c : cases) {
            SCOPED_TRACE(c.what);
            reset();
            if (c.before) c.before(dir);
            // Set after reset(), which would clear the event and the hook again.
            g_abort_event = c.abort_event;
            g_abort_countdown = c.abort_nth;
            g_during = c.during;
            script_sender(line, c.steps);
            EXPECT_EQ(receive(c.protocol, c.path), c.result);
            EXPECT_EQ(answer_tokens(line.sent_bytes()), c.sent);
            EXPECT_EQ(g_events, c.events);
            std::vector<File> found = files();
            // Has to stop here on a mismatch, because the loop below indexes the expected files by
            // the position of those found. It leaves the whole function, so the rows after a
            // failing one do not run.
            ASSERT_EQ(found.size(), c.files.size());
            for (size_t i = 0; i < found.size(); ++i) {
                EXPECT_EQ(found[i].name, c.files[i].name);
                EXPECT_EQ(found[i].bytes, c.files[i].bytes) << found[i].name;
            }
        }
    }

    // Reads a file's DOS date and time. The function returns a value, so a file that cannot be
    // opened is reported with EXPECT and answered with an empty stamp; ASSERT works only in
    // functions returning void.
    dos_stamp stamp_of(const std::string& name) {
        dos_file* f = file_open(name.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (!f) return {};
        dos_stamp s = file_get_stamp(f);
        file_close(f);
        return s;
    }
};

// XMODEM names the file in the call and has no header, so the first data block or EOT is what
// shows that a sender is there. Until then a failure logs no event and leaves the directory as it
// was.
TEST_F(ReceiveTest, XmodemExits) {
    const std::string a = bytes(128, 'a'), b = bytes(128, 'b');
    // The target is given relative to the link, so both stay inside the test's directory and
    // files() can show whether either was touched.
    auto link_to_target = [](const std::string& in) {
        std::ofstream(in + "/TARGET") << "keep";
        ASSERT_EQ(::symlink("TARGET", (in + "/X.BIN").c_str()), 0);
    };
    // Ten failed tries make eleven asks: C, two more C, then eight NAK. The number after ERROR is
    // the block being waited for, so it is 2 once block 1 is in. The sender that only repeats is
    // given up after ten copies, two in one step and eight singly, which with the first block
    // makes eleven ACKs. Esc and a file that cannot be created send eight CANs; a cancel from the
    // sender or a lost carrier sends none.
    run_cases({
        {"a protocol other than 1 to 5 touches nothing", 6, "X.BIN", {{'C', d128(1, 'a')}}, 0, "", "", {}},
        {"the first reply is EOT: an empty file", XMODEM, "X.BIN", {{'C', EOT_BYTE}}, 1, "C ACK",
         "RECEIVING 0 X.BIN|" + DONE, {{"X.BIN", ""}}},
        {"blocks of both sizes, padding and all", XMODEM, "X.BIN",
         {{'C', d128(1, 'a')}, {ACK_C, d1k(2, 'k')}, {ACK_C, EOT_BYTE}}, 1, "C ACK ACK ACK",
         "RECEIVING 0 X.BIN|RECEIVED 128|RECEIVED 1152|" + DONE, {{"X.BIN", a + bytes(1024, 'k')}}},
        {"the sender cancels while asked", XMODEM, "X.BIN", {{'C', CANCEL}}, 0, "C", "", {}},
        {"the carrier goes while asking", XMODEM, "X.BIN", {{'C', "", true}}, 0, "C", "", {}},
        {"ten failed tries: C twice more, then NAK and checksums", XMODEM, "X.BIN", {{'C', NOISE10}}, 0,
         "C C C NAK*8", "", {}},
        {"damaged first blocks: the sender speaks CRC-16, asked on with C", XMODEM, "X.BIN",
         {{'C', broken(d128(1, 'a'))}, {'C', broken(d128(1, 'a'))}, {'C', broken(d128(1, 'a'))}, {'C', d128(1, 'a')},
          {ACK_C, EOT_BYTE}},
         1, "C C C C ACK ACK", "RECEIVING 0 X.BIN|RECEIVED 128|" + DONE, {{"X.BIN", a}}},
        {"a name that is a link: replaced once complete, its target untouched", XMODEM, "X.BIN",
         {{'C', d128(1, 'a')}, {ACK_C, EOT_BYTE}}, 1, "C ACK ACK", "RECEIVING 0 X.BIN|RECEIVED 128|" + DONE,
         {{"TARGET", "keep"}, {"X.BIN", a}}, 0, 0, link_to_target},
        {"a name that is a link: a failure leaves link and target", XMODEM, "X.BIN", {{'C', CANCEL}}, 0, "C", "",
         {{"TARGET", "keep"}, {"X.BIN", "->"}}, 0, 0, link_to_target},
        {"XMODEM-1K never falls back", XMODEM_1K, "X.BIN", {{'C', NOISE10}}, 0, "C*11", "", {}},
        {"the third failed try asks for checksums", XMODEM, "X.BIN",
         {{'C', "x"}, {'C', "x"}, {'C', "x"}, {NAK_C, data_block(1, a, Check::CHECKSUM)}, {ACK_C, EOT_BYTE}}, 1,
         "C C C NAK ACK ACK", "RECEIVING 0 X.BIN|RECEIVED 128|" + DONE, {{"X.BIN", a}}},
        {"a file that cannot be created", XMODEM, "NO\\SUCH\\X.BIN", {{'C', d128(1, 'a')}}, 0, "C CAN*8", "", {}},
        {"Esc at XS_RECEIVING", XMODEM, "X.BIN", {{'C', d128(1, 'a')}}, 0, "C CAN*8", "RECEIVING 0 X.BIN", {},
         XS_RECEIVING, 1},
        {"Esc at the second block removes the partial file", XMODEM, "X.BIN",
         {{'C', d128(1, 'a')}, {ACK_C, d128(2, 'b')}}, 0, "C ACK CAN*8",
         "RECEIVING 0 X.BIN|RECEIVED 128|RECEIVED 256", {}, XS_RECEIVED, 2},
        // Esc in a wait: asked within a second, so no retry goes out before the cancel.
        {"Esc while a silent sender is asked", XMODEM, "X.BIN", {}, 0, "C CAN*8", "", {}, XS_WAITING, 1},
        {"Esc while the next block is awaited", XMODEM, "X.BIN", {{'C', d128(1, 'a')}}, 0, "C ACK CAN*8",
         "RECEIVING 0 X.BIN|RECEIVED 128", {}, XS_WAITING, 1},
        {"Esc at an error", XMODEM, "X.BIN", {{'C', d128(1, 'a')}, {ACK_C, "x"}}, 0, "C ACK CAN*8",
         "RECEIVING 0 X.BIN|RECEIVED 128|ERROR 2 Short Block", {}, XS_ERROR, 1},
        {"the sender cancels between blocks", XMODEM, "X.BIN", {{'C', d128(1, 'a')}, {ACK_C, CANCEL}}, 0, "C ACK",
         "RECEIVING 0 X.BIN|RECEIVED 128|ERROR 2 Cancelled by Sender", {}},
        {"the carrier goes between blocks", XMODEM, "X.BIN", {{'C', d128(1, 'a')}, {ACK_C, "", true}}, 0, "C ACK",
         "RECEIVING 0 X.BIN|RECEIVED 128|ERROR 2 Loss of Carrier Detected!", {}},
        {"a bad block is refused and read again", XMODEM, "X.BIN",
         {{'C', d128(1, 'a')}, {ACK_C, broken(d128(2, 'b'))}, {NAK_C, d128(2, 'b')}, {ACK_C, EOT_BYTE}}, 1,
         "C ACK NAK ACK ACK", "RECEIVING 0 X.BIN|RECEIVED 128|ERROR 2 CRC Error|RECEIVED 256|" + DONE,
         {{"X.BIN", a + b}}},
        {"a repeated block, its ACK lost, is ACKed and dropped", XMODEM, "X.BIN",
         {{'C', d128(1, 'a')}, {ACK_C, d128(1, 'a')}, {ACK_C, EOT_BYTE}}, 1, "C ACK ACK ACK",
         "RECEIVING 0 X.BIN|RECEIVED 128|" + DONE, {{"X.BIN", a}}},
        {"a sender that only repeats is given up after ten", XMODEM, "X.BIN",
         {{'C', d128(1, 'a')}, {ACK_C, d128(1, 'a') + d128(1, 'a')}, {ACK_C, ""}, {ACK_C, d128(1, 'a')},
          {ACK_C, d128(1, 'a')}, {ACK_C, d128(1, 'a')}, {ACK_C, d128(1, 'a')}, {ACK_C, d128(1, 'a')},
          {ACK_C, d128(1, 'a')}, {ACK_C, d128(1, 'a')}, {ACK_C, d128(1, 'a')}},
         0, "C ACK*11 CAN*8", "RECEIVING 0 X.BIN|RECEIVED 128", {}},
    });
}

// Here the path is a directory and block 0 brings the name. "C ACK C ACK ACK ACK ACK C ACK" reads:
// ask, header, ask for data, three blocks, the EOT, ask for the next header, end of the batch. A
// YMODEM-G stream has no ACK per block, so there the ACK after the second G answers the EOT.
TEST_F(ReceiveTest, BatchContents) {
    const std::string a = bytes(128, 'a'), b = bytes(128, 'b'), c = bytes(128, 'c');
    const std::string k = bytes(1024, 'k');
    // Scripts a batch of one file. The receiver ACKs the header and then asks again with C, so the
    // first block is keyed to that C and the later ones to an ACK. At least one block is needed,
    // as the first is taken without a check.
    auto one_file = [](const std::string& header, std::vector<std::string> blocks) {
        std::vector<Step> steps = {{'C', header}, {'C', blocks[0]}};
        for (size_t i = 1; i < blocks.size(); ++i) steps.push_back({ACK_C, blocks[i]});
        steps.push_back({ACK_C, EOT_BYTE});
        steps.push_back({'C', end_of_batch()});
        return steps;
    };
    // The known size cuts the last block: 300 is 128 + 128 + 44, so 44 bytes of the third block
    // are kept; 1100 is 1024 + 76 and 200 is 128 + 72. The count reported stops at the size too.
    // Without a size, or with a negative one, RECEIVING says 0 and the padding stays in the file.
    // Once a file is complete, a silent sender is asked eleven times and the result is still 1.
    run_cases({
        {"an empty first header ends the batch", YMODEM, ".", {{'C', end_of_batch()}}, 1, "C ACK", "", {}},
        {"a size of 300 in 128-byte blocks", YMODEM, ".",
         one_file(header_block("Y.DAT", "300 5325527560"), {d128(1, 'a'), d128(2, 'b'), d128(3, 'c')}), 1,
         "C ACK C ACK ACK ACK ACK C ACK",
         "RECEIVING 300 .\\Y.DAT|RECEIVED 128|RECEIVED 256|RECEIVED 300|" + DONE,
         {{"Y.DAT", a + b + c.substr(0, 44)}}},
        {"blocks after the size are acknowledged and counted at the size", YMODEM, ".",
         one_file(header_block("Y.DAT", "100"), {d128(1, 'a'), d128(2, 'b')}), 1, "C ACK C ACK ACK ACK C ACK",
         "RECEIVING 100 .\\Y.DAT|RECEIVED 100|RECEIVED 100|" + DONE, {{"Y.DAT", a.substr(0, 100)}}},
        {"a name only: every block whole", YMODEM, ".", one_file(header_block("N.DAT"), {d1k(1, 'k'), d1k(2, 'k')}),
         1, "C ACK C ACK ACK ACK C ACK", "RECEIVING 0 .\\N.DAT|RECEIVED 1024|RECEIVED 2048|" + DONE,
         {{"N.DAT", k + k}}},
        {"1K and 128-byte blocks in one file of known size", YMODEM, ".",
         one_file(header_block("M.DAT", "1100 0"), {d1k(1, 'k'), d128(2, 'a')}), 1, "C ACK C ACK ACK ACK C ACK",
         "RECEIVING 1100 .\\M.DAT|RECEIVED 1024|RECEIVED 1100|" + DONE, {{"M.DAT", k + a.substr(0, 76)}}},
        {"a negative size counts as none", YMODEM, ".", one_file(header_block("N.DAT", "-5 0"), {d128(1, 'a')}), 1,
         "C ACK C ACK ACK C ACK", "RECEIVING 0 .\\N.DAT|RECEIVED 128|" + DONE, {{"N.DAT", a}}},
        {"a size past any file is refused before anything is written", YMODEM, ".",
         one_file(header_block("B.DAT", "99999999999999999999 0"), {d128(1, 'a')}), 0, "C CAN*8", "", {}},
        {"a sender quiet after a file: every file came", YMODEM, ".",
         {{'C', header_block("Q.DAT")}, {'C', d128(1, 'a')}, {ACK_C, EOT_BYTE}}, 1, "C ACK C ACK ACK C*11",
         "RECEIVING 0 .\\Q.DAT|RECEIVED 128|" + DONE, {{"Q.DAT", a}}},
        {"a CRC error under YMODEM: NAK and read again", YMODEM, ".",
         {{'C', header_block("Y.DAT")}, {'C', d128(1, 'a')}, {ACK_C, broken(d128(2, 'b'))}, {NAK_C, d128(2, 'b')},
          {ACK_C, EOT_BYTE}, {'C', end_of_batch()}},
         1, "C ACK C ACK NAK ACK ACK C ACK",
         "RECEIVING 0 .\\Y.DAT|RECEIVED 128|ERROR 2 CRC Error|RECEIVED 256|" + DONE, {{"Y.DAT", a + b}}},
        {"YMODEM-G streams two files", YMODEM_G, ".",
         {{'G', header_block("A.DAT", "200")},
          {'G', d128(1, 'a') + d128(2, 'b') + EOT_BYTE},
          {'G', header_block("B.DAT")},
          {'G', d1k(1, 'k') + EOT_BYTE},
          {'G', end_of_batch()}},
         1, "G ACK G ACK G ACK G ACK G ACK",
         "RECEIVING 200 .\\A.DAT|RECEIVED 128|RECEIVED 200|" + DONE + "|RECEIVING 0 .\\B.DAT|RECEIVED 1024|" + DONE,
         {{"A.DAT", a + b.substr(0, 72)}, {"B.DAT", k}}},
        {"a lost ACK costs one repeat: ACKed and dropped", YMODEM, ".",
         {{'C', header_block("Y.DAT")}, {'C', d128(1, 'a')}, {ACK_C, d128(1, 'a')}, {ACK_C, d128(2, 'b')},
          {ACK_C, EOT_BYTE}, {'C', end_of_batch()}},
         1, "C ACK C ACK ACK ACK ACK C ACK", "RECEIVING 0 .\\Y.DAT|RECEIVED 128|RECEIVED 256|" + DONE,
         {{"Y.DAT", a + b}}},
        {"YMODEM-G reports a short block and reads on", YMODEM_G, ".",
         {{'G', header_block("A.DAT")}, {'G', d128(1, 'a') + "x" + d128(2, 'b') + EOT_BYTE}, {'G', end_of_batch()}},
         1, "G ACK G ACK G ACK", "RECEIVING 0 .\\A.DAT|RECEIVED 128|ERROR 2 Short Block|RECEIVED 256|" + DONE,
         {{"A.DAT", a + b}}},
        {"a CRC error under YMODEM-G cancels", YMODEM_G, ".",
         {{'G', header_block("A.DAT")}, {'G', d128(1, 'a') + broken(d128(2, 'b'))}}, 0, "G ACK G CAN*8",
         "RECEIVING 0 .\\A.DAT|RECEIVED 128|ERROR 2 CRC Error", {}},
        {"an EOT while a header is expected is a failed try", YMODEM, ".",
         {{'C', EOT_BYTE}, {'C', end_of_batch()}}, 1, "C C ACK", "", {}},
    });
}

// A sender falls silent after its EOT to wait for the answer; an EOT with bytes close behind
// it is noise, or a byte of a broken stream, and taking it for the end would report a file
// cut short as received.
TEST_F(ReceiveTest, AnEotWithBytesCloseBehindIsAStrayByte) {
    const std::string a = bytes(128, 'a'), b = bytes(128, 'b');
    // In the first row the block behind the stray EOT is dropped, so one NAK brings block 2 again.
    // In the second the stream behind the EOT is kept: the extra G gets an empty reply because
    // block 1 is already waiting, and the last EOT, with nothing behind it, is ACKed.
    run_cases({
        {"in the data: a short block, its rest dropped, a NAK", XMODEM, "X.BIN",
         {{'C', d128(1, 'a')}, {ACK_C, EOT_BYTE + d128(2, 'b')}, {NAK_C, d128(2, 'b')}, {ACK_C, EOT_BYTE}}, 1,
         "C ACK NAK ACK ACK", "RECEIVING 0 X.BIN|RECEIVED 128|ERROR 2 Short Block|RECEIVED 256|" + DONE,
         {{"X.BIN", a + b}}},
        {"for a stream's first block: a failed try, the stream read on", YMODEM_G, ".",
         {{'G', header_block("A.DAT")}, {'G', EOT_BYTE + d128(1, 'a') + EOT_BYTE}, {'G', ""}, {'G', end_of_batch()}},
         1, "G ACK G G ACK G ACK", "RECEIVING 0 .\\A.DAT|RECEIVED 128|" + DONE, {{"A.DAT", a}}},
    });
}

// With the whole length its header gave already in, a file's EOT can cut nothing short: it
// is answered at once, where an EOT before that waits for the line to fall silent.
TEST_F(ReceiveTest, AnEotAfterTheWholeLengthIsAnsweredAtOnce) {
    // The first round gives a length of 100, which one 128-byte block covers; the second gives
    // none, so nothing but the silence can confirm the EOT.
    for (const char* fields : {"100", ""}) {
        SCOPED_TRACE(std::string("header fields: ") + fields);
        reset();
        int asks = 0;
        uint64_t eot_at = 0, ack_at = 0;
        // A sender written by hand, because the test needs the exact times of the EOT and of its
        // ACK. The first G gets the header, the second the data, the third the end of the batch.
        line.on_send = [&](uint8_t byte, uint64_t at) {
            if (byte == 'G') ++asks;
            if (byte == 'G' && asks == 1) line.deliver(header_block("A.DAT", fields), at);
            if (byte == 'G' && asks == 2) {
                // One millisecond behind the block, on the line's clock in microseconds.
                eot_at = at + 1'000;
                line.deliver(d128(1, 'a'), at);
                line.deliver(EOT_BYTE, eot_at);
            }
            // The header's ACK goes out while eot_at is still 0 and so is not taken, and the
            // second test keeps the ACK for the batch end from overwriting the time. The block
            // itself gets no ACK in this protocol.
            if (byte == ACK && eot_at && !ack_at) ack_at = at;
            if (byte == 'G' && asks == 3) line.deliver(end_of_batch(), at);
        };
        EXPECT_EQ(receive(YMODEM_G, "."), 1);
        // If the EOT was never answered, the unsigned subtraction below would wrap to a huge
        // number and mislead.
        ASSERT_NE(ack_at, 0u);
        // Under 10 ms with the length known, at least 100 ms without it. The gap between the two
        // bounds leaves room for timing details.
        if (*fields) EXPECT_LT(ack_at - eot_at, 10'000u);
        else EXPECT_GE(ack_at - eot_at, 100'000u) << "no length: the silence decides";
        EXPECT_EQ(read_file("A.DAT"), *fields ? bytes(100, 'a') : bytes(128, 'a'));
    }
}

// A sender asked twice for the end of the batch (a stray byte came first) may answer both
// asks, its second copy arriving just after our ACK and the remote's prompt behind it: the
// copy is dropped, the prompt left for the screen.
TEST_F(ReceiveTest, ASecondCopyOfTheBatchEndIsNoText) {
    reset();
    int asks = 0;
    line.on_send = [&](uint8_t byte, uint64_t at) {
        // The count goes up only for a C, and it does so before the next line looks at it. A lone
        // carriage return costs the first try, which makes the receiver ask a second time.
        if (byte == 'C' && ++asks == 1) line.deliver("\r", at);
        if (byte == 'C' && asks == 2) line.deliver(end_of_batch(), at);
        // The copy and the prompt come in one piece 2 ms after the ACK, so the receiver has to
        // split them: the block goes, the two characters behind it stay.
        if (byte == ACK) line.deliver(end_of_batch() + "$ ", at + 2'000);
    };
    EXPECT_EQ(receive(YMODEM, "."), 1);
    EXPECT_EQ(answer_tokens(line.sent_bytes()), "C C ACK");
    // Lets the rest of the line's bytes come in, so that what is read back is everything the
    // terminal would get.
    settle();
    std::string left;
    while (com_ready()) left += static_cast<char>(com_getc());
    EXPECT_EQ(left, "$ ");
}

// After a file, a sender that finished and lost its end of the batch on the way out (sb
// does, as it exits) leaves its host talking where the next header should be: the batch is
// over with every file in, nothing more is asked (a G would be typed into that host's
// shell), and the text stays whole for the screen, as it does behind a batch's end. A byte
// or two of noise before the header is no such text.
TEST_F(ReceiveTest, TheSendersHostTalkingAfterAFileEndsTheBatch) {
    struct Case {
        const char* what;
        int16_t protocol;
        std::vector<Step> steps;
        const char* sent;
        // What is still unread in the port after the receive, which the terminal would show.
        const char* left;
    };
    const std::string prompt = "bbs$ ";
    const std::string file = d128(1, 'a') + EOT_BYTE;
    // In the rows where the end of the batch is lost, the answers stop at the C or G that asked
    // for the next header: no retry and no CAN follow. Where the end does arrive, it is ACKed as
    // usual and the prompt is left alone, even with a noise byte in front.
    const Case cases[] = {
        {"YMODEM-G, the end lost", YMODEM_G, {{'G', header_block("A.DAT")}, {'G', file}, {'G', prompt}},
         "G ACK G ACK G", "bbs$ "},
        {"YMODEM, the end lost", YMODEM,
         {{'C', header_block("A.DAT")}, {'C', d128(1, 'a')}, {ACK_C, EOT_BYTE}, {'C', prompt}},
         "C ACK C ACK ACK C", "bbs$ "},
        {"YMODEM, the prompt right behind the end", YMODEM,
         {{'C', header_block("A.DAT")}, {'C', d128(1, 'a')}, {ACK_C, EOT_BYTE}, {'C', end_of_batch() + prompt}},
         "C ACK C ACK ACK C ACK", "bbs$ "},
        {"YMODEM-G, noise before the end", YMODEM_G,
         {{'G', header_block("A.DAT")}, {'G', file}, {'G', "\xFF" + end_of_batch() + prompt}},
         "G ACK G ACK G ACK", "bbs$ "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        script_sender(line, c.steps);
        uint64_t start = now();
        EXPECT_EQ(receive(c.protocol, "."), 1);
        // Unanswered asks are ten seconds apart, so finishing within three shows that the text
        // itself ended the batch and not a run of timeouts.
        EXPECT_LT(now() - start, 3 * SEC);
        EXPECT_EQ(answer_tokens(line.sent_bytes()), c.sent);
        // Success has to be the last event, with no error reported behind it. A log shorter than
        // the message makes substr throw, which fails the test as well.
        EXPECT_EQ(g_events.substr(g_events.size() - DONE.size()), DONE);
        EXPECT_EQ(read_file("A.DAT"), bytes(128, 'a'));
        settle();
        std::string left;
        while (com_ready()) left += static_cast<char>(com_getc());
        EXPECT_EQ(left, c.left);
    }
}

// The ways out of a batch that end without success. RECEIVING is logged only after a header was
// accepted, so the rows that fail before it expect no events at all.
TEST_F(ReceiveTest, BatchExits) {
    const std::string a = bytes(128, 'a');
    const std::string header = header_block("Y.DAT");
    // Esc at XS_RECEIVING gives "C CAN*8": the callback is asked before the header is ACKed. Ten
    // failed tries for a header end with eleven asks and no cancel, but once a header was accepted
    // the same failure adds eight CANs. In the last row ten noise bytes give ten short blocks,
    // each with its own NAK, and the partial file is removed.
    run_cases({
        {"the sender cancels while a header is asked for", YMODEM, ".", {{'C', CANCEL}}, 0, "C", "", {}},
        {"ten failed tries for a header", YMODEM_G, ".", {{'G', NOISE10}}, 0, "G*11", "", {}},
        {"Esc at XS_RECEIVING", YMODEM, ".", {{'C', header}}, 0, "C CAN*8", "RECEIVING 0 .\\Y.DAT", {},
         XS_RECEIVING, 1},
        {"Esc while a header is awaited", YMODEM_G, ".", {}, 0, "G CAN*8", "", {}, XS_WAITING, 1},
        {"Esc while the first data block is awaited", YMODEM, ".", {{'C', header}}, 0, "C ACK C CAN*8",
         "RECEIVING 0 .\\Y.DAT", {}, XS_WAITING, 1},
        {"the sender cancels before the first data block", YMODEM, ".", {{'C', header}, {'C', CANCEL}}, 0,
         "C ACK C", "RECEIVING 0 .\\Y.DAT", {}},
        {"the carrier goes before the first data block", YMODEM, ".", {{'C', header}, {'C', "", true}}, 0,
         "C ACK C", "RECEIVING 0 .\\Y.DAT", {}},
        {"ten failed tries for the first data block", YMODEM, ".", {{'C', header}, {'C', NOISE10}}, 0,
         "C ACK C*11 CAN*8", "RECEIVING 0 .\\Y.DAT", {}},
        {"ten failed reads of a later block", YMODEM, ".", {{'C', header}, {'C', d128(1, 'a')}, {ACK_C, NOISE10}}, 0,
         "C ACK C ACK NAK*10 CAN*8",
         "RECEIVING 0 .\\Y.DAT|RECEIVED 128|ERROR 2 Short Block|ERROR 2 Short Block|ERROR 2 Short Block|"
         "ERROR 2 Short Block|ERROR 2 Short Block|ERROR 2 Short Block|ERROR 2 Short Block|ERROR 2 Short Block|"
         "ERROR 2 Short Block|ERROR 2 Short Block",
         {}},
    });
}

// How the name in a header becomes a file in the chosen directory: what is cut off, how a clash is
// solved, and what is refused.
TEST_F(ReceiveTest, BatchNames) {
    const std::string a = bytes(128, 'a');
    // Scripts a one-block file under the given name. A name that fills the header goes into a bare
    // block 0, 128 bytes from end to end, so no NUL marks where it stops.
    auto named = [&a](const std::string& name) {
        std::string header = name.size() >= XFER_HEADER_SIZE ? data_block(0, name.substr(0, 128)) : header_block(name);
        return std::vector<Step>{{'C', header}, {'C', d128(1, 'a')}, {ACK_C, EOT_BYTE}, {'C', end_of_batch()}};
    };
    const std::string received = "RECEIVED 128|" + DONE;
    const std::string sent = "C ACK C ACK ACK C ACK";
    const std::string long_stem = bytes(100, 'x');
    const std::string all_name = bytes(128, 'A');
    // Gives back a function for a row's setup, which writes the file when the row runs. It keeps
    // only the pointers, so the arguments have to outlive the table, as string literals do.
    auto make = [](const char* name, const char* bytes_in) {
        return [name, bytes_in](const std::string& d) {
            std::ofstream(d + "/" + name, std::ios::binary) << bytes_in;
        };
    };
    // Names are cut to 77 characters, which with ".\" makes a path of 79. The stem gives way, not
    // the extension: 73 + 4 for ".txt", or 72 + 1 + 4 once a number is added. A taken name counts
    // up, Y.DAT, Y1.DAT, Y2.DAT. The link row points at a file that does not exist, and its name
    // still counts as taken.
    std::vector<ReceiveCase> cases = {
        {"directories of the far end are dropped", YMODEM, ".", named("..\\X\\Y.DAT"), 1, sent,
         "RECEIVING 0 .\\Y.DAT|" + received, {{"Y.DAT", a}}},
        {"a drive is dropped", YMODEM, ".", named("C:\\Y.DAT"), 1, sent, "RECEIVING 0 .\\Y.DAT|" + received,
         {{"Y.DAT", a}}},
        {"slashes separate too", YMODEM, ".", named("/etc/x/Y.DAT"), 1, sent, "RECEIVING 0 .\\Y.DAT|" + received,
         {{"Y.DAT", a}}},
        {"a taken name gets a number and the old file stays", YMODEM, ".", named("Y.DAT"), 1, sent,
         "RECEIVING 0 .\\Y1.DAT|" + received, {{"Y.DAT", "keep"}, {"Y1.DAT", a}}, 0, 0, make("Y.DAT", "keep")},
        {"numbers go on until one is free", YMODEM, ".", named("Y.DAT"), 1, sent,
         "RECEIVING 0 .\\Y2.DAT|" + received, {{"Y.DAT", "0"}, {"Y1.DAT", "1"}, {"Y2.DAT", a}}, 0, 0,
         [&make](const std::string& d) {
             // Both the plain name and the first number are taken, so the search has to go past
             // its first attempt.
             make("Y.DAT", "0")(d);
             make("Y1.DAT", "1")(d);
         }},
        {"a link under the name is not followed", YMODEM, ".", named("L.DAT"), 1, sent,
         "RECEIVING 0 .\\L1.DAT|" + received, {{"L.DAT", "->"}, {"L1.DAT", a}}, 0, 0,
         [](const std::string& d) { ASSERT_EQ(::symlink((d + "/target").c_str(), (d + "/L.DAT").c_str()), 0); }},
        {"a name without a NUL in its block is taken to the block's end and cut to fit", YMODEM, ".",
         named(all_name), 1, sent, "RECEIVING 0 .\\" + bytes(77, 'A') + "|" + received, {{bytes(77, 'A'), a}}},
        {"a name too long keeps its extension", YMODEM, ".", named(long_stem + ".txt"), 1, sent,
         "RECEIVING 0 .\\" + bytes(73, 'x') + ".txt|" + received, {{bytes(73, 'x') + ".txt", a}}},
        {"a numbered name too long keeps its extension", YMODEM, ".", named(long_stem + ".txt"), 1, sent,
         "RECEIVING 0 .\\" + bytes(72, 'x') + "1.txt|" + received,
         {{bytes(72, 'x') + "1.txt", a}, {bytes(73, 'x') + ".txt", "old"}}, 0, 0,
         [&](const std::string& d) { std::ofstream(d + "/" + bytes(73, 'x') + ".txt") << "old"; }},
        {"a directory ending in a backslash gets no second one", YMODEM, "SUB\\", named("Y.DAT"), 1, sent,
         "RECEIVING 0 SUB\\Y.DAT|" + received, {{"SUB/Y.DAT", a}}, 0, 0,
         [](const std::string& d) { std::filesystem::create_directory(d + "/SUB"); }},
    };
    // After directories and drive are dropped, these leave an empty name, "." or "..", none of
    // which can be a file. The header is answered with a cancel and no event is logged.
    for (const char* bad : {"DIR\\", "C:", ".", "..", "a/.."})
        cases.push_back({"a name that cannot be created is cancelled", YMODEM, ".", named(bad), 0, "C CAN*8", "", {}});
    run_cases(cases);
}

TEST_F(ReceiveTest, HeaderTimeStampsTheFile) {
    struct Case {
        // The text behind the name in the header: the size in decimal, then the modification time
        // as octal seconds since 1970.
        const char* fields;
        uint16_t date, time;  // 0: the file keeps the time it was written at
    };
    // Octal 5325527560 is 727101296, that is 12:34:56 UTC on 15 January 1993. As a DOS date that
    // is 13 years after 1980, month 1, day 15, or 0x1A2F; the time is 0x645C, seconds being kept
    // in pairs. The second row is the same clock time on 15 July, so a shift for summer time would
    // show. The third has extra blanks and a line break around the fields.
    for (Case c : {Case{"300 5325527560", 0x1A2F, 0x645C}, Case{"300 5421247360 100644 0 1 300", 0x1AEF, 0x645C},
                   Case{" \t300\n 5325527560", 0x1A2F, 0x645C},
                   Case{"300", 0, 0}, Case{"", 0, 0}}) {
        SCOPED_TRACE(c.fields);
        reset();
        // The three blocks go out together on one C, so the first two ACKs are met with empty
        // replies and only the third brings the EOT.
        script_sender(line, {{'C', header_block("Y.DAT", c.fields)},
                {'C', d128(1, 'a') + d128(2, 'b') + d128(3, 'c')},
                {ACK_C, ""},
                {ACK_C, ""},
                {ACK_C, EOT_BYTE},
                {'C', end_of_batch()}});
        ASSERT_EQ(receive(YMODEM, "."), 1);
        dos_stamp stamp = stamp_of("Y.DAT");
        if (c.date) {
            EXPECT_EQ(stamp.date, c.date);
            EXPECT_EQ(stamp.time, c.time);
        } else {
            // The upper seven bits of a DOS date count the years from 1980. The headers' time
            // would give 13, so 1993, which this bound rules out.
            EXPECT_GE((stamp.date >> 9) + 1980, 2024) << "not stamped: written just now";
        }
    }
}

// Eleven asks, one at the start and one after each failed try of ten seconds. The eleventh falls
// at 100 seconds, and the receiver returns right behind it without waiting for another answer.
TEST_F(ReceiveTest, SilentSenderIsAskedForAHundredSeconds) {
    struct Case {
        int16_t protocol;
        std::string sent;
    };
    for (const Case& c : {Case{XMODEM, "C C C NAK*8"}, Case{XMODEM_1K, "C*11"}, Case{YMODEM, "C*11"},
                          Case{YMODEM_G, "G*11"}}) {
        SCOPED_TRACE(c.protocol);
        reset();
        uint64_t start = now();
        EXPECT_EQ(receive(c.protocol, c.protocol == XMODEM ? "X.BIN" : "."), 0);
        EXPECT_EQ(answer_tokens(line.sent_bytes()), c.sent);
        // Counts the bytes themselves, which the shortened tokens above only sum up: C*11 is
        // eleven entries, and so is "C C C NAK*8".
        ASSERT_EQ(line.sent.size(), 11u);
        // Ask number i is due at 10 times i seconds, with 0.6 seconds of play either way. The
        // receiver must not drift, as an error adding up over the tries would exceed that at the
        // end.
        for (size_t i = 0; i < line.sent.size(); ++i)
            EXPECT_NEAR(static_cast<double>(line.sent[i].at_us - start), 10.0e6 * static_cast<double>(i), 0.6e6) << i;
        EXPECT_NEAR(static_cast<double>(now() - start), 100e6, 0.6e6);
        EXPECT_TRUE(files().empty());
        EXPECT_EQ(g_events, "");
    }
}

// Esc while a silent sender is awaited, at any second of the first ten-second try: the
// receiver leaves within a second, with the cancel, and ends once the line has been quiet
// behind it for a second.
TEST_F(ReceiveTest, EscLeavesASilentWaitWithinASecond) {
    // Early, in the middle and just before the end of the first try, in microseconds, so that
    // leaving does not depend on where in the wait the key is pressed.
    for (uint64_t esc_at : {uint64_t{200'000}, uint64_t{4'300'000}, uint64_t{9'900'000}}) {
        SCOPED_TRACE(esc_at);
        reset();
        uint64_t start = now();
        g_abort_event = XS_WAITING;
        // 4.3 seconds hold eight whole half seconds, so the ninth question is answered with 0; 0.2
        // seconds gives the first and 9.9 seconds the twentieth.
        g_abort_countdown = static_cast<int>(esc_at / 500'000) + 1;  // asked every half second
        EXPECT_EQ(receive(YMODEM, "."), 0);
        EXPECT_EQ(answer_tokens(line.sent_bytes()), "C CAN*8");
        // One C and eight CANs, so entry 1 below is the first byte of the cancel.
        ASSERT_EQ(line.sent.size(), 9u);
        EXPECT_LT(line.sent[1].at_us - start, esc_at + 1'000'000);
        // A second to notice the key, a second of quiet behind the cancel, and a tenth of a second
        // of slack.
        EXPECT_LT(now() - start, esc_at + 2'100'000);
        EXPECT_EQ(g_events, "");
        // Waiting events are not logged, so this text is the only trace of why the transfer ended.
        EXPECT_STREQ(xfer_failure, "Transfer Aborted By User");
    }
}

// The host refuses writes past a size, as a full disk refuses them; the receiver must not
// report such a file as received.
class FileSizeLimit {
public:
    // Lowers the limit for the whole process while the object lives, so any file written in that
    // time is held to it, not just the receiver's.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        // Only the soft limit is changed. A process may raise that again up to the hard limit,
        // which the destructor relies on; a lowered hard limit could not be taken back without
        // privileges.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        // Growing a file past the limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored the write fails with an error instead, as it would on a full disk.
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    }
    // Runs on any way out of the test, a failed ASSERT included, so later tests can write files of
    // any size again.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    sighandler_t old_handler_;
};

// Blocks reach the file gathered while more of a stream waits, and as they come otherwise:
// a write that fails is told at its block, or at the next once the gathered blocks are full.
TEST_F(ReceiveTest, FailedWriteEndsTheTransfer) {
    const std::string a = bytes(128, 'a');
    std::string stream;
    // Forty blocks of 1024 bytes are 40960, far past the limit, so the write has to fail before
    // the stream is over however many blocks are gathered.
    for (uint8_t n = 1; n <= 40; ++n) stream += d1k(n, 'k');
    // /dev/full opens normally and refuses writes, so the error already comes at block 1. Under
    // the limit of 1500 the first 1024 bytes fit and the second block, which would make 2048, does
    // not: hence RECEIVED 1024 and then ERROR 2.
    std::vector<ReceiveCase> cases = {
        {"a full device", XMODEM, "/dev/full", {{'C', d128(1, 'a')}}, 0, "C CAN*8",
         "RECEIVING 0 /dev/full|ERROR 1 Disk Write Error", {}},
        {"a file that may not grow", YMODEM, ".",
         {{'C', header_block("Y.DAT")}, {'C', d1k(1, 'k')}, {ACK_C, d1k(2, 'k')}}, 0, "C ACK C ACK CAN*8",
         "RECEIVING 0 .\\Y.DAT|RECEIVED 1024|ERROR 2 Disk Write Error", {}},
    };
    // Stays in force to the end of the test, so it covers the stream below the table as well.
    FileSizeLimit limit(1500);
    run_cases(cases);
    // A stream's blocks gathered together: the failure at the block whose write found it.
    reset();
    script_sender(line, {{'G', header_block("G.DAT")}, {'G', stream + EOT_BYTE}});
    EXPECT_EQ(receive(YMODEM_G, "."), 0);
    EXPECT_EQ(answer_tokens(line.sent_bytes()), "G ACK G CAN*8");
    // Only the ending is compared, since the block that reports the failure depends on how many
    // were gathered before the write.
    EXPECT_TRUE(g_events.ends_with("Disk Write Error")) << g_events;
    EXPECT_EQ(g_events.find("MESSAGE"), std::string::npos) << g_events;
    // Part of the stream may already have been written, and the partial file has to go with the
    // failure.
    EXPECT_TRUE(files().empty());
}

// The names in the directory while the transfer runs, noted after each event: a file has its
// final name only once it is complete.
TEST_F(ReceiveTest, AFileHasItsFinalNameOnlyWhenComplete) {
    const std::string a = bytes(128, 'a'), b = bytes(128, 'b');
    // Appends the directory's names to the event just logged, as in "RECEIVED 128 [Y.DAT.part]".
    // This ties what is on disk to the moment the callback runs.
    auto names_at_each_event = [this](int16_t) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            names.push_back(std::filesystem::relative(e.path(), dir).string());
        // Sorted, because the order of a directory listing is not fixed and the expected text is.
        std::sort(names.begin(), names.end());
        std::string list;
        for (const std::string& n : names) list += (list.empty() ? "" : ",") + n;
        g_events += " [" + list + "]";
    };
    auto make = [](const char* name, const char* bytes_in) {
        return [name, bytes_in](const std::string& d) { std::ofstream(d + "/" + name, std::ios::binary) << bytes_in; };
    };
    const std::vector<Step> two_blocks = {{'C', d128(1, 'a')}, {ACK_C, d128(2, 'b')}, {ACK_C, EOT_BYTE}};
    // A partial file another Morvex has open: made new and held, as it holds its own.
    std::vector<dos_file*> held;
    // The x in the mode makes the open fail if the name exists, so the file is surely new. The
    // handles are gathered in the vector and stay open while the rows run, because an open file is
    // what tells a running download from one left behind.
    auto held_partial = [&held](const char* name) {
        return [&held, name](const std::string&) { held.push_back(file_open(name, "wxb")); };
    };
    // The DONE event already lists the final name, so the renaming comes before the success is
    // reported. A partial file nobody holds is replaced. One that is held makes a batch file take
    // the next number, while XMODEM, whose name is fixed by the caller, cancels. In the last row
    // the data was accepted but the final name cannot be given, so the EOT is answered with eight
    // CANs instead of an ACK.
    std::vector<ReceiveCase> cases = {
        {"a batch file", YMODEM, ".",
         {{'C', header_block("Y.DAT", "256 5325527560")}, {'C', d128(1, 'a')}, {ACK_C, d128(2, 'b')},
          {ACK_C, EOT_BYTE}, {'C', end_of_batch()}},
         1, "C ACK C ACK ACK ACK C ACK",
         "RECEIVING 256 .\\Y.DAT [Y.DAT.part]|RECEIVED 128 [Y.DAT.part]|RECEIVED 256 [Y.DAT.part]|" + DONE +
             " [Y.DAT]",
         {{"Y.DAT", a + b}}, 0, 0, nullptr, names_at_each_event},
        {"a named file replaces the old one only when complete", XMODEM, "X.BIN", two_blocks, 1, "C ACK ACK ACK",
         "RECEIVING 0 X.BIN [X.BIN,X.BIN.part]|RECEIVED 128 [X.BIN,X.BIN.part]|RECEIVED 256 [X.BIN,X.BIN.part]|" +
             DONE + " [X.BIN]",
         {{"X.BIN", a + b}}, 0, 0, make("X.BIN", "old"), names_at_each_event},
        {"a named file that fails leaves the old one", XMODEM, "X.BIN", {{'C', d128(1, 'a')}, {ACK_C, CANCEL}}, 0,
         "C ACK", "RECEIVING 0 X.BIN|RECEIVED 128|ERROR 2 Cancelled by Sender", {{"X.BIN", "old"}}, 0, 0,
         make("X.BIN", "old")},
        {"what a killed batch left is replaced, the name kept", YMODEM, ".",
         {{'C', header_block("Y.DAT")}, {'C', d128(1, 'a')}, {ACK_C, EOT_BYTE}, {'C', end_of_batch()}}, 1,
         "C ACK C ACK ACK C ACK", "RECEIVING 0 .\\Y.DAT|RECEIVED 128|" + DONE, {{"Y.DAT", a}}, 0, 0,
         make("Y.DAT.part", "left")},
        {"another Morvex's download under way keeps its names, the file takes the next number", YMODEM, ".",
         {{'C', header_block("Y.DAT")}, {'C', d128(1, 'a')}, {ACK_C, EOT_BYTE}, {'C', end_of_batch()}}, 1,
         "C ACK C ACK ACK C ACK", "RECEIVING 0 .\\Y1.DAT|RECEIVED 128|" + DONE,
         {{"Y.DAT.part", ""}, {"Y1.DAT", a}}, 0, 0, held_partial("Y.DAT.part")},
        {"another Morvex's XMODEM download under way is not touched", XMODEM, "X.BIN", two_blocks, 0, "C CAN*8",
         "", {{"X.BIN.part", ""}}, 0, 0, held_partial("X.BIN.part")},
        {"what a killed XMODEM left is replaced", XMODEM, "X.BIN", two_blocks, 1, "C ACK ACK ACK",
         "RECEIVING 0 X.BIN [X.BIN.part]|RECEIVED 128 [X.BIN.part]|RECEIVED 256 [X.BIN.part]|" + DONE + " [X.BIN]",
         {{"X.BIN", a + b}}, 0, 0, make("X.BIN.part", "left"), names_at_each_event},
        {"the directory removed meanwhile: no success", YMODEM, "SUB\\",
         {{'C', header_block("Y.DAT")}, {'C', d128(1, 'a')}, {ACK_C, EOT_BYTE}}, 0, "C ACK C ACK CAN*8",
         "RECEIVING 0 SUB\\Y.DAT|RECEIVED 128|ERROR 2 Disk Write Error", {}, 0, 0,
         [](const std::string& d) { std::filesystem::create_directory(d + "/SUB"); },
         [this](int16_t event) {
             // Pulls the directory away after the block was counted and before the EOT, so the
             // failure can only show when the file is being completed.
             if (event == XS_RECEIVED) std::filesystem::remove_all(path("SUB"));
         }},
    };
    run_cases(cases);
    // Closed only after the last row; closing them earlier would make the partial files look
    // abandoned.
    for (dos_file* f : held) file_close(f);
}

// Every failure says why: the receiver's last event, or the reason it leaves for the menu.
// Nothing it created is left.
TEST_F(ReceiveTest, EveryFailureSaysWhy) {
    // Leaner than ReceiveCase: the result is 0 and the directory is empty in every row, so a row
    // gives only the sender's part and the reason expected.
    struct Case {
        const char* what;
        int16_t protocol;
        const char* path;
        std::vector<Step> steps;
        const char* failure;  // null: the last event says it
        int16_t abort_event = 0;
        int abort_nth = 0;
    };
    const std::string header = header_block("Y.DAT");
    const std::string first = d128(1, 'a');
    // The size past any file is 2 to the power of 63, one more than a signed 64-bit number holds.
    // The next row's is 2 to the power of 32 plus 100, which does fit, so the transfer starts and
    // fails only at an EOT that comes after 128 bytes. In a YMODEM-G stream a damaged header or
    // first block ends the transfer with "CRC Error" and is not tried again.
    const std::vector<Case> cases = {
        {"a silent sender", XMODEM, "X.BIN", {}, "No Answer from Sender"},
        {"ten failed tries for the first block", XMODEM, "X.BIN", {{'C', NOISE10}}, "No Answer from Sender"},
        {"ten failed tries for a batch's first data block", YMODEM, ".", {{'C', header}, {'C', NOISE10}},
         "No Answer from Sender"},
        {"a cancel while asked", XMODEM, "X.BIN", {{'C', CANCEL}}, "Cancelled by Sender"},
        {"a cancel before the first data block", YMODEM, ".", {{'C', header}, {'C', CANCEL}}, "Cancelled by Sender"},
        {"the carrier lost while asked", YMODEM_G, ".", {{'G', "", true}}, "Loss of Carrier Detected!"},
        {"no such directory", XMODEM, "NO\\SUCH\\X.BIN", {{'C', first}}, "Unable to Create File"},
        {"a directory that takes no files", YMODEM, "/proc", {{'C', header}}, "Unable to Create File"},
        {"Esc at XS_RECEIVING", YMODEM, ".", {{'C', header}}, "Transfer Aborted By User", XS_RECEIVING, 1},
        {"Esc at XS_RECEIVED", XMODEM, "X.BIN", {{'C', first}}, "Transfer Aborted By User", XS_RECEIVED, 1},
        {"Esc at XS_ERROR", XMODEM, "X.BIN", {{'C', first}, {ACK_C, "x"}}, "Transfer Aborted By User", XS_ERROR, 1},
        {"Esc while a silent sender is asked", XMODEM, "X.BIN", {}, "Transfer Aborted By User", XS_WAITING, 1},
        {"Esc while the next block is awaited", YMODEM, ".", {{'C', header}, {'C', first}}, "Transfer Aborted By User",
         XS_WAITING, 1},
        {"ten errors in the data", XMODEM, "X.BIN", {{'C', first}, {ACK_C, NOISE10}}, "Too Many Errors"},
        {"a cancel between blocks", XMODEM, "X.BIN", {{'C', first}, {ACK_C, CANCEL}}, nullptr},
        {"the carrier lost between blocks", YMODEM, ".", {{'C', header}, {'C', first}, {ACK_C, "", true}}, nullptr},
        {"a CRC error in a stream", YMODEM_G, ".", {{'G', header}, {'G', first + broken(d128(2, 'b'))}}, nullptr},
        {"a damaged header in a stream", YMODEM_G, ".", {{'G', broken(header) + first + d128(2, 'b')}}, "CRC Error"},
        {"a size past any file", YMODEM, ".", {{'C', header_block("B.DAT", "9223372036854775808 0")}},
         "File Too Large"},
        // Cut to 32 bits, the size would be 100 and the file complete.
        {"a size past 32 bits, and fewer bytes", YMODEM, ".",
         {{'C', header_block("W.DAT", "4294967396 0")}, {'C', first}, {ACK_C, EOT_BYTE}},
         "File Shorter than its Header Said"},
        {"fewer bytes than the header said", YMODEM, ".",
         {{'C', header_block("Y.DAT", "300")}, {'C', first}, {ACK_C, EOT_BYTE}}, "File Shorter than its Header Said"},
        {"a damaged first block in a stream", YMODEM_G, ".", {{'G', header}, {'G', broken(first) + d128(2, 'b')}},
         "CRC Error"},
        {"a full disk", XMODEM, "/dev/full", {{'C', first}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        g_abort_event = c.abort_event;
        g_abort_countdown = c.abort_nth;
        script_sender(line, c.steps);
        EXPECT_EQ(receive(c.protocol, c.path), 0);
        // Exactly one place gives the reason. If xfer_failure has a text it must be the expected
        // one; if it is null, an ERROR event must have told the user already.
        if (c.failure) {
            EXPECT_STREQ(xfer_failure, c.failure) << g_events;
        } else {
            EXPECT_EQ(xfer_failure, nullptr) << xfer_failure;
            // Takes the first six characters of the last entry. With a single event there is no
            // "|", and the failed search plus one comes to 0, so the log is read from its start.
            EXPECT_EQ(g_events.substr(g_events.rfind('|') + 1, 6), "ERROR ") << g_events;
        }
        // None of the rows puts a file there first, so anything found would be a leftover of the
        // receiver.
        EXPECT_TRUE(files().empty());
    }
}

}  // namespace
