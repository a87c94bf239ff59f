// An xterm's screen beside the PC's console, for the Linux hosts of a board's console: the
// line's bytes go to libvterm's parser and terminal state (UTF-8), which keep the cursor and
// the modes the far end set, and the cells are kept here (an erased row as one flag, a scroll
// as rows moved, where libvterm's own screen goes cell by cell); what it answers on its own (device attributes, status and cursor reports) waits in
// a bounded buffer for the line. The keys' bytes are asked of it too, so that they follow the
// far end's modes (application cursor keys and keypad, bracketed paste). Titles are kept as
// text and never drawn. No libvterm type but its key codes leaves this module.
#pragma once

#include <vterm_keycodes.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/console.h"
#include "pc/emulation.h"

struct VTerm;

namespace platform {

struct XtermColour {
    enum class Kind : uint8_t { DEFAULT, INDEXED, RGB };
    Kind kind = Kind::DEFAULT;
    uint8_t index = 0;  // of the 256, for INDEXED
    uint8_t red = 0, green = 0, blue = 0;  // for RGB
    bool operator==(const XtermColour&) const = default;
};

struct XtermCell {
    static constexpr int MAX_CHARS = 6;  // a base character and its combining ones
    std::array<char32_t, MAX_CHARS> chars{};
    uint8_t count = 0;  // of chars; 0 for a blank
    // 1, or 2 for a wide character; 0 for the cell a wide character on its left covers.
    uint8_t width = 1;
    bool bold = false, underline = false, italic = false, blink = false, reverse = false, strike = false;
    XtermColour fg, bg;
    // The characters in UTF-8, empty for a blank.
    std::string utf8() const;
    bool operator==(const XtermCell&) const = default;
};

class History;  // host/history.h

class XtermEmulation : public Emulation {
public:
    XtermEmulation(int rows, int cols);
    ~XtermEmulation() override;
    XtermEmulation(const XtermEmulation&) = delete;
    XtermEmulation& operator=(const XtermEmulation&) = delete;

    bool on() const override { return on_; }
    void set_on(bool on);
    void write(const uint8_t* bytes, size_t count) override;
    size_t take_reply(uint8_t* buffer, size_t max) override;
    void console_in_front(bool in_front) override;
    // Starts true: the program's start-up draws on the console.
    bool console_shown() const { return console_in_front_; }
    // On and the console behind it: the screen draws the emulation.
    bool shown() const { return on_ && !console_in_front_; }

    // The console's text up to its cursor, written in as the far end's would be: the start-up
    // lines above what the far end sends. seed_when_shown does it the first time the
    // emulation is shown, from the console as it stands then (which must outlive that).
    void seed(const Console& console);
    void seed_when_shown(const Console& console);

    void resize(int rows, int cols);
    // The main screen's rows that scroll off its top go to history, as an xterm's saved lines
    // (the alternate screen's never do); null for none.
    void keep_scrolled_off(History* history) { history_ = history; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }

    // Changes with every cell, the cursor, its visibility and each mode that shows.
    uint64_t version() const { return version_; }
    // Rows changed since the last clear_dirty (all of them after a resize).
    bool row_dirty(int row) const { return dirty_[row] != 0; }
    void clear_dirty();
    // Row and col from 0. Out of range is a blank.
    XtermCell cell(int row, int col) const;
    // A whole row's cells, as cell gives them, into out.
    void row_cells(int row, std::vector<XtermCell>& out) const;
    int cursor_row() const { return cursor_row_; }
    int cursor_col() const { return cursor_col_; }
    bool cursor_visible() const { return cursor_visible_; }
    const std::string& title() const { return title_; }

    // What the keys send in the far end's current modes, into out (never the replies).
    void key_bytes(VTermKey key, VTermModifier mod, std::string& out);
    void char_bytes(uint32_t code_point, VTermModifier mod, std::string& out);
    // The bracketed paste's start or end marker, only when the far end asked for them.
    void paste_bytes(bool start, std::string& out);

    static constexpr size_t REPLY_MAX = 4096;  // what the line has not taken yet; more is dropped

private:
    friend struct XtermCallbacks;  // libvterm's, in the source file
    // What of the line's bytes libvterm may see (the source file says why).
    class Guard {
    public:
        void pass(VTerm* vterm, const uint8_t* bytes, size_t count);
        // A sequence of the emulation's own went in: libvterm is in its ground state.
        void interrupted() {
            state_ = State::GROUND;
            in_string_ = false;
            pending_length_ = needed_ = 0;
        }

    private:
        template <typename Send>
        void take_utf8(uint8_t b, Send& send);
        enum class State : uint8_t { GROUND, ESCAPE, CSI, CSI_DROPPED, STRING, STRING_DROPPED };
        State state_ = State::GROUND;
        int params_ = 0, digits_ = 0, others_ = 0;
        int first_param_ = 0;
        // The last character drawn, in UTF-8, for a repeat (REP), and the one under way.
        std::array<uint8_t, 4> last_{}, pending_{};
        int last_length_ = 0, pending_length_ = 0, needed_ = 0;
        size_t string_bytes_ = 0;
        bool in_string_ = false;  // an OSC is open, up to its end or the next escape
    };
    void mark_rows(int start, int end);
    void shown_now();

    struct Row {
        std::vector<XtermCell> cells;  // none until the row is first written
        bool blank = true;  // each cell is blank_cell, unwritten since the row's erase
        XtermCell blank_cell;
    };
    std::vector<Row>& lines() { return buffers_[alternate_]; }
    XtermCell& writable(int row, int col);
    void erase(int start_row, int end_row, int start_col, int end_col);
    void move_rect(int dest_row, int dest_col, int src_row, int src_col, int rows, int cols);
    // The rows pushed off the top to keep the cursor's row on a shorter screen.
    int resize_cells(int rows, int cols);

    VTerm* vterm_;
    int rows_, cols_;
    std::array<std::vector<Row>, 2> buffers_;  // the main screen and the alternate one
    int alternate_ = 0;
    XtermCell pen_;
    bool reverse_screen_ = false;
    bool on_ = true;
    bool console_in_front_ = true;
    bool shown_before_ = false;
    const Console* seed_console_ = nullptr;
    uint64_t version_ = 0;
    std::vector<uint8_t> dirty_;
    int cursor_row_ = 0, cursor_col_ = 0;
    bool cursor_visible_ = true;
    std::string title_;
    std::string reply_;
    std::string* capture_ = nullptr;  // where the keys' bytes go while a key is asked for
    History* history_ = nullptr;
    std::vector<XtermCell> scrolled_;  // a row on its way to the history
    Guard guard_;
};

}  // namespace platform
