// The history on the user's screen. HistoryView is the pane the history key opens in place of
// the console: the kept lines with the console's rows after them, moved through with the
// cursor keys, searched with / and ? (n and N again), saved with s; the machine runs on
// behind it, and lines that scroll off meanwhile join the history without moving the view.
// HistoryAbove is the newest history over the console on a terminal taller than it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/capture.h"
#include "host/curses_screen.h"
#include "host/history.h"
#include "host/xterm_emulation.h"

namespace platform {

class XtermEmulation;

// The screen under the history: the console's, or the xterm emulation's while it is on.
class LiveScreen {
public:
    explicit LiveScreen(const Console& console, const XtermEmulation* xterm = nullptr)
        : console_(console), xterm_(xterm) {}
    // The rows that count: down to the cursor or the last that is not blank.
    int used_rows() const;
    int all_rows() const;
    // Row index, from 0.
    void row(int index, CellRow& out) const;
    uint64_t version() const;

private:
    bool xterm_on() const;
    const Console& console_;
    const XtermEmulation* xterm_;
    mutable std::vector<XtermCell> cells_;
};

// The rows of a capture: the screen alone, or the whole history before it.
std::vector<CellRow> capture_rows(const History* history, const LiveScreen& screen, bool whole);

class HistoryView : public Pane {
public:
    // history may be null: the screen's rows alone.
    HistoryView(const History* history, const Console& console, const XtermEmulation* xterm = nullptr)
        : history_(history), screen_(console, xterm) {}

    // Opens at the end, the live screen's last rows in view.
    void open();
    // A key while the view is shown: a character (CP437) or 0 and an extended key's scan
    // code; false once it has closed the view.
    bool key(uint8_t code, uint8_t scan_code);

    void rows(int count, std::vector<std::string>& out) const override;
    bool cells(int count, std::vector<std::vector<PaneCell>>& out) const override;
    uint64_t version() const override;

    // Lines are numbered as the history numbers them, the console's rows after its end.
    uint64_t top() const { return top_; }
    uint64_t first_line() const { return history_ ? history_->first() : 0; }
    uint64_t end_line() const { return live_start() + live_rows(); }
    // The line the last search found, none when it found none.
    std::optional<uint64_t> match() const { return matched_ ? std::optional(match_line_) : std::nullopt; }

private:
    enum class Mode { BROWSE, SEARCH, SAVE_WHICH, SAVE_NAME, SAVE_CONFIRM };
    static constexpr size_t MAX_TYPED = 255;

    uint64_t live_start() const { return history_ ? history_->end() : 0; }
    int live_rows() const { return screen_.used_rows(); }
    int page() const { return rows_ > 1 ? rows_ - 1 : 1; }
    void line(uint64_t n, CellRow& out) const;
    void move_to(int64_t top);
    void browse_key(uint8_t code, uint8_t scan_code);
    void typed_key(uint8_t code);
    void search(bool forward);
    void save(bool replace);
    std::string status() const;

    const History* history_;
    LiveScreen screen_;
    Mode mode_ = Mode::BROWSE;
    bool open_ = false;
    uint64_t top_ = 0;
    mutable int rows_ = MIN_ROWS;  // as last drawn
    uint64_t changes_ = 0;         // of the view's own state
    std::u32string typed_;         // on the bottom row
    std::u32string needle_;        // the last search's
    bool forward_ = true;
    bool whole_ = false;           // the save's choice
    std::string save_name_;
    std::string message_;          // what the last key did, until the next
    bool matched_ = false;
    uint64_t match_line_ = 0;
    size_t match_column_ = 0;
    mutable CellRow scratch_;
    mutable std::vector<std::vector<PaneCell>> drawn_;
};

class HistoryAbove : public Pane {
public:
    explicit HistoryAbove(const History& history) : history_(history) {}
    void rows(int count, std::vector<std::string>& out) const override;
    bool cells(int count, std::vector<std::vector<PaneCell>>& out) const override;
    uint64_t version() const override { return history_.end(); }

private:
    const History& history_;
    mutable CellRow scratch_;
    mutable std::vector<std::vector<PaneCell>> drawn_;
};

}  // namespace platform
