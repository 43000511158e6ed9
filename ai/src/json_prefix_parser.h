#pragma once
// The incremental parser behind StreamedToolArguments; used by streamed_tool_arguments.cpp only.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/partial_json_parts.h"
#include "platform/src/json.h"
#include "platform/src/json_depth.h"
#include "platform/src/utf8.h"

namespace moxel {

// An incremental JSON parser that keeps the values built so far and knows, at every byte, what
// the partial parse of the text up to there gives. It follows the text while the text is the
// beginning of well-formed JSON and stops at the first byte that no well-formed JSON could have
// there (`fatal`).
struct JsonPrefixParser {
    enum class Expect { Value, ValueOrClose, KeyOrClose, Key, Colon, CommaOrClose, Done };
    enum class Token { None, String, Number, Literal };
    enum class Escape { None, Backslash, Unicode, AfterHigh, AfterHighBackslash, LowUnicode };
    enum class Digits { Minus, Zero, Int, Dot, Frac, Exp, ExpSign, ExpDigits };

    struct Frame {
        Json container;
        std::string key;            // objects: the key of the member being read
        std::size_t key_quote = 0;  // objects: byte offset of the opening quote of that key
    };

    std::string text;
    std::size_t parsed = 0;        // bytes of `text` followed so far
    std::size_t utf8_checked = 0;  // bytes of `text` known to be whole valid characters
    bool invalid_utf8 = false;
    std::optional<std::size_t> fatal;
    bool fatal_in_string = false;

    std::vector<Frame> frames;
    Expect expect = Expect::Value;
    std::optional<Json> top;  // the finished top-level value

    Token token = Token::None;
    bool string_is_key = false;
    std::string content;  // a string's decoded characters, or a number's or literal's text
    Escape escape = Escape::None;
    int hex_digits = 0;
    char32_t code = 0;
    char32_t high_surrogate = 0;
    Digits digits = Digits::Int;
    std::string_view literal;
    std::size_t token_start = 0;   // byte offset where a number or literal began
    std::size_t escape_start = 0;  // byte offset of the backslash of an unfinished escape

    void append(std::string_view fragment) {
        text.append(fragment);
        if (!invalid_utf8) {
            std::string_view unchecked = std::string_view(text).substr(utf8_checked);
            std::size_t whole = utf8_complete_prefix(unchecked);
            if (!is_valid_utf8(unchecked.substr(0, whole))) invalid_utf8 = true;
            utf8_checked += whole;
        }
        while (!fatal && parsed < text.size()) {
            if (token == Token::String && escape == Escape::None) {
                // The bulk of a long argument: plain string bytes, copied as one run.
                std::size_t end = parsed;
                while (end < text.size()) {
                    unsigned char c = static_cast<unsigned char>(text[end]);
                    if (c < 0x20 || c == '"' || c == '\\') break;
                    ++end;
                }
                content.append(text, parsed, end - parsed);
                parsed = end;
                if (parsed == text.size()) break;
            }
            step(text[parsed]);
            if (!fatal) ++parsed;
        }
    }

    void fail() {
        fatal = parsed;
        fatal_in_string = token == Token::String;
    }

    void step(char c) {
        switch (token) {
            case Token::String:
                return string_byte(c);
            case Token::Literal:
                if (c != literal[content.size()]) return fail();
                content.push_back(c);
                if (content.size() == literal.size()) {
                    token = Token::None;
                    finish_value(literal == "true"    ? Json(true)
                                 : literal == "false" ? Json(false)
                                                      : Json());
                }
                return;
            case Token::Number:
                if (number_byte(c)) return;
                if (!number_complete()) return fail();
                token = Token::None;
                if (auto number = parse_number(content)) {
                    finish_value(std::move(*number));
                } else {
                    return fail();
                }
                return between(c);
            case Token::None:
                return between(c);
        }
    }

    void between(char c) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return;
        switch (expect) {
            case Expect::Value:
            case Expect::ValueOrClose:
                if (c == '{' || c == '[') {
                    if (frames.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return fail();
                    frames.push_back({c == '{' ? Json::object() : Json::array(), {}, 0});
                    expect = c == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
                } else if (c == '"') {
                    begin_string(false);
                } else if (c == '-' || (c >= '0' && c <= '9')) {
                    token = Token::Number;
                    token_start = parsed;
                    content.assign(1, c);
                    digits = c == '-' ? Digits::Minus : c == '0' ? Digits::Zero : Digits::Int;
                } else if (c == 't' || c == 'f' || c == 'n') {
                    token = Token::Literal;
                    token_start = parsed;
                    literal = c == 't' ? "true" : c == 'f' ? "false" : "null";
                    content.assign(1, c);
                } else if (c == ']' && expect == Expect::ValueOrClose) {
                    close();
                } else {
                    fail();
                }
                return;
            case Expect::KeyOrClose:
                if (c == '"') return begin_string(true);
                if (c == '}') return close();
                return fail();
            case Expect::Key:
                if (c == '"') return begin_string(true);
                return fail();
            case Expect::Colon:
                if (c == ':') {
                    expect = Expect::Value;
                    return;
                }
                return fail();
            case Expect::CommaOrClose: {
                bool object = frames.back().container.is_object();
                if (c == ',') {
                    expect = object ? Expect::Key : Expect::Value;
                } else if (c == (object ? '}' : ']')) {
                    close();
                } else {
                    fail();
                }
                return;
            }
            case Expect::Done:
                return fail();
        }
    }

    void begin_string(bool is_key) {
        token = Token::String;
        string_is_key = is_key;
        content.clear();
        escape = Escape::None;
        if (is_key) frames.back().key_quote = parsed;
    }

    void string_byte(char c) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (escape) {
            case Escape::None:
                if (c == '"') return end_string();
                if (c == '\\') {
                    escape = Escape::Backslash;
                    escape_start = parsed;
                    return;
                }
                if (u < 0x20) return fail();
                content.push_back(c);
                return;
            case Escape::Backslash: {
                static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
                if (std::size_t at = kFrom.find(c); c && at != std::string_view::npos) {
                    content.push_back(kTo[at]);
                    escape = Escape::None;
                } else if (c == 'u') {
                    escape = Escape::Unicode;
                    hex_digits = 0;
                    code = 0;
                } else {
                    fail();
                }
                return;
            }
            case Escape::Unicode:
            case Escape::LowUnicode:
                if (!is_hex(c)) return fail();
                code = code * 16 + static_cast<char32_t>(hex_value(c));
                if (++hex_digits < 4) return;
                if (escape == Escape::LowUnicode) {
                    if (code < 0xDC00 || code > 0xDFFF) return fail();
                    append_utf8(content,
                                0x10000 + ((high_surrogate - 0xD800) << 10) + (code - 0xDC00));
                    escape = Escape::None;
                } else if (code >= 0xD800 && code <= 0xDBFF) {
                    high_surrogate = code;
                    escape = Escape::AfterHigh;
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    fail();
                } else {
                    append_utf8(content, code);
                    escape = Escape::None;
                }
                return;
            case Escape::AfterHigh:
                if (c != '\\') return fail();
                escape = Escape::AfterHighBackslash;
                return;
            case Escape::AfterHighBackslash:
                if (c != 'u') return fail();
                escape = Escape::LowUnicode;
                hex_digits = 0;
                code = 0;
                return;
        }
    }

    void end_string() {
        token = Token::None;
        if (string_is_key) {
            frames.back().key = std::move(content);
            content.clear();
            expect = Expect::Colon;
        } else {
            finish_value(Json(std::move(content)));
            content.clear();
        }
    }

    bool number_byte(char c) {
        bool digit = c >= '0' && c <= '9';
        bool exponent = c == 'e' || c == 'E';
        std::optional<Digits> next;
        switch (digits) {
            case Digits::Minus:
                if (digit) next = c == '0' ? Digits::Zero : Digits::Int;
                break;
            case Digits::Zero:
                if (c == '.') next = Digits::Dot;
                if (exponent) next = Digits::Exp;
                break;
            case Digits::Int:
                if (digit) next = Digits::Int;
                if (c == '.') next = Digits::Dot;
                if (exponent) next = Digits::Exp;
                break;
            case Digits::Dot:
                if (digit) next = Digits::Frac;
                break;
            case Digits::Frac:
                if (digit) next = Digits::Frac;
                if (exponent) next = Digits::Exp;
                break;
            case Digits::Exp:
                if (digit) next = Digits::ExpDigits;
                if (c == '+' || c == '-') next = Digits::ExpSign;
                break;
            case Digits::ExpSign:
            case Digits::ExpDigits:
                if (digit) next = Digits::ExpDigits;
                break;
        }
        if (!next) return false;
        digits = *next;
        content.push_back(c);
        return true;
    }

    bool number_complete() const {
        return digits == Digits::Zero || digits == Digits::Int || digits == Digits::Frac ||
               digits == Digits::ExpDigits;
    }

    // The length of the longest beginning of the number being read that is a number itself.
    std::size_t number_so_far_length() const {
        switch (digits) {
            case Digits::Minus:
                return 0;
            case Digits::Dot:
            case Digits::Exp:
                return content.size() - 1;
            case Digits::ExpSign:
                return content.size() - 2;
            default:
                return content.size();
        }
    }

    std::optional<Json> number_so_far() const {
        if (number_so_far_length() == 0) return std::nullopt;
        return parse_number(std::string_view(content).substr(0, number_so_far_length()));
    }

    void close() {
        Json value = std::move(frames.back().container);
        frames.pop_back();
        finish_value(std::move(value));
    }

    void finish_value(Json value) {
        if (frames.empty()) {
            top = std::move(value);
            expect = Expect::Done;
            return;
        }
        Frame& frame = frames.back();
        if (frame.container.is_array()) {
            frame.container.push_back(std::move(value));
        } else {
            frame.container[frame.key] = std::move(value);
        }
        expect = Expect::CommaOrClose;
    }

    struct Closed {
        Json value;
        std::size_t prefix_end;  // where the prefix ends whose completion gave `value`
    };

    // The partial parse of the text followed up to `end` (`fatal` or the whole text) with
    // `trimmed` bytes of white space at its end taken away, where `cut_character` bytes at the
    // end are an unfinished character, and with `more` appended to an unfinished string value.
    // Needs an open object or array.
    Closed closed(std::size_t end, std::size_t trimmed, std::size_t cut_character,
                  std::string_view more = {}) const {
        const Frame& innermost = frames.back();
        const bool in_object = innermost.container.is_object();
        std::optional<Json> pending;
        std::size_t prefix_end = end - trimmed;
        switch (token) {
            case Token::String:
                if (string_is_key) {
                    prefix_end = innermost.key_quote;  // cut back one character per attempt
                } else if (cut_character) {
                    std::string_view cut = std::string_view(text).substr(end - cut_character);
                    pending = Json(content.substr(0, content.size() - cut.size()) +
                                   decode_utf8_lossy(cut));
                } else if (escape == Escape::None) {
                    std::string value;
                    value.reserve(content.size() - trimmed + more.size());
                    value.append(content, 0, content.size() - trimmed);
                    value += more;
                    pending = Json(std::move(value));
                } else {
                    pending = Json(content);  // an unfinished escape is left out
                    prefix_end = escape_start + 1;
                }
                break;
            case Token::Number:
                pending = number_so_far();
                prefix_end = token_start;
                if (pending) {
                    prefix_end += number_so_far_length();
                } else if (in_object) {
                    pending = Json();
                }
                break;
            case Token::Literal:
                if (in_object) pending = Json();
                prefix_end = token_start;
                break;
            case Token::None:
                if (expect == Expect::Value && in_object) pending = Json();
                if (expect == Expect::Colon) prefix_end = innermost.key_quote;
                break;
        }

        Json result = innermost.container;
        if (pending) {
            if (in_object) {
                result[innermost.key] = std::move(*pending);
            } else {
                result.push_back(std::move(*pending));
            }
        }
        for (auto frame = frames.rbegin() + 1; frame != frames.rend(); ++frame) {
            Json parent = frame->container;
            if (parent.is_object()) {
                parent[frame->key] = std::move(result);
            } else {
                parent.push_back(std::move(result));
            }
            result = std::move(parent);
        }
        return {std::move(result), prefix_end};
    }

    // parse_tool_arguments(text + tail), when that text is the beginning of well-formed JSON,
    // perhaps followed by white space only; nothing otherwise. A tail is only taken inside an
    // unfinished string: `tail` as text, `tail_content` the characters it stands for.
    std::optional<Json> value(std::string_view tail = {},
                              std::string_view tail_content = {}) const {
        if (invalid_utf8) return std::nullopt;
        if (!tail.empty() && (fatal || token != Token::String || escape != Escape::None ||
                              utf8_checked != text.size())) {
            return std::nullopt;
        }
        // A fragment may end inside a character: the whole-text parse reads those bytes as
        // U+FFFD, which only matters, and is only cheap to follow, inside a string value.
        const std::size_t cut_character = text.size() - utf8_checked;
        if (cut_character && (fatal || frames.empty() || token != Token::String || string_is_key ||
                              escape != Escape::None)) {
            return std::nullopt;
        }
        // A tail follows the text, so white space before it is not at the end.
        const std::size_t trailing =
            cut_character || !tail.empty() ? 0 : trailing_white_space_bytes(text);
        const std::size_t trimmed_end = text.size() - trailing;
        if (fatal && trimmed_end > *fatal) return std::nullopt;
        // White space at the end of the followed text, trimmed away before any parse.
        const std::size_t end = fatal ? *fatal : text.size();
        const std::size_t trimmed = end - trimmed_end;

        if (frames.empty()) {
            if (top) return *top;
            if (token == Token::Number && number_complete()) return parse_number(content);
            return Json::object();  // nothing yet, or an unfinished scalar
        }
        Closed result = closed(end, trimmed, cut_character, tail_content);
        // Each character cut from the end is one attempt; past the limit no attempt succeeds.
        if (chars_between(text, result.prefix_end, trimmed_end) + utf8_length(tail) >=
            kMaxAttempts) {
            return std::nullopt;
        }
        return std::move(result.value);
    }
};

}  // namespace moxel
