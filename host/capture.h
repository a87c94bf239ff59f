// Captures of the screen or the history as a file: plain UTF-8 text, ANSI (CP437 bytes and
// SGR colours, the way BBS art is kept) or HTML in the PC's 16 colours. The writers are pure
// functions over rows of cells; the file is made new, as a download is.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "host/history.h"

namespace platform {

enum class CaptureForm { TEXT, ANSI, HTML };

// By the name's extension: .ans ANSI, .html or .htm HTML, anything else text.
CaptureForm capture_form(std::string_view name);

// Each row a line, its trailing blanks cut (in ANSI and HTML, only those with no colour behind).
std::string capture_text(std::span<const CellRow> rows);
std::string capture_ansi(std::span<const CellRow> rows);
std::string capture_html(std::span<const CellRow> rows);
std::string capture(CaptureForm form, std::span<const CellRow> rows);

// What is wrong with name as a capture's file name, or nothing: no control byte, no hidden
// file, a file's name after the last '/'.
std::string capture_name_problem(std::string_view name);

enum class WriteResult { WRITTEN, EXISTS, FAILED };
// Writes data to a new file at path, created exclusively and never through a link; one that
// exists is replaced only when replace says so (a link replaced itself, not followed). why
// says a failure.
WriteResult write_new_file(const std::string& path, std::string_view data, bool replace, std::string& why);

}  // namespace platform
