#pragma once
// The arguments of a streamed tool call. Providers send the argument JSON in fragments; after
// every fragment the text so far, often cut in the middle of a string, number or object and
// sometimes malformed (raw control characters or stray backslashes in strings), must become a
// JSON value. This never fails: a strict parse, then a repair of string escapes, then a closing
// of unfinished structures, and an empty object as the last resort.
//
// Positions and counts are in characters (Unicode scalar values), not bytes.
#include <optional>
#include <string>
#include <string_view>

#include "platform/src/json.h"

namespace moxel {

// The JSON value of a tool call's argument text, first success wins: the trimmed text parsed
// strictly (any kind of value), the repaired text parsed strictly, the partial parse of the
// text, the partial parse of the repaired text, else {}. Empty or blank text gives {}.
Json parse_tool_arguments(std::string_view text);

// The text with its strings mended: raw control characters become escapes, and a backslash
// that starts no valid escape becomes an escaped backslash. Outside strings nothing changes.
std::string repair_json_text(std::string_view text);

// The object or array that the longest workable prefix of the text closes to: of the prefixes
// that are at most 8191 characters shorter than the text, the first (longest) one whose string
// is closed, whose trailing comma is dropped or colon given null, and whose open brackets are
// closed, and that then parses as an object or array.
std::optional<Json> parse_partial_json(std::string_view text);

// The same results as parse_tool_arguments of the whole text so far, for a text that grows by
// fragments, in time proportional to the length of the text rather than its square. A text that
// is the beginning of well-formed JSON is parsed once, fragment by fragment; one that went wrong
// inside a string (raw control characters, stray backslashes) is followed in its repaired form
// as well. Any other text falls back to parse_tool_arguments of the whole text.
class StreamedToolArguments {
  public:
    StreamedToolArguments();
    ~StreamedToolArguments();
    StreamedToolArguments(StreamedToolArguments&&) noexcept;
    StreamedToolArguments& operator=(StreamedToolArguments&&) noexcept;
    StreamedToolArguments(const StreamedToolArguments&);
    StreamedToolArguments& operator=(const StreamedToolArguments&);

    void append(std::string_view fragment);
    const std::string& text() const;

    // parse_tool_arguments(text()).
    Json value() const;

  private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

}  // namespace moxel
