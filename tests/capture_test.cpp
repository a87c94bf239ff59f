// Captures: a screen of all 16 colours and CP437 art as text (the glyphs), ANSI (the CP437
// bytes and SGR) and HTML (the colours); the file made new as a download is, from the
// history view's keys too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/capture.h"
#include "host/history_view.h"
#include "support/scratch_dir.h"

namespace {

using platform::CaptureForm;
using platform::CellRow;
using platform::WriteResult;

// Renders a small screen as text, ANSI and HTML, checks how the file is created or replaced, and
// then goes through the same steps by keys in the history view. The rows come from art, which uses
// pc_row for lines of a few PC cells; pc_row fills the rest of the line with plain blanks, which
// the captures are expected to cut off. The file tests work in a scratch directory and read back
// what was written, so a result code alone does not pass for a good file.
CellRow pc_row(std::initializer_list<std::pair<uint8_t, uint8_t>> cells) {
    CellRow row;
    for (auto [ch, attr] : cells) row.push_back(platform::from_pc(platform::Cell{ch, attr}));
    row.resize(platform::Console::COLS, platform::from_pc(platform::Cell{' ', 0x07}));
    return row;
}

// Every foreground on black; every background behind blanks; box, shade and face; text
// HTML must escape; a blinking bright white on red.
std::vector<CellRow> art() {
    CellRow colours;
    // The attribute is the bare foreground number, so the background stays black, and 0xDB fills
    // its cell with the foreground colour.
    for (uint8_t fg = 0; fg < 16; ++fg) colours.push_back(platform::from_pc(platform::Cell{0xDB, fg}));
    CellRow backs;
    // Background 3, for example, gives 0x37. Stopping at 7 keeps the top bit, which is blink,
    // clear.
    for (uint8_t bg = 0; bg < 8; ++bg) backs.push_back(platform::from_pc(platform::Cell{' ', uint8_t(bg << 4 | 7)}));
    // The second row is blank in the text form but must survive in ANSI and HTML, where its
    // backgrounds show. 0xCF is blink, background 4 and foreground 15. The last row is padding
    // only and must still give a line.
    return {colours,
            backs,
            pc_row({{0xC9, 0x0E}, {0xCD, 0x0E}, {0xBB, 0x0E}, {0xB0, 0x07}, {0xB1, 0x07}, {0xB2, 0x07}, {0x01, 0x07}}),
            pc_row({{'<', 0x07}, {'a', 0x07}, {'&', 0x07}, {'b', 0x07}, {'>', 0x07}}),
            pc_row({{'!', 0xCF}}),
            pc_row({})};
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(Capture, TheFormByTheNamesEnd) {
    struct Case {
        const char* name;
        CaptureForm form;
    };
    // Only the last ending counts, in either case: "art.ans.txt" is text, and so is "ans", which
    // has no dot. A name without a known ending falls back to text.
    for (Case c : {Case{"art.ans", CaptureForm::ANSI}, Case{"ART.ANS", CaptureForm::ANSI},
                   Case{"s.html", CaptureForm::HTML}, Case{"d/s.HTM", CaptureForm::HTML},
                   Case{"s.txt", CaptureForm::TEXT}, Case{"session", CaptureForm::TEXT},
                   Case{"art.ans.txt", CaptureForm::TEXT}, Case{"ans", CaptureForm::TEXT}})
        EXPECT_EQ(platform::capture_form(c.name), c.form) << c.name;
}

TEST(Capture, EachFormOfAScreenOfColoursAndArt) {
    std::vector<CellRow> rows = art();
    struct Case {
        CaptureForm form;
        std::vector<std::string> has;
        std::vector<std::string> lacks;
    };
    // In ANSI a new SGR is expected only where the attribute changes, so the three box pieces
    // share one. The byte 0xE2 would begin a box or block glyph in UTF-8, and its absence shows
    // that CP437 bytes were written. Lines end in CR LF, so even an empty row must not put two LFs
    // side by side.
    const Case cases[] = {
        {CaptureForm::TEXT,
         {"╔═╗░▒▓☺\n"},
         {"\x1b", "\r"}},
        {CaptureForm::ANSI,
         {"\x1b[0m\x1b[0;30;40m\xdb\x1b[0;34;40m\xdb\x1b[0;32;40m\xdb\x1b[0;36;40m\xdb\x1b[0;31;40m\xdb"
          "\x1b[0;35;40m\xdb\x1b[0;33;40m\xdb\x1b[0;37;40m\xdb\x1b[0;1;30;40m\xdb\x1b[0;1;34;40m\xdb",
          "\x1b[0;1;37;40m\xdb\r\n",                            // bright white, the line's last
          "\x1b[0;37;40m \x1b[0;37;44m \x1b[0;37;42m",          // blanks before colours are kept
          "\x1b[0;37;47m \r\n",                                 // and the last, coloured
          "\x1b[0;1;33;40m\xc9\xcd\xbb\x1b[0;37;40m\xb0\xb1\xb2\x01\r\n",  // CP437 bytes
          "\x1b[0;5;1;37;41m!\r\n", "\r\n\x1b[0m"},
         {"\xe2", "\n\n"}},
        {CaptureForm::HTML,
         {"<span style=\"color:#0000aa;background:#000000;\">█</span>",    // blue
          "<span style=\"color:#aa5500;background:#000000;\">█</span>",    // brown
          "<span style=\"color:#ffff55;background:#000000;\">█</span>",    // yellow
          "<span style=\"color:#ffffff;background:#000000;\">█</span>\n",  // white, the line's last
          "background:#aa00aa;\"> </span>",                                // the backgrounds
          "<span style=\"color:#ffff55;background:#000000;\">╔═╗</span>"
          "<span style=\"color:#aaaaaa;background:#000000;\">░▒▓☺</span>",
          "&lt;a&amp;b&gt;", "color:#ffffff;background:#aa0000;text-decoration: blink;\">!", "</pre>"},
         {"<a&b>", "\x1b"}},
    };
    for (const Case& c : cases) {
        std::string out = platform::capture(c.form, rows);
        // Each part is looked for on its own, so the order of the parts is not checked here.
        for (const std::string& part : c.has) EXPECT_NE(out.find(part), std::string::npos) << int(c.form) << ": " << part;
        for (const std::string& part : c.lacks) EXPECT_EQ(out.find(part), std::string::npos) << int(c.form) << ": " << part;
    }
    // The text exactly: one line a row, nothing after the last character.
    EXPECT_EQ(platform::capture_text(rows), "████████████████\n\n╔═╗░▒▓☺\n<a&b>\n!\n\n");
}

TEST(Capture, AFileMadeNewAndReplacedOnlyWhenAsked) {
    testing_support::ScratchDir dir("capture");
    std::string path = dir.path() + "/s.txt", outside = dir.path() + "/outside", link = dir.path() + "/link.txt";
    std::string why;
    // The third argument is the permission to replace an existing file; on failure the reason is
    // left in why.
    EXPECT_EQ(platform::write_new_file(path, "one", false, why), WriteResult::WRITTEN);
    EXPECT_EQ(platform::write_new_file(path, "two", false, why), WriteResult::EXISTS);
    // A refusal must leave the old contents untouched.
    EXPECT_EQ(read_file(path), "one");
    EXPECT_EQ(platform::write_new_file(path, "two", true, why), WriteResult::WRITTEN);
    EXPECT_EQ(read_file(path), "two");
    // A link, even to nothing, is never written through; replaced, it is the link that goes.
    std::ofstream(outside) << "keep";
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    EXPECT_EQ(platform::write_new_file(link, "x", false, why), WriteResult::EXISTS);
    EXPECT_EQ(platform::write_new_file(link, "x", true, why), WriteResult::WRITTEN);
    struct stat st {};
    // lstat looks at the name itself. stat would follow a surviving link to the regular file
    // behind it and hide the mistake.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(outside), "keep");
    // The link's target does not exist, so a check that followed the link would take the name for
    // free and create the target.
    ASSERT_EQ(::symlink((dir.path() + "/none").c_str(), (dir.path() + "/dangling").c_str()), 0);
    EXPECT_EQ(platform::write_new_file(dir.path() + "/dangling", "x", false, why), WriteResult::EXISTS);
    EXPECT_NE(::lstat((dir.path() + "/none").c_str(), &st), 0);
    // Names refused before anything is made, and places that cannot be written.
    struct Refused {
        std::string name;
        std::string why;
    };
    // Replacing is allowed in all of these, so a failure comes from the name or the place and not
    // from an existing file.
    for (const Refused& r : {Refused{"", "no file name"}, Refused{dir.path() + "/a\x01" "b", "a control character"},
                             Refused{dir.path() + "/a\x7f", "a control character"},
                             Refused{dir.path() + "/.hidden", "a hidden file's name"},
                             Refused{dir.path() + "/", "a directory, not a file"},
                             Refused{dir.path() + "/no/such", "No such file"}}) {
        EXPECT_EQ(platform::write_new_file(r.name, "x", true, why), WriteResult::FAILED) << r.name;
        EXPECT_NE(why.find(r.why), std::string::npos) << r.name << ": " << why;
    }
    ASSERT_EQ(::mkdir((dir.path() + "/sub").c_str(), 0755), 0);
    // Permission to replace does not extend to a directory.
    EXPECT_EQ(platform::write_new_file(dir.path() + "/sub", "x", true, why), WriteResult::FAILED);
    EXPECT_EQ(why, "a directory");
}

// In the view: s, the screen or the whole history, a name on the bottom row, y to replace.
TEST(Capture, SavedFromTheHistoryView) {
    testing_support::ScratchDir dir("capture-view");
    platform::History history(100);
    for (int i = 1; i <= 30; ++i) {
        CellRow row;
        // The cells are built directly with default colours instead of being converted from PC
        // cells.
        for (char c : "old " + std::to_string(i)) row.push_back({static_cast<char32_t>(c), {}, {}, 0});
        history.append(row);
    }
    platform::Console console;
    for (char c : std::string("on screen")) console.putc(static_cast<uint8_t>(c));
    platform::HistoryView view(&history, console);
    view.open();
    std::vector<std::string> rows;
    // Every key must be taken by the view. The rows are fetched once after the last key, so
    // rows.back() is the bottom line as it then stands.
    auto type = [&](const std::string& keys) {
        for (char c : keys) EXPECT_TRUE(view.key(static_cast<uint8_t>(c), 0));
        view.rows(24, rows);
    };
    std::string name = dir.path() + "/cap.txt";
    type("s");
    EXPECT_EQ(rows.back(), "Save the (s)creen or the (w)hole history?");
    // The name is typed with a wrong last letter, which the backspace removes, so the prompt's
    // editing is checked as well.
    type("w" + name.substr(0, name.size() - 1) + "x\bt");
    // The prompt takes 21 columns, and 58 more of the name make 79, the width at which the line is
    // cut.
    EXPECT_EQ(rows.back(), "Save the history as: " + name.substr(0, 58));
    type("\r");
    // 30 history rows and the 25 rows of the screen make 55.
    EXPECT_EQ(rows.back().substr(0, 11), "Saved 55 li");
    std::string whole = read_file(name);
    EXPECT_EQ(whole.substr(0, 13), "old 1\nold 2\no");
    EXPECT_NE(whole.find("old 30\non screen\n"), std::string::npos);
    // The first "s" asks what to save and the second picks the screen. The name exists by now, so
    // Enter leads to the question about replacing.
    type("ss" + name + "\r");
    EXPECT_EQ(rows.back(), ("y replaces, any other key keeps the file that exists: " + name).substr(0, 79));
    type("n");
    EXPECT_EQ(read_file(name), whole);
    type("ss" + name + "\ry");
    // The screen's 25 lines take the place of the 55 from before; 24 of them are empty but still
    // written.
    EXPECT_EQ(read_file(name), "on screen\n" + std::string(24, '\n'));
    type("s\x1b");  // the question left: back to the view
    EXPECT_EQ(rows.back().substr(0, 8), "History ");
}

}  // namespace
