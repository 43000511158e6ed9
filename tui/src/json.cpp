/*
 * Turns JSON text into a tree of TuiJson values by recursive descent, and offers lookup and type
 * naming on the result. The text is decoded to code points first, so positions in error messages
 * count code points, not bytes. The read methods share one cursor: read_value looks at the next
 * character and hands over to the reader for that kind of value, which leaves the cursor just past
 * what it took. Arrays and objects call read_value again for their contents. The first failure is
 * passed up through every level and ends the parse.
 */
#include "tui/src/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/src/json_depth.h"
#include "platform/src/utf8.h"
#include "tui/src/code_point.h"

namespace moxel {
namespace {

std::string utf8_of(char32_t point) {
    std::string out;
    append_utf8(out, point);
    return out;
}

bool is_whitespace(char32_t c) { return c == U'\t' || c == U'\n' || c == U'\r' || c == U' '; }

// Deliberately loose: it only finds where a number's run of characters stops, and from_chars then
// judges the run.
bool is_number_char(char32_t c) {
    return (c >= U'0' && c <= U'9') || c == U'+' || c == U'-' || c == U'.' || c == U'e' ||
           c == U'E';
}

int hex_value(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
    return -1;
}

// Good for one parse, since the cursor is never set back.
class Reader {
  public:
    explicit Reader(std::u32string text) : text_(std::move(text)) {}

    // Accepts exactly one value with optional whitespace around it: "1 2" stops after the 1, skips
    // the space and fails with trailing characters at position 2.
    Result<TuiJson> document() {
        auto value = read_value(0);
        if (!value) return value;
        skip_whitespace();
        if (pos_ < text_.size())
            return fail(fmt::format("trailing characters at position {}", pos_));
        return value;
    }

  private:
    bool at_end() const { return pos_ >= text_.size(); }
    // Has no bounds check, so at_end() must be tested first.
    char32_t peek() const { return text_[pos_]; }

    void skip_whitespace() {
        while (!at_end() && is_whitespace(peek())) ++pos_;
    }

    // Takes the next character (none at the end, where the position stays).
    std::optional<char32_t> next() {
        if (at_end()) return std::nullopt;
        return text_[pos_++];
    }

    // `depth` is the number of arrays and objects already open around this value, 0 for the
    // outermost.
    Result<TuiJson> read_value(std::size_t depth) {
        skip_whitespace();
        if (at_end()) return fail("unexpected end of input");
        const char32_t c = peek();
        if (c == U'"') {
            // read_string expects the cursor after the opening quote; read_object steps over a
            // key's quote in the same way.
            ++pos_;
            auto text = read_string();
            if (!text) return fail(std::move(text.error()));
            TuiJson value;
            value.type = TuiJson::Type::String;
            value.string = std::move(*text);
            return value;
        }
        if (c == U'-' || (c >= U'0' && c <= U'9')) return read_number();
        if (c == U't') return read_literal(U"true", TuiJson::Type::Bool, true);
        if (c == U'f') return read_literal(U"false", TuiJson::Type::Bool, false);
        if (c == U'n') return read_literal(U"null", TuiJson::Type::Null, false);
        if (c == U'[' || c == U'{') {
            // Bounds the recursion, and with it the stack that hostile or broken input can use.
            // Exactly kMaxJsonDepth nested containers pass, and plain values inside the innermost
            // one are still read.
            if (depth >= static_cast<std::size_t>(kMaxJsonDepth))
                return fail(fmt::format("nesting too deep at position {}", pos_));
            ++pos_;
            return c == U'[' ? read_array(depth + 1) : read_object(depth + 1);
        }
        return fail(fmt::format("unexpected character '{}' at position {}", utf8_of(c), pos_));
    }

    Result<TuiJson> read_literal(std::u32string_view word, TuiJson::Type type, bool boolean) {
        // Near the end of the text substr yields fewer characters, which simply do not match. What
        // follows the word is left to the caller: "truex" matches here, and document() then
        // rejects the x.
        if (std::u32string_view(text_).substr(pos_, word.size()) != word) {
            return fail(fmt::format("invalid literal at position {}", pos_));
        }
        pos_ += word.size();
        TuiJson value;
        value.type = type;
        value.boolean = boolean;
        return value;
    }

    Result<TuiJson> read_number() {
        std::string run;
        while (!at_end() && is_number_char(peek())) run.push_back(static_cast<char>(text_[pos_++]));
        double number = 0;
        const char* end = run.data() + run.size();
        const auto [stop, error] = std::from_chars(run.data(), end, number);
        // The whole run must be used up: "1-2" is gathered as one run, from_chars stops at the
        // second sign, and the number is refused.
        if (stop != end || (error != std::errc() && error != std::errc::result_out_of_range)) {
            return fail(fmt::format("invalid number '{}'", run));
        }
        // Out of range is still a number: infinity, or zero for underflow, as strtod gives.
        if (error == std::errc::result_out_of_range) number = std::strtod(run.c_str(), nullptr);
        TuiJson value;
        value.type = TuiJson::Type::Number;
        value.number = number;
        return value;
    }

    Result<std::string> read_string() {
        std::string out;
        while (true) {
            const auto c = next();
            if (!c) return fail("unterminated string");
            if (*c == U'"') return out;
            if (*c != U'\\') {
                append_utf8(out, *c);
                continue;
            }
            const auto escape = next();
            if (!escape) return fail("unterminated escape");
            switch (*escape) {
                case U'"':
                    out.push_back('"');
                    break;
                case U'/':
                    out.push_back('/');
                    break;
                case U'\\':
                    out.push_back('\\');
                    break;
                case U'b':
                    out.push_back('\b');
                    break;
                case U'f':
                    out.push_back('\f');
                    break;
                case U'n':
                    out.push_back('\n');
                    break;
                case U'r':
                    out.push_back('\r');
                    break;
                case U't':
                    out.push_back('\t');
                    break;
                case U'u': {
                    char32_t point = 0;
                    for (int i = 0; i < 4; ++i) {
                        const auto digit = next();
                        if (!digit) return fail("unterminated \\u escape");
                        const int v = hex_value(*digit);
                        if (v < 0)
                            return fail(fmt::format("invalid hex digit '{}'", utf8_of(*digit)));
                        point = point * 16 + static_cast<char32_t>(v);
                    }
                    // Surrogate pairs are not combined: each half stands for a replacement.
                    if (point >= 0xD800 && point <= 0xDFFF) point = U'\uFFFD';
                    append_utf8(out, point);
                    break;
                }
                default:
                    return fail(fmt::format("invalid escape '\\{}'", utf8_of(*escape)));
            }
        }
    }

    Result<TuiJson> read_array(std::size_t depth) {
        TuiJson array;
        array.type = TuiJson::Type::Array;
        skip_whitespace();
        // The empty array is settled before the loop because each round demands a value. A
        // trailing comma therefore fails: in "[1,]" read_value meets the ']' at position 3.
        if (!at_end() && peek() == U']') {
            ++pos_;
            return array;
        }
        while (true) {
            auto element = read_value(depth);
            if (!element) return element;
            array.array.push_back(std::move(*element));
            skip_whitespace();
            // At the end of the text this is empty and equals neither character, so a cut-off
            // array reaches the error below.
            const auto c = next();
            if (c == U',') continue;
            if (c == U']') return array;
            return fail(fmt::format("expected ',' or ']' at position {}", pos_));
        }
    }

    Result<TuiJson> read_object(std::size_t depth) {
        TuiJson object;
        object.type = TuiJson::Type::Object;
        skip_whitespace();
        if (!at_end() && peek() == U'}') {
            ++pos_;
            return object;
        }
        while (true) {
            skip_whitespace();
            // Peeking instead of taking keeps the cursor on the offending character, so the
            // message gives its position. A '}' after a comma also fails here.
            if (at_end() || peek() != U'"') {
                return fail(fmt::format("expected object key at position {}", pos_));
            }
            ++pos_;
            auto key = read_string();
            if (!key) return fail(std::move(key.error()));
            skip_whitespace();
            if (at_end() || peek() != U':')
                return fail(fmt::format("expected '{}' at position {}", ':', pos_));
            ++pos_;
            auto member = read_value(depth);
            if (!member) return member;
            // A repeated key keeps its last value: {"a":1,"a":2} yields 2 for "a".
            object.object.insert_or_assign(std::move(*key), std::move(*member));
            skip_whitespace();
            const auto c = next();
            if (c == U',') continue;
            if (c == U'}') return object;
            return fail(fmt::format("expected ',' or '}}' at position {}", pos_));
        }
    }

    std::u32string text_;
    // Never passes text_.size(): it advances only over characters known to exist, which also keeps
    // the substr in read_literal from throwing.
    std::size_t pos_ = 0;
};

}  // namespace

// Null means either that this is no object or that the key is absent; a member holding JSON null
// gives a non-null pointer. The pointer refers into this value, so it must not outlive it.
const TuiJson* TuiJson::find(std::string_view key) const {
    if (type != Type::Object) return nullptr;
    const auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &it->second;
}

std::string_view tui_json_type_name(const TuiJson& value) {
    switch (value.type) {
        case TuiJson::Type::Null:
            return "null";
        case TuiJson::Type::Bool:
            return "boolean";
        case TuiJson::Type::Number:
            return "number";
        case TuiJson::Type::String:
            return "string";
        case TuiJson::Type::Array:
            return "array";
        case TuiJson::Type::Object:
            return "object";
    }
    // Reached only if `type` holds none of the enumerators; the switch has no default.
    return "null";
}

// The Reader owns the decoded text and lives only for this call.
Result<TuiJson> parse_tui_json(std::string_view text) {
    return Reader(decode_code_points_lossy(text)).document();
}

}  // namespace moxel
