// StreamedToolArguments (declared in partial_json.h): the arguments of a tool call parsed as
// their fragments arrive.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/src/json_prefix_parser.h"
#include "ai/src/partial_json.h"
#include "ai/src/partial_json_parts.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

namespace moxel {

namespace {

// The repaired form of a text that went wrong inside a string, kept up as the text grows:
// repair_json_text of the text without its trailing white space, parsed incrementally. White
// space at the end, and an unfinished backslash sequence, wait for the characters that decide
// how they are repaired.
struct RepairedText {
    JsonPrefixParser parser;
    std::size_t consumed = 0;  // bytes of the raw text looked at
    bool in_string = false;
    std::string held_escape;  // "\\", or "\\u" and up to three hex digits
    std::string held_space;   // raw white space, fed once something else follows

    void feed(std::string_view raw) {
        std::string out;
        while (consumed < raw.size()) {
            // The raw text is whole valid characters (the parser's utf8_checked bytes).
            const auto decoded = decode_utf8_at(raw, consumed);
            const std::size_t length = decoded ? decoded->length : 1;
            const char32_t c = decoded ? decoded->code_point : U'\uFFFD';
            const std::string_view ch = raw.substr(consumed, length);
            consumed += length;
            if (!held_escape.empty()) {
                if (held_escape.size() == 1 && length == 1 &&
                    std::string_view("\"\\/bfnrt").find(ch[0]) != std::string_view::npos) {
                    out += held_escape;
                    out += ch;
                    held_escape.clear();
                    continue;
                }
                if ((held_escape.size() == 1 && ch == "u") ||
                    (held_escape.size() > 1 && length == 1 && is_hex(ch[0]))) {
                    held_escape += ch;
                    if (held_escape.size() == 6) {
                        out += held_escape;
                        held_escape.clear();
                    }
                    continue;
                }
                // No escape: the backslash is escaped, and what follows it stands alone.
                out += "\\\\";
                out.append(held_escape, 1);
                held_escape.clear();
            }
            if (is_unicode_space(c)) {
                held_space += ch;
                continue;
            }
            for (unsigned char space : held_space) {
                if (in_string && space < 0x20) {
                    append_json_escape(out, space);
                } else {
                    out.push_back(static_cast<char>(space));
                }
            }
            held_space.clear();
            if (!in_string) {
                out += ch;
                in_string = ch == "\"";
            } else if (ch == "\"") {
                out += ch;
                in_string = false;
            } else if (ch == "\\") {
                held_escape = "\\";
            } else if (c < 0x20) {
                append_json_escape(out, static_cast<unsigned char>(c));
            } else {
                out += ch;
            }
        }
        parser.append(out);
    }
};

}  // namespace

// The raw text is followed by a JsonPrefixParser. When it goes wrong inside a string (a raw
// control character, a backslash that starts no escape), the answer comes from the parts of
// parse_tool_arguments that still succeed: the strict parse of the repaired text, the partial
// parse of the text up to the fault (while that lies within the attempt limit), or the partial
// parse of the repaired text, which a second parser follows. Everything else goes to
// parse_tool_arguments itself.
struct StreamedToolArguments::Parser {
    JsonPrefixParser raw;
    mutable std::optional<RepairedText> repaired;
    mutable bool fault_out_of_reach = false;

    void append(std::string_view fragment) { raw.append(fragment); }

    Json value() const {
        if (auto answer = raw.value()) return std::move(*answer);
        if (auto answer = malformed_value()) return std::move(*answer);
        return parse_tool_arguments(raw.text);
    }

    std::optional<Json> malformed_value() const {
        if (raw.invalid_utf8 || !raw.fatal || !raw.fatal_in_string) return std::nullopt;
        if (!repaired) repaired.emplace();
        const std::string_view text = raw.text;
        const std::size_t whole = raw.utf8_checked;
        repaired->feed(text.substr(0, whole));

        // What the repair has not decided yet ends the repaired text: an unfinished backslash
        // sequence, or white space followed by the U+FFFD of a character cut by the fragment.
        const std::string cut = decode_utf8_lossy(text.substr(whole));
        std::string tail, tail_content;
        if (!repaired->held_escape.empty()) {
            tail = "\\\\" + repaired->held_escape.substr(1);
            tail_content = "\\" + repaired->held_escape.substr(1);
        }
        if (!cut.empty()) {
            if (!repaired->in_string) return std::nullopt;
            for (unsigned char space : repaired->held_space) {
                if (space < 0x20) {
                    append_json_escape(tail, space);
                } else {
                    tail.push_back(static_cast<char>(space));
                }
            }
            tail_content += repaired->held_space;
            tail += cut;
            tail_content += cut;
        }
        const JsonPrefixParser& fixed = repaired->parser;
        if (fixed.fatal || fixed.invalid_utf8) return std::nullopt;
        if (fixed.frames.empty() && fixed.top && tail.empty())
            return *fixed.top;  // the repair is complete

        // The partial parse of the raw text succeeds only with the prefix before the fault, and
        // only while that is within the attempt limit of the end; the end only moves away.
        if (!raw.frames.empty() && !fault_out_of_reach) {
            auto before_fault = raw.closed(*raw.fatal, 0, 0);
            const std::size_t trimmed_end =
                cut.empty() ? text.size() - trailing_white_space_bytes(text) : whole;
            if (chars_between(text, before_fault.prefix_end, trimmed_end) + utf8_length(cut) <
                kMaxAttempts) {
                return std::move(before_fault.value);
            }
            fault_out_of_reach = true;
        }
        return fixed.value(tail, tail_content);
    }
};

StreamedToolArguments::StreamedToolArguments() : parser_(std::make_unique<Parser>()) {}
StreamedToolArguments::~StreamedToolArguments() = default;
StreamedToolArguments::StreamedToolArguments(StreamedToolArguments&&) noexcept = default;
StreamedToolArguments& StreamedToolArguments::operator=(StreamedToolArguments&&) noexcept = default;
StreamedToolArguments::StreamedToolArguments(const StreamedToolArguments& other)
    : parser_(std::make_unique<Parser>(*other.parser_)) {}
StreamedToolArguments& StreamedToolArguments::operator=(const StreamedToolArguments& other) {
    if (this != &other) parser_ = std::make_unique<Parser>(*other.parser_);
    return *this;
}

void StreamedToolArguments::append(std::string_view fragment) { parser_->append(fragment); }
const std::string& StreamedToolArguments::text() const { return parser_->raw.text; }
Json StreamedToolArguments::value() const { return parser_->value(); }
}  // namespace moxel
