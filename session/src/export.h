#pragma once
// A whole session file as one standalone HTML page: inline style sheet, images as data
// addresses, every message entry of the file in file order (abandoned branches and compacted
// history included). Rendering reads only the session in memory and cannot fail.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/src/session_entry.h"

namespace moxel {

class SessionFile;

// The complete page; always ends with "</body>\n</html>\n".
std::string render_session_html(const SessionFile& session);

// What the page shows of a session, taken from it (the messages share their texts with it) so
// that the page can be made on another thread than the session's owner.
struct SessionPageSource {
    std::string id;
    std::string cwd;
    std::string timestamp;
    std::optional<std::string> name;
    std::vector<Message> messages;  // of every message entry, in file order
};
SessionPageSource session_page_source(const SessionFile& session);
// The same page as the session's.
std::string render_session_html(const SessionPageSource& source);

// The name of the last session_info entry, when it has a non-empty one (as stored, not trimmed).
// An empty last name hides an earlier one.
std::optional<std::string> session_display_name(const std::vector<SessionEntry>& entries);

// & < > " ' as entities, every control but line feed and TAB as its symbol (ESC as "␛", a C1
// control as U+FFFD); everything else unchanged.
std::string escape_html(std::string_view text);
// Every line feed becomes "<br>\n".
std::string replace_line_breaks(std::string_view text);
// escape_html, a carriage return before a line feed dropped, then replace_line_breaks.
std::string escape_with_line_breaks(std::string_view text);

// The small markdown dialect of assistant texts: fenced code, headings, lists (nested by
// indentation), tables, quotes and paragraphs; inline strong, emphasis, code spans and links.
// Everything from the text is escaped.
std::string render_markdown_blocks(std::string_view text);
std::string render_inline_markdown(std::string_view text);

// Appends "<dt>{label}</dt><dd>{value}</dd>\n", both escaped.
void write_meta_row(std::string& page, std::string_view label, std::string_view value);

// The page's style sheet (begins and ends with a line feed).
extern const std::string_view kSessionPageStyle;

}  // namespace moxel
